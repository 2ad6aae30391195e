# cmake -D PROGRAM=<test program> -D OUTPUT=<file> -P ListTestSuites.cmake
# Writes `set(suites "A.;B.;...")`: the GoogleTest suites of PROGRAM, in its own order.
execute_process(
  COMMAND "${PROGRAM}" --gtest_list_tests
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE result
  TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${listing}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  # A suite line starts in the first column and ends with a dot (typed suites add a comment).
  string(REGEX REPLACE " *#.*$" "" line "${line}")
  if(line MATCHES "^[^ ].*\\.$")
    list(APPEND suites "${line}")
  endif()
endforeach()
if(NOT suites)
  message(FATAL_ERROR "${PROGRAM} lists no test suites")
endif()
file(WRITE "${OUTPUT}" "set(suites [==[${suites}]==])\n")
