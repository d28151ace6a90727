# Debian packages made by CPack from the install rules' components
# (scripts/package builds them into build/packages/):
#   liblvr1               lib      liblvr.so.1
#   liblvr-dev            dev      the header, liblvr.so, liblvr.a, CMake and pkg-config files
#   lvr-tracking-service  service  tracking-service, its manual page, the systemd user units
#   lvr-openxr-runtime    openxr   liblvr_openxr.so, its manifest, the system's runtime choice
#   lvr-tools             tools    visor-info, visor-run, the video-mode stand-in
# Versions are the project's; dependencies on other packages come from
# dpkg-shlibdeps, those between these packages from the components.
include(GNUInstallDirs)

set(lvr_package_names
  lib liblvr1
  dev liblvr-dev
  service lvr-tracking-service
  openxr lvr-openxr-runtime
  tools lvr-tools)

# Each package's copyright and (native package) changelog.
set(lvr_package_out ${CMAKE_BINARY_DIR}/package-files)
configure_file(${CMAKE_SOURCE_DIR}/packages/changelog.in ${lvr_package_out}/changelog @ONLY)
# Manual pages and the changelog, compressed as Debian's policy asks (no name
# or time in the gzip header, so the packages are reproducible).
set(lvr_gzipped)
foreach(source ${CMAKE_SOURCE_DIR}/docs/man/tracking-service.1 ${CMAKE_SOURCE_DIR}/docs/man/visor-info.1
               ${CMAKE_SOURCE_DIR}/docs/man/visor-run.1 ${lvr_package_out}/changelog)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${lvr_package_out}/${name}.gz
    COMMAND gzip -9 -n -c ${source} > ${lvr_package_out}/${name}.gz
    DEPENDS ${source} VERBATIM)
  list(APPEND lvr_gzipped ${lvr_package_out}/${name}.gz)
endforeach()
add_custom_target(lvr_package_files ALL DEPENDS ${lvr_gzipped})

install(FILES ${lvr_package_out}/tracking-service.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT service)
install(FILES ${lvr_package_out}/visor-info.1.gz ${lvr_package_out}/visor-run.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)

set(lvr_components)
list(LENGTH lvr_package_names count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET lvr_package_names ${i} component)
  list(GET lvr_package_names ${j} package)
  list(APPEND lvr_components ${component})
  string(TOUPPER ${component} COMPONENT)
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME ${package})
  install(FILES ${CMAKE_SOURCE_DIR}/packages/copyright ${lvr_package_out}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

# The OpenXR runtime's maintainer scripts name its installed manifest.
set(LVR_INSTALLED_MANIFEST ${CMAKE_INSTALL_FULL_DATADIR}/openxr/1/lvr_openxr.json)
foreach(script postinst prerm)
  configure_file(${CMAKE_SOURCE_DIR}/packages/openxr_runtime.${script}.in ${lvr_package_out}/openxr/${script}
    @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lvr)
set(CPACK_PACKAGE_VENDOR "Lentis")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Lentis runtime developers <lvr@lentis.example>")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/cpack)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${lvr_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Libraries of the packages themselves (liblvr.so.1) are found in the
# staging tree; their package is named through the component dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
# liblvr1's shlibs file, and the dynamic linker's cache refreshed by the
# ldconfig trigger alone: liblvr1's own maintainer scripts replace the ones
# CPack would write to call ldconfig.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packages/liblvr1/triggers
  ${CMAKE_SOURCE_DIR}/packages/liblvr1/postinst ${CMAKE_SOURCE_DIR}/packages/liblvr1/postrm)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_OPENXR_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_OPENXR_PACKAGE_CONTROL_EXTRA
  ${lvr_package_out}/openxr/postinst ${lvr_package_out}/openxr/prerm)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
# visor-run's own commands: Xvfb when there is no display, xdpyinfo to ask for
# the video-mode extension, ImageMagick's import for the panel's screenshot.
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "xvfb, x11-utils, imagemagick")

include(CPack)
cpack_add_component(lib DISPLAY_NAME liblvr1
  DESCRIPTION "Lentis Visor head-mounted display runtime: the shared library\nThe runtime's visor... functions, for programs that use the headset.")
cpack_add_component(dev DISPLAY_NAME liblvr-dev DEPENDS lib
  DESCRIPTION "Lentis Visor head-mounted display runtime: development files\nThe public header lvr/visor.h, liblvr.so and liblvr.a, a CMake package\n(find_package(lvr)) and lvr.pc for pkg-config.")
cpack_add_component(service DISPLAY_NAME lvr-tracking-service
  DESCRIPTION "Simulated Lentis Visor headset\ntracking-service simulates the headset and its wearer's head for the runtime.\nIts systemd user socket unit starts it at the first connection.")
cpack_add_component(openxr DISPLAY_NAME lvr-openxr-runtime DEPENDS lib
  DESCRIPTION "OpenXR runtime for the Lentis Visor\nliblvr_openxr.so and its manifest, offered as the system's active OpenXR\nruntime through update-alternatives.")
cpack_add_component(tools DISPLAY_NAME lvr-tools DEPENDS lib service openxr
  DESCRIPTION "Lentis Visor tools: visor-info and visor-run\nvisor-info shows the headset as a program sees it, visor-run runs an OpenXR\nprogram on a private simulated headset (and a private X server when there is\nno display), as on a CI machine.")
