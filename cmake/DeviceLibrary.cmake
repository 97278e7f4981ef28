# The device library the programs link, Tavrix::device: our stand-in
# (tavrix_sim) by default, or an installed one, such as the maker's, with
#   -DTAVRIX_ROOT=<prefix>
# which takes the headers from <prefix>/include/libtavrix and the library
# lib<TAVRIX_DEVICE_LIBRARY_NAME>.so from <prefix>/lib. That library's link
# line also names libmodbus and libconfig++ (searched in <prefix>/lib, then
# the usual places), and wiringPi for base_acceptance when it is found.
set(TAVRIX_ROOT "" CACHE PATH
    "Prefix of an installed device library to build the programs against instead of the stand-in")
set(TAVRIX_DEVICE_LIBRARY_NAME tavrix CACHE STRING
    "Name of the device library in TAVRIX_ROOT/lib, without 'lib' and '.so'")

# Extra libraries of base_acceptance's link line; none with the stand-in.
add_library(tavrix_board_libs INTERFACE)
add_library(Tavrix::board ALIAS tavrix_board_libs)

# The device interface's headers (libtavrix/*.h), which the programs, the
# stand-in and an installed library all go by: ours in include/, or the
# prefix's.
add_library(tavrix_interface INTERFACE)
add_library(Tavrix::interface ALIAS tavrix_interface)

if(NOT TAVRIX_ROOT)
  target_include_directories(tavrix_interface INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  return()  # tavrix_sim defines Tavrix::device
endif()

# The given prefix first, as given (a cross build does not re-root it), then
# the usual places.
function(tavrix_find_library var name)
  find_library(${var} NAMES ${name} PATHS ${TAVRIX_ROOT}/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_library(${var} NAMES ${name} ${ARGN})
endfunction()

find_path(TAVRIX_DEVICE_INCLUDE_DIR libtavrix/tavrix_modul.h
  PATHS ${TAVRIX_ROOT}/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
target_include_directories(tavrix_interface INTERFACE ${TAVRIX_DEVICE_INCLUDE_DIR})
find_library(TAVRIX_DEVICE_LIBRARY NAMES ${TAVRIX_DEVICE_LIBRARY_NAME}
  PATHS ${TAVRIX_ROOT}/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
tavrix_find_library(TAVRIX_MODBUS_LIBRARY modbus REQUIRED)
tavrix_find_library(TAVRIX_CONFIGXX_LIBRARY config++ REQUIRED)
tavrix_find_library(TAVRIX_WIRINGPI_LIBRARY wiringPi)

add_library(Tavrix::device SHARED IMPORTED GLOBAL)
set_target_properties(Tavrix::device PROPERTIES
  IMPORTED_LOCATION ${TAVRIX_DEVICE_LIBRARY}
  INTERFACE_LINK_LIBRARIES "Tavrix::interface;${TAVRIX_MODBUS_LIBRARY};${TAVRIX_CONFIGXX_LIBRARY}")
if(TAVRIX_WIRINGPI_LIBRARY)
  target_link_libraries(tavrix_board_libs INTERFACE ${TAVRIX_WIRINGPI_LIBRARY})
endif()
message(STATUS "Device library: ${TAVRIX_DEVICE_LIBRARY} (wiringPi: ${TAVRIX_WIRINGPI_LIBRARY})")
