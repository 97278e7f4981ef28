# googletest comes from the distribution. On the host: the installed package.
# For another architecture: the sources Debian's `googletest` package puts in
# /usr/src/googletest, compiled for the target under the package's target
# names, so the rest of the build does not care which one it got.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest 1.11.0 REQUIRED)
  return()
endif()

set(TAVRIX_GOOGLETEST_SOURCE_DIR /usr/src/googletest
    CACHE PATH "googletest sources, compiled for the target in cross builds")
if(NOT EXISTS ${TAVRIX_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "no googletest sources in ${TAVRIX_GOOGLETEST_SOURCE_DIR}: install Debian's googletest package")
endif()

set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_SHARED_LIBS OFF)  # linked into the programs, as on the host
add_subdirectory(${TAVRIX_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# Recent googletest sources name their targets GTest:: themselves.
foreach(lib gtest gtest_main)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()
