find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
include(GoogleTest)

# zyrn_add_test(<name> LABEL <subsystem> SOURCES ... [LIBS ...] [ENVIRONMENT ...]
#               [PREFIX <prefix>])
# Builds one GoogleTest executable and registers each of its tests with CTest
# under the given label, its name preceded by PREFIX when one source is built
# into two executables. Suites whose names end in "Child" hold bodies that
# only RunTestInChild runs (support/child_process.h): they are not registered.
function(zyrn_add_test name)
  cmake_parse_arguments(ARG "" "LABEL;PREFIX" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # Test sources share heavy headers (GoogleTest, the standard library, JSON):
  # compiled in batches they are parsed and instantiated once per batch.
  zyrn_batch_sources(${name})
  target_link_libraries(${name} PRIVATE zyrn_test_support GTest::gtest_main GTest::gmock ${ARG_LIBS})
  # Sanitized code runs several times slower; the limit is for hangs.
  set(timeout 300)
  if(ZYRN_SANITIZE)
    set(timeout 900)
  endif()
  set(properties LABELS "${ARG_LABEL}" TIMEOUT ${timeout})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-*Child.*"
                       TEST_PREFIX "${ARG_PREFIX}" PROPERTIES ${properties})
  if(ARG_ENVIRONMENT)
    # Set after discovery: a list passed through the discovery's PROPERTIES
    # keeps only its first entry.
    set(environment_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
    file(WRITE ${environment_script}
      "set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT \"${ARG_ENVIRONMENT}\")\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${environment_script})
  endif()
endfunction()

# zyrn_target_path(<variable> <target>): the target's file relative to the
# build folder, for ZyrnTest::BuildPath: an absolute path in a compile
# definition would tie the object to the clone's folder.
function(zyrn_target_path variable target)
  set(${variable} "$<PATH:RELATIVE_PATH,$<TARGET_FILE:${target}>,${CMAKE_BINARY_DIR}>" PARENT_SCOPE)
endfunction()

# zyrn_add_benchmark(<name> SOURCES ... [LIBS ...])
function(zyrn_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark_main ${ARG_LIBS})
endfunction()
