# liblvr.a: the subsystem libraries merged into one archive, for applications.
set(lvr_archives)
foreach(sub ${LVR_SUBSYSTEMS})
  if(TARGET lvr_${sub})
    get_target_property(type lvr_${sub} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND lvr_archives $<TARGET_FILE:lvr_${sub}>)
      list(APPEND lvr_libs lvr_${sub})
    endif()
  endif()
endforeach()

set(lvr_merged ${CMAKE_BINARY_DIR}/liblvr.a)
string(REPLACE ";" "|" lvr_archive_arg "${lvr_archives}")
add_custom_command(
  OUTPUT ${lvr_merged}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${lvr_merged}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${lvr_merged} "-DARCHIVES=${lvr_archive_arg}" -DAR=${CMAKE_AR}
          -P ${CMAKE_SOURCE_DIR}/cmake/merge_archives.cmake
  DEPENDS ${lvr_libs}
  COMMENT "Merging the runtime into liblvr.a"
  VERBATIM)
add_custom_target(liblvr ALL DEPENDS ${lvr_merged})

# In-tree users (the demo, the service, tests) link the whole runtime as `lvr`.
add_library(lvr INTERFACE)
target_link_libraries(lvr INTERFACE ${lvr_libs})

# liblvr.so: the same objects in one shared library that exports only the
# visor... functions (cmake/liblvr.map); everything else stays inside it.
# Imported targets the subsystems link privately must be visible here too.
find_package(X11 REQUIRED)
set(lvr_objects)
foreach(lib ${lvr_libs})
  list(APPEND lvr_objects $<TARGET_OBJECTS:${lib}>)
endforeach()
add_library(lvr_shared SHARED ${lvr_objects})
set(lvr_shared_link_libs)
foreach(lib ${lvr_libs})
  # What the subsystems link from outside the runtime (threads, rt, X11, ...).
  get_target_property(deps ${lib} LINK_LIBRARIES)
  foreach(dep ${deps})
    if(NOT dep MATCHES "^lvr_")
      list(APPEND lvr_shared_link_libs ${dep})
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES lvr_shared_link_libs)
target_link_libraries(lvr_shared PRIVATE ${lvr_shared_link_libs})
target_link_options(lvr_shared PRIVATE -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/liblvr.map -Wl,--no-undefined)
set_target_properties(lvr_shared PROPERTIES
  OUTPUT_NAME lvr
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/liblvr.map)

# Installation: the public header, both libraries, a CMake package (lvr::lvr
# shared, lvr::lvr_static) and a pkg-config file, all relocatable.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Libraries a static link of liblvr.a needs besides the C++ runtime.
set(LVR_STATIC_LINK_FLAGS "-lstdc++ -lm -lpthread -lrt")
foreach(dep ${lvr_shared_link_libs})
  if(TARGET ${dep})
    get_target_property(imported ${dep} IMPORTED)
    if(imported)
      get_target_property(dep ${dep} IMPORTED_LOCATION)
    endif()
  endif()
  if(dep MATCHES "^[A-Za-z0-9_]+$" AND NOT dep MATCHES "^(rt|m|pthread|dl)$")
    string(APPEND LVR_STATIC_LINK_FLAGS " -l${dep}")
  elseif(dep MATCHES "^/.*/lib([A-Za-z0-9_]+)\\.so")
    string(APPEND LVR_STATIC_LINK_FLAGS " -l${CMAKE_MATCH_1}")
  endif()
endforeach()

# Components: lib (liblvr.so.1, the liblvr1 package) and dev (the rest, liblvr-dev).
install(FILES ${CMAKE_SOURCE_DIR}/include/lvr/visor.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lvr COMPONENT dev)
install(FILES ${lvr_merged} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(TARGETS lvr_shared LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev)

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/lvrConfig.cmake.in ${CMAKE_BINARY_DIR}/lvrConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/lvr
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/lvrConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/lvrConfig.cmake ${CMAKE_BINARY_DIR}/lvrConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/lvr COMPONENT dev)

file(RELATIVE_PATH LVR_PC_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
configure_file(${CMAKE_SOURCE_DIR}/cmake/lvr.pc.in ${CMAKE_BINARY_DIR}/lvr.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/lvr.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
