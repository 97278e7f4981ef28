# The suite's own code (the tests, their support and fakes; not the
# programs, the library or the station they test) may be compiled with
# options of its own: the test trees build it at -O0, since it is most of
# what they compile and little of what they run.
set(TAVRIX_TEST_CODE_FLAGS "" CACHE STRING "compile options of the test code alone (e.g. -O0)")
add_compile_options(${TAVRIX_TEST_CODE_FLAGS})

# tavrix_test(<name> <source>... [LIBS <lib>...] [LABELS <label>...]
#             [TIMEOUT <seconds>]): one googletest binary of our own suite,
# registered with ctest as a single test. A test with the label unit (a
# fast check of one unit of code) is bounded at 60 s unless it says
# otherwise; any other test must name its bound.
function(tavrix_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    if("unit" IN_LIST ARG_LABELS)
      set(ARG_TIMEOUT 60)
    else()
      message(FATAL_ERROR "tavrix_test(${name}): give it a TIMEOUT")
    endif()
  endif()
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE GTest::gtest_main ${ARG_LIBS})
  tavrix_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# Clears the stand-in library's settings for every test of the current
# folder, so that the shell that runs ctest cannot bend a test; what a test
# sets itself (its own ENVIRONMENT_MODIFICATION) comes after and stays.
function(tavrix_clear_simulator_settings)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    set(modifications "TAVRIX_SIM_SCENARIO=unset:" "TAVRIX_SIM_TRACE=unset:" "TAVRIX_SIM_REPLAY=unset:"
      "TAVRIX_TRACE=unset:")
    get_test_property(${test} ENVIRONMENT_MODIFICATION own)
    if(own)
      list(APPEND modifications ${own})
    endif()
    set_property(TEST ${test} PROPERTY ENVIRONMENT_MODIFICATION ${modifications})
  endforeach()
endfunction()
