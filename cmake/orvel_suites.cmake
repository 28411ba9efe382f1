# Run by ctest as it reads a test program's test file (see orvel_discover_suites): registers one
# test per GoogleTest suite of the program, named <program>.<suite>, each running its suite in one
# process. A process per single test costs the sanitizer builds' start-up and exit checks once per
# test, which was most of the sanitizer run's processor time; a suite shares them.
#
# The program's suites are listed once per build of it (the list is kept beside the program). With
# ORVEL_TEST_RESULTS set in the environment, each suite writes its GoogleTest XML report there as
# <ORVEL_TEST_STAGE>.<program>.<suite>.gtest.xml, which scripts/test counts test by test.
#
# Inputs: ORVEL_SUITE_EXE, ORVEL_SUITE_PROGRAM, ORVEL_SUITE_DIR, ORVEL_SUITE_PROPERTIES.

if(NOT EXISTS "${ORVEL_SUITE_EXE}")
  add_test("${ORVEL_SUITE_PROGRAM}_NOT_BUILT" "${ORVEL_SUITE_PROGRAM}_NOT_BUILT")
  return()
endif()

set(orvel_suite_list "${ORVEL_SUITE_EXE}.suites")
if(NOT EXISTS "${orvel_suite_list}" OR "${ORVEL_SUITE_EXE}" IS_NEWER_THAN "${orvel_suite_list}")
  execute_process(COMMAND "${ORVEL_SUITE_EXE}" --gtest_list_tests WORKING_DIRECTORY "${ORVEL_SUITE_DIR}"
                  OUTPUT_VARIABLE orvel_out RESULT_VARIABLE orvel_rc TIMEOUT 300)
  if(NOT orvel_rc EQUAL 0)
    # A program that cannot list its tests fails as one test, with the reason in its output.
    add_test("${ORVEL_SUITE_PROGRAM}_NOT_LISTED" "${ORVEL_SUITE_EXE}" --gtest_list_tests)
    set_tests_properties("${ORVEL_SUITE_PROGRAM}_NOT_LISTED" PROPERTIES WORKING_DIRECTORY "${ORVEL_SUITE_DIR}"
                         ${ORVEL_SUITE_PROPERTIES})
    return()
  endif()
  string(REPLACE "\n" ";" orvel_lines "${orvel_out}")
  set(orvel_suites "")
  foreach(orvel_line IN LISTS orvel_lines)
    # A suite's line is its name and a dot (typed suites add "  # TypeParam = ..."); its tests follow
    # indented.
    if(orvel_line MATCHES "^([A-Za-z0-9_/]+)\\.( .*)?$")
      list(APPEND orvel_suites "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES orvel_suites)
  file(WRITE "${orvel_suite_list}" "${orvel_suites}")
endif()

file(READ "${orvel_suite_list}" orvel_suites)

# Grouped: each test runs that many suites in one process, named <program>.group<k>. A sanitizer
# build's start and exit checks cost about as much as a small suite's tests, so the run that sets
# ORVEL_SUITES_PER_TEST pays them once a group; the suites' reports still count test by test.
set(orvel_per_test 1)
if(DEFINED ENV{ORVEL_SUITES_PER_TEST} AND NOT ORVEL_SUITE_APART)
  set(orvel_per_test "$ENV{ORVEL_SUITES_PER_TEST}")
endif()
if(orvel_per_test MATCHES "^[0-9]+$" AND orvel_per_test GREATER 1)
  list(LENGTH orvel_suites orvel_count)
  set(orvel_at 0)
  set(orvel_group 1)
  while(orvel_at LESS orvel_count)
    list(SUBLIST orvel_suites ${orvel_at} ${orvel_per_test} orvel_members)
    list(TRANSFORM orvel_members APPEND ".*")
    list(JOIN orvel_members ":" orvel_filter)
    string(LENGTH "${orvel_group}" orvel_digits)
    if(orvel_digits LESS 2)
      set(orvel_group "0${orvel_group}")
    endif()
    set(orvel_name "${ORVEL_SUITE_PROGRAM}.group${orvel_group}")
    set(orvel_args "--gtest_filter=${orvel_filter}")
    if(DEFINED ENV{ORVEL_TEST_RESULTS})
      list(APPEND orvel_args
           "--gtest_output=xml:$ENV{ORVEL_TEST_RESULTS}/$ENV{ORVEL_TEST_STAGE}.${ORVEL_SUITE_PROGRAM}.group${orvel_group}.gtest.xml")
    endif()
    add_test("${orvel_name}" "${ORVEL_SUITE_EXE}" ${orvel_args})
    set_tests_properties("${orvel_name}" PROPERTIES WORKING_DIRECTORY "${ORVEL_SUITE_DIR}" ${ORVEL_SUITE_PROPERTIES})
    math(EXPR orvel_at "${orvel_at} + ${orvel_per_test}")
    math(EXPR orvel_group "${orvel_group} + 1")
  endwhile()
  return()
endif()

foreach(orvel_suite IN LISTS orvel_suites)
  set(orvel_name "${ORVEL_SUITE_PROGRAM}.${orvel_suite}")
  set(orvel_args "--gtest_filter=${orvel_suite}.*")
  if(DEFINED ENV{ORVEL_TEST_RESULTS})
    string(REPLACE "/" "_" orvel_file "${orvel_suite}")
    list(APPEND orvel_args
         "--gtest_output=xml:$ENV{ORVEL_TEST_RESULTS}/$ENV{ORVEL_TEST_STAGE}.${ORVEL_SUITE_PROGRAM}.${orvel_file}.gtest.xml")
  endif()
  add_test("${orvel_name}" "${ORVEL_SUITE_EXE}" ${orvel_args})
  set_tests_properties("${orvel_name}" PROPERTIES WORKING_DIRECTORY "${ORVEL_SUITE_DIR}" ${ORVEL_SUITE_PROPERTIES})
endforeach()
