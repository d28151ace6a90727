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
