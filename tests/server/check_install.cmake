# Installs the build tree BUILD under PREFIX and checks that the configuration file SOURCE stands, unchanged,
# in Resources/Meridane beside the installed libmeridane.so (LIBDIR under PREFIX), with the platform library
# the installed copy loads.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${PREFIX}"
    OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install ${BUILD} failed")
endif()
set(folder "${PREFIX}/${LIBDIR}")
foreach(library libmeridane.so libmeridane_platform.so)
    if(NOT EXISTS "${folder}/${library}")
        message(FATAL_ERROR "${library} is not installed in ${folder}")
    endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${SOURCE}"
    "${folder}/Resources/Meridane/TQSolverConfiguration.xml" RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
    message(FATAL_ERROR "Resources/Meridane/TQSolverConfiguration.xml beside libmeridane.so is missing or differs")
endif()
file(REMOVE_RECURSE "${PREFIX}")
