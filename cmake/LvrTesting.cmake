# Helpers for tests, fuzz-corpus replays and benchmarks.
find_package(GTest REQUIRED)
include(GoogleTest)

# lvr_add_test(NAME <name> SOURCES <files...> LIBS <libs...> [LABELS <label>]
#              [RESOURCE_LOCK <lock>] [ENVIRONMENT <NAME=value...>]
#              [LAUNCHER <program>] [THREADED] [RUN_SERIAL])
# Builds a GoogleTest program linked with the given subsystem libraries
# (lvr_kernel, lvr_net, ...) and registers each of its tests with CTest.
# LAUNCHER: a program each test runs under, given the test's command line.
# RUN_SERIAL: no other test runs at the same time as these.
# Tests labelled "runtime" also run in the sanitizer build (ASan + UBSan).
# THREADED tests also run in the ThreadSanitizer build (LVR_TSAN), which holds
# only them.
function(lvr_add_test)
  cmake_parse_arguments(T "THREADED;RUN_SERIAL" "NAME;RESOURCE_LOCK;LAUNCHER" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  if(LVR_TSAN AND NOT T_THREADED)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  if(T_LAUNCHER)
    # gtest_discover_tests puts it before every test's command.
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR ${T_LAUNCHER})
  endif()
  # An empty LABELS value would be dropped from the list below and take the
  # next word as its value, losing the resource lock.
  set(props)
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  if(T_ENVIRONMENT)
    list(APPEND props ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  if(T_RUN_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# lvr_add_fuzz_target(NAME <name> SOURCES <files...> LIBS <libs...>)
# The fuzz entry point in <files> is built twice: here as a replay program that
# runs every input of fuzz/corpus/<name> (a CTest test labelled "runtime"), and
# by scripts/fuzz with clang and libFuzzer.
function(lvr_add_fuzz_target)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(LVR_TSAN)
    return()
  endif()
  add_executable(fuzz_${F_NAME}_replay ${F_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(fuzz_${F_NAME}_replay PRIVATE ${F_LIBS})
  add_test(NAME fuzz_replay.${F_NAME}
           COMMAND fuzz_${F_NAME}_replay ${CMAKE_SOURCE_DIR}/fuzz/corpus/${F_NAME})
  set_tests_properties(fuzz_replay.${F_NAME} PROPERTIES LABELS runtime)
  if(LVR_FUZZ)
    add_executable(fuzz_${F_NAME} ${F_SOURCES})
    target_link_libraries(fuzz_${F_NAME} PRIVATE ${F_LIBS})
    target_link_options(fuzz_${F_NAME} PRIVATE -fsanitize=fuzzer)
    set_target_properties(fuzz_${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-bin)
  endif()
endfunction()
