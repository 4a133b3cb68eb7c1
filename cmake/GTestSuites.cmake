# Registers a GoogleTest binary with ctest as one test per test suite (`Suite.*`) instead of one
# process per test: starting the sanitised binary costs more than most tests take. A failing
# suite prints its failing tests by name (output on failure). The list of suites is read from
# the built binary after each link, as gtest_discover_tests does.
#
#   corvane_gtest_suites(TARGET [PREFIX prefix] [LABELS label...] [TIMEOUT seconds]
#                        [EACH_TEST suite...])
#
# The suites named in EACH_TEST (slow ones, that wait on real time) get an entry per test
# instead, `PREFIX Suite.Test`, so that their tests run in parallel.

set(_corvane_gtest_suites_script ${CMAKE_CURRENT_LIST_DIR}/GTestSuitesWrite.cmake)

function(corvane_gtest_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX;TIMEOUT" "LABELS;EACH_TEST")
  if(NOT arg_PREFIX)
    set(arg_PREFIX "${target}.")
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D BIN=$<TARGET_FILE:${target}> -D OUT=${list_file}
            -D PREFIX=${arg_PREFIX} "-D LABELS=${arg_LABELS}" -D TIMEOUT=${arg_TIMEOUT}
            "-D EACH_TEST=${arg_EACH_TEST}"
            -D WORKDIR=${CMAKE_CURRENT_BINARY_DIR} -P ${_corvane_gtest_suites_script}
    BYPRODUCTS ${list_file}
    VERBATIM)
  file(WRITE ${include_file}
       "if(EXISTS \"${list_file}\")\n"
       "  include(\"${list_file}\")\n"
       "else()\n"
       "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
