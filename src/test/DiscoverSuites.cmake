# Run at test time by CTest: registers one CTest test per GoogleTest suite, so that a
# suite's cases share one process (the sanitizer start-up of a process costs more than
# most of the cases themselves).
# Inputs: TEST_EXECUTABLE, OUT_FILE, COSTS (suite=seconds pairs separated by '|': the suites
# CTest should start first).
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "listing the tests of ${TEST_EXECUTABLE} failed: ${rc}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
string(REPLACE "|" ";" costs "${COSTS}")
set(content "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    string(APPEND content "add_test([=[${suite}]=] \"${TEST_EXECUTABLE}\" [=[--gtest_filter=${suite}.*]=])\n")
    set(cost 0)
    foreach(pair IN LISTS costs)
      if(pair MATCHES "^${suite}=([0-9]+)$")
        set(cost ${CMAKE_MATCH_1})
      endif()
    endforeach()
    string(APPEND content "set_tests_properties([=[${suite}]=] PROPERTIES TIMEOUT 900 COST ${cost})\n")
  endif()
endforeach()
file(WRITE "${OUT_FILE}" "${content}")
