# The suite's own code (the tests, their support and fakes; not the
# programs, the library or the station they test) may be compiled with
# options of its own: the test trees build it at -O0, since it is most of
# what they compile and little of what they run.
set(TAVRIX_TEST_CODE_FLAGS "" CACHE STRING "compile options of the test code alone (e.g. -O0)")
add_compile_options(${TAVRIX_TEST_CODE_FLAGS})

# The bound of a test (into <out>): the one it gives, or 60 s for a test
# with the label unit (a fast check of one unit of code); any other test
# must name its bound.
function(tavrix_test_timeout out helper name timeout labels)
  if(NOT timeout)
    if("unit" IN_LIST labels)
      set(timeout 60)
    else()
      message(FATAL_ERROR "${helper}(${name}): give it a TIMEOUT")
    endif()
  endif()
  set(${out} ${timeout} PARENT_SCOPE)
endfunction()

# tavrix_test(<name> <source>... [LIBS <lib>...] [LABELS <label>...]
#             [TIMEOUT <seconds>]): one googletest binary of our own suite,
# registered with ctest as a single test, bounded by tavrix_test_timeout().
function(tavrix_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS;LABELS" ${ARGN})
  tavrix_test_timeout(ARG_TIMEOUT tavrix_test ${name} "${ARG_TIMEOUT}" "${ARG_LABELS}")
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE GTest::gtest_main ${ARG_LIBS})
  tavrix_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# The settings a shell may hold that would bend a test: the stand-in
# library's and the trace library's, and googletest's own (a filter, a
# shard or a repeat would run other cases than the test's, or none, and
# still pass).
set(TAVRIX_SHELL_SETTINGS
  TAVRIX_SIM_SCENARIO TAVRIX_SIM_TRACE TAVRIX_SIM_REPLAY TAVRIX_TRACE
  GTEST_FILTER GTEST_ALSO_RUN_DISABLED_TESTS GTEST_REPEAT GTEST_SHUFFLE GTEST_RANDOM_SEED
  GTEST_TOTAL_SHARDS GTEST_SHARD_INDEX GTEST_SHARD_STATUS_FILE GTEST_FAIL_FAST GTEST_BREAK_ON_FAILURE
  GTEST_THROW_ON_FAILURE GTEST_CATCH_EXCEPTIONS GTEST_LIST_TESTS GTEST_OUTPUT GTEST_BRIEF GTEST_FLAGFILE
  GTEST_DEATH_TEST_STYLE GTEST_RECREATE_ENVIRONMENTS_WHEN_REPEATING
  CACHE INTERNAL "settings of the shell that no test takes")  # global: the top folder's check reads it

# Clears those settings for every test of the current folder, so that the
# shell that runs ctest cannot bend a test; what a test sets itself (its
# own ENVIRONMENT_MODIFICATION) comes after and stays. Called at the end of
# each folder of tests; suite.every_test_bounded checks that none is left out.
function(tavrix_clear_shell_settings)
  get_property(tests DIRECTORY PROPERTY TESTS)
  set(cleared "")
  foreach(setting IN LISTS TAVRIX_SHELL_SETTINGS)
    list(APPEND cleared "${setting}=unset:")
  endforeach()
  foreach(test IN LISTS tests)
    set(modifications ${cleared})
    get_test_property(${test} ENVIRONMENT_MODIFICATION own)
    if(own)
      list(APPEND modifications ${own})
    endif()
    set_property(TEST ${test} PROPERTY ENVIRONMENT_MODIFICATION ${modifications})
  endforeach()
endfunction()

# Debian's own Python (which has selenium and the other modules the tests
# use), whatever python3 comes first on the PATH.
find_program(TAVRIX_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)

# tavrix_python_test(<name> <script> [ARGS <arg>...] [LABELS <label>...]
#                    [TIMEOUT <seconds>] [PRIVATE_NETWORK]): one unittest
# script of our own suite, run by TAVRIX_PYTHON with its arguments and the
# test support package (tests/pysupport) on its PYTHONPATH; the script's
# exit status is ctest's verdict. Bounded by tavrix_test_timeout().
# PRIVATE_NETWORK: in a network namespace of its own with only its loopback
# (tests/support/private-network.sh), for a test whose servers listen on
# every address; skipped (77) where no such namespace can be made.
function(tavrix_python_test name script)
  cmake_parse_arguments(ARG "PRIVATE_NETWORK" "TIMEOUT" "ARGS;LABELS" ${ARGN})
  tavrix_test_timeout(ARG_TIMEOUT tavrix_python_test ${name} "${ARG_TIMEOUT}" "${ARG_LABELS}")
  set(wrapper)
  if(ARG_PRIVATE_NETWORK)
    set(wrapper ${PROJECT_SOURCE_DIR}/tests/support/private-network.sh)
  endif()
  add_test(NAME ${name} COMMAND ${wrapper} ${TAVRIX_PYTHON} ${script} ${ARG_ARGS})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT_MODIFICATION "PYTHONPATH=path_list_prepend:${PROJECT_SOURCE_DIR}/tests")
  if(ARG_PRIVATE_NETWORK)
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()
