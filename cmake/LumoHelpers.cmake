# Shared helpers for the project's targets.

# Warnings for our own code only (third-party headers come in as SYSTEM).
function(lumo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# lumo_add_test(NAME name SOURCES ... LIBS ... [INCLUDES dir...] [LABELS ...] [TIMEOUT s] [RESOURCE_LOCK name])
# Builds one GoogleTest binary and registers each test case with CTest.
# Label "tsan" marks suites that the ThreadSanitizer build also runs. Tests
# that share a RESOURCE_LOCK never run at the same time (the desktop tests:
# each drives a whole client on its own X server and would starve the others
# on a small machine).
function(lumo_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;LABELS;INCLUDES" ${ARGN})
  if(NOT LUMO_BUILD_TESTS OR LUMO_FUZZ)
    return()
  endif()
  if(LUMO_SANITIZE STREQUAL "thread" AND NOT "tsan" IN_LIST T_LABELS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  # Given here rather than beside the call: a test that this build skips has no target to set them on.
  if(T_INCLUDES)
    target_include_directories(${T_NAME} PRIVATE ${T_INCLUDES})
  endif()
  lumo_warnings(${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # The environment comes from TestEnvironment.cpp inside each binary, so a
  # test run by hand behaves as under CTest.
  target_sources(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/TestEnvironment.cpp)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/cmake/TestEnvironment.cpp PROPERTIES COMPILE_DEFINITIONS
    "LUMO_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}\";LUMO_BINARY_DIR=\"${PROJECT_BINARY_DIR}\"")
  # Empty values would shift the property pairs: only the ones given.
  set(properties TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(JOIN T_LABELS "," labels)
    list(APPEND properties LABELS ${labels})
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# lumo_add_fuzzer(NAME name SOURCES ... LIBS ...)
# Only in the fuzz build (clang, -DLUMO_FUZZ=ON); scripts/test runs each one
# for a bounded time.
function(lumo_add_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT LUMO_FUZZ)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${F_NAME})
  set_property(GLOBAL APPEND PROPERTY LUMO_FUZZERS ${F_NAME})
endfunction()
