# tavrix_test(<name> <source>... [LIBS <lib>...]): one googletest binary of
# our own suite, registered with ctest as a single test.
function(tavrix_test name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE GTest::gtest_main ${ARG_LIBS})
  tavrix_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
endfunction()
