# meridane_add_library(<name> SOURCES ... [PUBLIC ...] [PRIVATE ...])
# Builds one subsystem of the library: the static archive meridane_<name> with its alias meridane::<name>,
# over meridane_options, position-independent since libmeridane.so takes it in. The archive joins the global
# list MERIDANE_LIBRARIES, in the order the subsystems are added (the layer order of the top CMakeLists.txt),
# which server/ links into libmeridane.so.
function(meridane_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
    set(target meridane_${name})
    add_library(${target} STATIC ${ARG_SOURCES})
    add_library(meridane::${name} ALIAS ${target})
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_libraries(${target} PUBLIC meridane_options ${ARG_PUBLIC})
    if(ARG_PRIVATE)
        target_link_libraries(${target} PRIVATE ${ARG_PRIVATE})
    endif()
    set_property(GLOBAL APPEND PROPERTY MERIDANE_LIBRARIES ${target})
endfunction()

# meridane_add_test_suite(<folder> SOURCES ... LIBS ... [TIMEOUT seconds])
# Builds tests_<folder> over GTest::gtest_main and registers each test with ctest under the label <folder>,
# each with a time limit of 300 seconds unless TIMEOUT gives another.
function(meridane_add_test_suite folder)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set(target tests_${folder})
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE meridane_options ${ARG_LIBS} GTest::gmock GTest::gtest_main)
    # The bundled sample data (data/), which the suites on real inputs read.
    target_compile_definitions(${target} PRIVATE MERIDANE_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
    gtest_discover_tests(${target}
        TEST_PREFIX "${folder}."
        NO_PRETTY_TYPES
        PROPERTIES LABELS ${folder} TIMEOUT ${ARG_TIMEOUT}
                   ENVIRONMENT "MERIDANE_HOME=${CMAKE_BINARY_DIR}"
        DISCOVERY_TIMEOUT 60)
endfunction()

# meridane_add_benchmark(<folder> SOURCES ... LIBS ...)
# Builds bench_<folder> over benchmark::benchmark_main; benchmarks are run by hand, never from ctest. They
# find the shared data through tests/support/SharedDataFolder.h.
function(meridane_add_benchmark folder)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    set(target bench_${folder})
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE meridane_options meridane_shared_data ${ARG_LIBS}
        benchmark::benchmark_main)
endfunction()
