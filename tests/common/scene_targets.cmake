# scene_targets.cmake - the wiring the scene test and bench areas share; include it from an
# area's CMakeLists.txt.

# A scene test binary from the sources after the arguments: the engine, GoogleTest,
# test_common (the programs and the generated assets built first, their paths named by
# test_paths.h) and the area's folder on the include path; each test discovered with a time
# limit of timeout seconds.
function(add_scene_tests target timeout)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE sonvira pc_internal test_common GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${timeout})
endfunction()

# A scene bench binary from the sources after the target: the engine, Google Benchmark and
# test_common.
function(add_scene_bench target)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE sonvira pc_internal test_common benchmark::benchmark)
endfunction()
