# One Debian package of the programs (and, in the default build, the stand-in
# device library with the interface headers): `cpack -G DEB` in the build
# tree. Its architecture is the build's target: amd64 natively, armhf with
# cmake/toolchain-armhf.cmake.
set(CPACK_GENERATOR DEB)
# A package that holds the simulated modules gets a name of its own, so that
# nobody takes it for the board's: its programs pass with no module fitted.
if(TAVRIX_ROOT)
  set(CPACK_PACKAGE_NAME tavrix-acceptance)
else()
  set(CPACK_PACKAGE_NAME tavrix-acceptance-simulated)
endif()
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(TAVRIX_PACKAGE_CONTACT "Factory test <factory-test@localhost>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT ${TAVRIX_PACKAGE_CONTACT})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "factory acceptance tests for the modular I/O product's hardware")

set(description
  "Test programs run on the target with the hardware under test fitted. Each prints"
  "googletest's pass/fail report and exits 0 only when every check passed."
  "  aio_acceptance: analog I/O module - bring-up, the input bits and each of"
  "    the nine channel modes (registers served, values taken, refused, read back)."
  "  relay_acceptance: relay module - bring-up, the eight coils, the"
  "    configuration and relay registers."
  "  base_acceptance: base board - the maker's check scripts: set-up, the ten"
  "    board functions (I2C, SPI, CS, RS485, RS232, UART, RES_PINS, ADD_INT,"
  "    GET_MAC, LEDS) and clean-up."
  "  pwm_acceptance: PWM module - connection test and initialisation."
  "  temp_acceptance: temperature module - connection test and initialisation."
  "  acceptance-station: runs a unit's test plan (several of the programs above)"
  "    and keeps the record of each run in SQLite; example configuration in"
  "    /usr/share/doc/acceptance-station/examples/station.toml.")
if(NOT TAVRIX_ROOT)
  list(APPEND description
    "This build links the stand-in device library, which simulates the modules:"
    "it shows how the programs run, it does not accept hardware.")
endif()
list(JOIN description "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION)

# Dependencies from dpkg-shlibdeps. A cross build's target libraries are the
# cross toolchain's (/usr/<triplet>/lib); cmake/DebianCrossShlibs.cmake tells
# dpkg-shlibdeps the target packages that hold them on the board.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
if(CMAKE_CROSSCOMPILING)
  if(NOT TAVRIX_DEB_ARCHITECTURE)
    message(FATAL_ERROR "cross build without TAVRIX_DEB_ARCHITECTURE (set by the toolchain file)")
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TAVRIX_DEB_ARCHITECTURE})
  set(CPACK_TAVRIX_DEB_ARCHITECTURE ${TAVRIX_DEB_ARCHITECTURE})  # CPACK_*: seen by cpack's scripts
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_FIND_ROOT_PATH}/lib)
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianCrossShlibs.cmake)
  # Target libraries unpacked from Debian's packages (scripts/target-sysroot.sh)
  get_property(target_sysroot GLOBAL PROPERTY TAVRIX_TARGET_SYSROOT)
  if(target_sysroot)
    list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${target_sysroot}/usr/lib/${TAVRIX_CROSS_TRIPLE})
    set(CPACK_TAVRIX_TARGET_SYSROOT ${target_sysroot})
  endif()
endif()

include(CPack)
