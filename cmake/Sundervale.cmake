# Shared helpers for the project's targets.

# Warnings as errors on our own code only.
function(sundervale_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# sundervale_library(NAME SOURCES ... [DEPS ...])
function(sundervale_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  sundervale_warnings(${name})
endfunction()

# sundervale_test(NAME SOURCES ... [DEPS ...] [LABELS ...])
# Every test binary is registered per test case so ctest reports each case.
function(sundervale_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  sundervale_warnings(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # Instrumented builds run several times slower.
  if(SUNDERVALE_SANITIZE OR SUNDERVALE_TSAN)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 5")
  endif()
  include(GoogleTest)
  # Tests that use one thing of the machine's (the system's USB daemon
  # socket, say) name it, so that ctest never runs two of them at once.
  set(locks)
  if(ARG_RESOURCE_LOCK)
    set(locks RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}" ${locks})
endfunction()
