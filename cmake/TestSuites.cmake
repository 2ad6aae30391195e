# zunavo_add_test_suites(TARGET [PROPERTIES name value ...])
#
# Registers one CTest test per GoogleTest suite of the test program TARGET, named "Suite.*" and
# run as `TARGET --gtest_filter=Suite.*`. A sanitizer build's test program takes one to two
# seconds of CPU just to start (a large program, its shadow memory, the leak check at exit), so
# one process per suite instead of one per case saves most of that on a small machine; the
# cases of a suite share one process as they do when the program is run by hand.
#
# The suites are listed after each link of TARGET (`--gtest_list_tests`) into a file that CTest
# reads when it runs; until TARGET is built, a placeholder test says so.
set(ZUNAVO_LIST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ListTestSuites.cmake)

function(zunavo_add_test_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PROPERTIES")
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D "PROGRAM=$<TARGET_FILE:${target}>" -D "OUTPUT=${list_file}"
            -P ${ZUNAVO_LIST_SUITES_SCRIPT}
    BYPRODUCTS ${list_file}
    VERBATIM)

  set(props "")
  foreach(item IN LISTS arg_PROPERTIES)
    string(APPEND props " [==[${item}]==]")
  endforeach()
  file(GENERATE OUTPUT ${include_file} CONTENT
"if(EXISTS [==[${list_file}]==])
  include([==[${list_file}]==])
  foreach(suite IN LISTS suites)
    add_test(\"\${suite}*\" [==[$<TARGET_FILE:${target}>]==] \"--gtest_filter=\${suite}*\")
    set_tests_properties(\"\${suite}*\" PROPERTIES${props})
  endforeach()
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
