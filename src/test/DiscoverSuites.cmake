# Run at test time by CTest: registers the GoogleTest suites of a test program as CTest
# tests. A suite with a cost (one that takes a while) is a test of its own, which CTest
# starts early; the short suites run GROUP at a time in one process, named by their
# suites joined with '+' (ctest -R <suite> still finds each). A suite's cases always share
# one process: the sanitizers' start and exit of a process cost more than most suites'
# cases themselves.
# Inputs: TEST_EXECUTABLE, OUT_FILE, COSTS (suite=seconds pairs separated by '|': the suites
# CTest should start first), GROUP (short suites a process; 1: each alone).
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "listing the tests of ${TEST_EXECUTABLE} failed: ${rc}")
endif()
if(NOT GROUP)
  set(GROUP 1)
endif()
string(REPLACE "\n" ";" lines "${listing}")
string(REPLACE "|" ";" costs "${COSTS}")
set(content "")
set(pending "")

function(add_suites_test names cost)
  string(REPLACE ";" "+" name "${names}")
  string(REPLACE ";" ".*:" filter "${names}")
  string(APPEND content "add_test([=[${name}]=] \"${TEST_EXECUTABLE}\" [=[--gtest_filter=${filter}.*]=])\n")
  string(APPEND content "set_tests_properties([=[${name}]=] PROPERTIES TIMEOUT 900 COST ${cost})\n")
  set(content "${content}" PARENT_SCOPE)
endfunction()

foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    set(cost 0)
    foreach(pair IN LISTS costs)
      if(pair MATCHES "^${suite}=([0-9]+)$")
        set(cost ${CMAKE_MATCH_1})
      endif()
    endforeach()
    if(cost GREATER 0)
      add_suites_test("${suite}" ${cost})
    else()
      list(APPEND pending ${suite})
      list(LENGTH pending count)
      if(count GREATER_EQUAL GROUP)
        add_suites_test("${pending}" 0)
        set(pending "")
      endif()
    endif()
  endif()
endforeach()
if(pending)
  add_suites_test("${pending}" 0)
endif()
file(WRITE "${OUT_FILE}" "${content}")
