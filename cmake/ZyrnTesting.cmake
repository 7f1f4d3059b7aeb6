find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
include(GoogleTest)

# zyrn_add_test(<name> LABEL <subsystem> SOURCES ... [LIBS ...] [ENVIRONMENT ...])
# Builds one GoogleTest executable and registers each of its tests with CTest
# under the given label.
function(zyrn_add_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zyrn_test_support GTest::gtest_main GTest::gmock ${ARG_LIBS})
  set(properties LABELS "${ARG_LABEL}" TIMEOUT 300)
  if(ARG_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# zyrn_add_benchmark(<name> SOURCES ... [LIBS ...])
function(zyrn_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark_main ${ARG_LIBS})
endfunction()
