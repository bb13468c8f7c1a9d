# scene_targets.cmake - the wiring the scene test and bench areas share; include it from an
# area's CMakeLists.txt. Not a CMakeLists.txt of its own: the area globs must not pick it up.
set(SCENE_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR})

# A scene test binary from the sources after the arguments: the engine, GoogleTest and libpng,
# the area's folder and scene_test_support.h on the include path, the real programs and the
# generated assets built first and named to the sources as <prefix>_DEMO1, <prefix>_DEMO2 and
# <prefix>_DATA; each test discovered with a time limit of timeout seconds.
function(add_scene_tests target prefix timeout)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE sonvira pc_internal GTest::gtest_main PNG::PNG)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${SCENE_SUPPORT_DIR})
  target_compile_definitions(${target} PRIVATE
    ${prefix}_DEMO1="$<TARGET_FILE:demo1>"
    ${prefix}_DEMO2="$<TARGET_FILE:demo2>"
    ${prefix}_DATA="${MORVALEN_DATA_DIR}")
  add_dependencies(${target} demo1 demo2)
  if(TARGET assets)
    add_dependencies(${target} assets)
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${timeout})
endfunction()

# A scene bench binary from the sources after the target: the engine, Google Benchmark and
# scene_test_support.h on the include path.
function(add_scene_bench target)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE sonvira pc_internal benchmark::benchmark)
  target_include_directories(${target} PRIVATE ${SCENE_SUPPORT_DIR})
endfunction()
