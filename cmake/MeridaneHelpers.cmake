# meridane_add_test_suite(<folder> SOURCES ... LIBS ...)
# Builds tests_<folder> over GTest::gtest_main and registers each test with ctest under the label <folder>.
function(meridane_add_test_suite folder)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    set(target tests_${folder})
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE meridane_options ${ARG_LIBS} GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${target}
        TEST_PREFIX "${folder}."
        PROPERTIES LABELS ${folder} TIMEOUT 300
                   ENVIRONMENT "MERIDANE_HOME=${CMAKE_BINARY_DIR}"
        DISCOVERY_TIMEOUT 60)
endfunction()

# meridane_add_benchmark(<folder> SOURCES ... LIBS ...)
# Builds bench_<folder> over benchmark::benchmark_main; benchmarks are run by hand, never from ctest.
function(meridane_add_benchmark folder)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    set(target bench_${folder})
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE meridane_options ${ARG_LIBS} benchmark::benchmark_main)
endfunction()
