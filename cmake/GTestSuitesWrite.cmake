# Run by corvane_gtest_suites after a link: lists the binary's test suites and writes one
# add_test per suite (per test for the suites in EACH_TEST) to OUT. A binary that cannot list its
# tests fails the build.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${BIN} --gtest_list_tests WORKING_DIRECTORY ${WORKDIR}
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${BIN} --gtest_list_tests failed (${rc}):\n${err}")
endif()
# Only the names are read: brackets and semicolons in a parameter's text would otherwise change
# how CMake splits the list (an unclosed "[" swallows every line after it).
string(REGEX REPLACE "[][;]" "_" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(count 0)
function(entry name filter)
  string(APPEND script
         "add_test([==[${name}]==] [==[${BIN}]==] [==[--gtest_filter=${filter}]==])\n"
         "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${LABELS}]==] "
         "TIMEOUT ${TIMEOUT} WORKING_DIRECTORY [==[${WORKDIR}]==])\n")
  math(EXPR count "${count} + 1")
  set(script "${script}" PARENT_SCOPE)
  set(count ${count} PARENT_SCOPE)
endfunction()
set(suite "")
foreach(line IN LISTS lines)
  # Suites start in the first column and end with "."; a typed suite adds "  # TypeParam = ...".
  # Their tests follow, indented, a parameterised one with "  # GetParam() = ...".
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( .*)?$")
    set(suite ${CMAKE_MATCH_1})
    if(NOT suite IN_LIST EACH_TEST)
      entry("${PREFIX}${suite}" "${suite}.*")
    endif()
  elseif(suite IN_LIST EACH_TEST AND line MATCHES "^  ([A-Za-z0-9_/]+)( .*)?$")
    entry("${PREFIX}${suite}.${CMAKE_MATCH_1}" "${suite}.${CMAKE_MATCH_1}")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${BIN} lists no test suites")
endif()
file(WRITE ${OUT} "${script}")
