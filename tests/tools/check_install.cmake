# Installs the build into a temporary prefix and runs the installed command on the sample network, with
# nothing in the environment pointing at the build: the command finds libmeridane.so, the host's libraries
# and the shipped resources under the prefix and solves, writing ODLines.
string(RANDOM LENGTH 8 suffix)
set(prefix "${BUILD_DIR}/install-check-${suffix}")
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
    RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
    file(REMOVE_RECURSE ${prefix})
    message(FATAL_ERROR "cmake --install failed: ${installed}")
endif()
foreach(file bin/meridane lib/libmeridane.so lib/libmeridane_platform.so lib/libmeridane_host.so
        lib/libmeridane_host_model.so)
    if(NOT EXISTS ${prefix}/${file})
        file(REMOVE_RECURSE ${prefix})
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()
execute_process(COMMAND env -u MERIDANE_HOME -u MERIDANE_LIBRARY ${prefix}/bin/meridane --help
    RESULT_VARIABLE help OUTPUT_QUIET)
execute_process(COMMAND env -u MERIDANE_HOME -u MERIDANE_LIBRARY -u LD_LIBRARY_PATH ${prefix}/bin/meridane od
        --network ${DATA_DIR}/roads/monaco.gr --coordinates ${DATA_DIR}/roads/monaco.co
        --origins ${DATA_DIR}/od/monaco-origins.csv --destinations ${DATA_DIR}/od/monaco-destinations.csv
        --output ${prefix}/od-output --quiet
    RESULT_VARIABLE solved ERROR_VARIABLE messages)
set(lines "")
if(EXISTS ${prefix}/od-output/ODLines.csv)
    file(STRINGS ${prefix}/od-output/ODLines.csv lines)
endif()
list(LENGTH lines lineCount)
file(REMOVE_RECURSE ${prefix})
if(NOT help EQUAL 0)
    message(FATAL_ERROR "the installed meridane --help failed: ${help}")
endif()
if(NOT solved EQUAL 0)
    message(FATAL_ERROR "the installed command did not solve (exit code ${solved}): ${messages}")
endif()
# A header row and one line per origin-destination pair.
if(lineCount LESS 2)
    message(FATAL_ERROR "the installed command wrote no ODLines (${lineCount} lines)")
endif()
