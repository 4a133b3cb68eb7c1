# Run by corvane_gtest_suites after a link: lists the binary's test suites and writes one
# add_test per suite to OUT. A binary that cannot list its tests fails the build.
execute_process(COMMAND ${BIN} --gtest_list_tests WORKING_DIRECTORY ${WORKDIR}
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${BIN} --gtest_list_tests failed (${rc}):\n${err}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(count 0)
foreach(line IN LISTS lines)
  # Suites start in the first column and end with "."; a typed suite adds "  # TypeParam = ...".
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( .*)?$")
    set(suite ${CMAKE_MATCH_1})
    set(name "${PREFIX}${suite}")
    string(APPEND script
           "add_test([==[${name}]==] [==[${BIN}]==] [==[--gtest_filter=${suite}.*]==])\n"
           "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${LABELS}]==] "
           "TIMEOUT ${TIMEOUT} WORKING_DIRECTORY [==[${WORKDIR}]==])\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${BIN} lists no test suites")
endif()
file(WRITE ${OUT} "${script}")
