# One Debian package of the programs: `cpack -G DEB` in the build tree. Its
# architecture is the build's target: amd64 natively, armhf with
# cmake/toolchain-armhf.cmake. The package takes components "programs" and
# "package" (below); the stand-in's headers and development link (component
# "device", for a drop-in prefix) stay out of it.
set(CPACK_GENERATOR DEB)
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${CMAKE_BINARY_DIR};${PROJECT_NAME};programs;/"
  "${CMAKE_BINARY_DIR};${PROJECT_NAME};package;/")
# A package that holds the simulated modules gets a name of its own, so that
# nobody takes it for the board's: its programs pass with no module fitted.
if(TAVRIX_ROOT)
  set(CPACK_PACKAGE_NAME tavrix-acceptance)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "factory acceptance tests for the modular I/O product")
else()
  set(CPACK_PACKAGE_NAME tavrix-acceptance-simulated)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "factory acceptance tests for the modular I/O product, simulated modules")
endif()
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# A tree configured before keeps the old default, which lintian refuses.
if(TAVRIX_PACKAGE_CONTACT STREQUAL "Factory test <factory-test@localhost>")
  unset(TAVRIX_PACKAGE_CONTACT CACHE)
endif()
set(TAVRIX_PACKAGE_CONTACT "Factory test <factory-test@example.com>" CACHE STRING
    "Maintainer field of the Debian package: the team that ships it")
set(TAVRIX_PACKAGE_COPYRIGHT "2026 the factory test team" CACHE STRING
    "Copyright line of the Debian package's copyright file")
set(CPACK_PACKAGE_CONTACT ${TAVRIX_PACKAGE_CONTACT})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)

# Lines of at most 80 characters (lintian); indented lines are shown as
# written. No ';' in a line: CMake's lists would cut it in two.
set(description
  "Test programs run on the target with the hardware under test fitted. Each"
  "prints googletest's pass/fail report and exits 0 only when every check"
  "passed.")
# What each program checks, after "  <program>: " (the further lines
# indented). The programs and their order are the catalogue's
# (config/programs.txt): one there without its lines here, or lines here of
# none there, stop the configuration.
set(package_checks_aio_acceptance
  "analog I/O module - bring-up, the input bits and each"
  "    of the nine channel modes (registers served, values taken, refused,"
  "    read back).")
set(package_checks_relay_acceptance
  "relay module - bring-up, the eight coils, the"
  "    configuration and relay registers.")
set(package_checks_pwm_acceptance "PWM module - connection test and initialisation.")
set(package_checks_temp_acceptance "temperature module - connection test and initialisation.")
set(package_checks_base_acceptance
  "base board - the maker's check scripts: set-up, the ten"
  "    board functions (I2C, SPI, CS, RS485, RS232, UART, RES_PINS, ADD_INT,"
  "    GET_MAC, LEDS) and clean-up.")
foreach(program IN LISTS TAVRIX_ALL_PROGRAMS)
  if(NOT DEFINED package_checks_${program})
    message(FATAL_ERROR "cmake/Packaging.cmake: the package's description does not say what ${program} "
      "(${TAVRIX_PROGRAM_CATALOGUE}) checks: set package_checks_${program}")
  endif()
  set(lines ${package_checks_${program}})
  list(POP_FRONT lines first)
  list(APPEND description "  ${program}: ${first}" ${lines})
  unset(package_checks_${program})
endforeach()
get_cmake_property(left_over VARIABLES)
list(FILTER left_over INCLUDE REGEX "^package_checks_")
if(left_over)
  message(FATAL_ERROR "cmake/Packaging.cmake: ${left_over}: no such program in ${TAVRIX_PROGRAM_CATALOGUE}")
endif()
# A build without the station (TAVRIX_BUILD_STATION=OFF) packages the
# programs alone.
set(TAVRIX_LINTIAN_STATION_OVERRIDES "")
if(TARGET acceptance-station)
  list(APPEND description
    "  acceptance-station: runs a unit's test plan (several of the programs above)"
    "    and keeps the record of each run in SQLite. Example configuration in"
    "    /usr/share/doc/acceptance-station/examples/station.toml.")
  string(APPEND TAVRIX_LINTIAN_STATION_OVERRIDES
    "# The station's commands and options are listed by acceptance-station --help\n"
    "# and by each command's --help; doc/station.md documents them.\n"
    "${CPACK_PACKAGE_NAME}: no-manual-page [usr/bin/acceptance-station]\n")
endif()
list(APPEND description
  "  tavrix-trace: runs one of them with a trace of every call into the device"
  "    library (module, operation, register or bit, value, answer).")
if(NOT TAVRIX_ROOT)
  list(APPEND description
    "This build links the stand-in device library, which simulates the"
    "modules: it shows how the programs run, it does not accept hardware.")
endif()
list(JOIN description "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION)

# The stand-in goes into a private folder of the package, found through the
# programs' run path: neither its headers nor its development link, nor a
# library in the public folders where a package of the maker's library would
# put its own. Under lib/<triplet>/ so that cpack adds no ldconfig call.
set(private_libdir lib/${CMAKE_LIBRARY_ARCHITECTURE}/${CPACK_PACKAGE_NAME})
if(NOT TAVRIX_ROOT)
  install(TARGETS tavrix_sim LIBRARY DESTINATION ${private_libdir} COMPONENT package NAMELINK_SKIP)
  get_property(installed_programs GLOBAL PROPERTY TAVRIX_INSTALLED_PROGRAMS)
  set_target_properties(${installed_programs} PROPERTIES INSTALL_RPATH "$ORIGIN/../${private_libdir}")
endif()

# Both packages carry the call trace library in their private folder (it is
# preloaded by path, never linked) and the operator's wrapper, tavrix-trace.
install(TARGETS tavrix_trace LIBRARY DESTINATION ${private_libdir} COMPONENT package)
tavrix_trace_wrapper(${CMAKE_BINARY_DIR}/installed-wrapper/tavrix-trace ../${private_libdir}/libtavrix_trace.so)
install(PROGRAMS ${CMAKE_BINARY_DIR}/installed-wrapper/tavrix-trace DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT package)

# The acceptance programs of the catalogue have no manual page.
set(TAVRIX_LINTIAN_PROGRAM_OVERRIDES "")
foreach(program IN LISTS TAVRIX_ALL_PROGRAMS)
  string(APPEND TAVRIX_LINTIAN_PROGRAM_OVERRIDES "${CPACK_PACKAGE_NAME}: no-manual-page [usr/bin/${program}]\n")
endforeach()
string(STRIP "${TAVRIX_LINTIAN_PROGRAM_OVERRIDES}" TAVRIX_LINTIAN_PROGRAM_OVERRIDES)

# A build against an installed device library keeps its folder in the
# programs' run path: that library is not in the dynamic linker's folders
# (cmake/DeviceLibrary.cmake). lintian calls that an error; the override says
# why it stays.
set(TAVRIX_LINTIAN_RUNPATH_OVERRIDES "")
if(TAVRIX_ROOT)
  set(runpath_dirs "")
  foreach(lib IN ITEMS TAVRIX_DEVICE_LIBRARY TAVRIX_MODBUS_LIBRARY TAVRIX_CONFIGXX_LIBRARY TAVRIX_WIRINGPI_LIBRARY)
    if(${lib})
      get_filename_component(dir ${${lib}} DIRECTORY)
      list(APPEND runpath_dirs ${dir})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES runpath_dirs)
  list(REMOVE_ITEM runpath_dirs ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
  foreach(dir IN LISTS runpath_dirs)
    string(APPEND TAVRIX_LINTIAN_RUNPATH_OVERRIDES
      "# The device library built against (TAVRIX_ROOT) and its libraries are\n"
      "# found through the run path: they are not in the linker's folders.\n"
      "${CPACK_PACKAGE_NAME}: custom-library-search-path RUNPATH ${dir} [usr/bin/*]\n")
  endforeach()
endif()

# What Debian expects of every package: changelog (this is a native package:
# changelog.gz), copyright, and lintian's overrides, each with its reason.
set(debian_files ${CMAKE_BINARY_DIR}/debian-package)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${debian_files}/changelog @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${debian_files}/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides.in
  ${debian_files}/lintian-overrides/${CPACK_PACKAGE_NAME} @ONLY)
execute_process(COMMAND gzip -9nf ${debian_files}/changelog COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${debian_files}/changelog.gz ${debian_files}/copyright
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME} COMPONENT package)
install(FILES ${debian_files}/lintian-overrides/${CPACK_PACKAGE_NAME}
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT package)

# The panel at boot: acceptance-station.service runs `serve` as the
# package's system user (made by postinst with adduser), its records under
# the unit's StateDirectory=, its configuration the conffile
# /etc/acceptance-station/station.toml (the example configuration, whose
# database is in that folder). Paths as Debian 12's systemd and lintian
# expect them: units in /lib/systemd/system.
if(TARGET acceptance-station)
  # Its Documentation= names the pages below, in the package's own folder.
  set(TAVRIX_SERVICE_UNIT ${debian_files}/acceptance-station.service)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/acceptance-station.service ${TAVRIX_SERVICE_UNIT} @ONLY)
  install(FILES ${TAVRIX_SERVICE_UNIT} DESTINATION /lib/systemd/system COMPONENT package)
  install(FILES ${PROJECT_SOURCE_DIR}/doc/station.md ${PROJECT_SOURCE_DIR}/doc/panel.md ${PROJECT_SOURCE_DIR}/doc/operator.md
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME} COMPONENT package)
  # The symptom catalogue beside it, which it names.
  install(FILES ${PROJECT_SOURCE_DIR}/station/config/station.toml ${PROJECT_SOURCE_DIR}/station/config/symptoms.toml
    DESTINATION /etc/acceptance-station COMPONENT package)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/conffiles ${CMAKE_CURRENT_LIST_DIR}/debian/postinst
    ${CMAKE_CURRENT_LIST_DIR}/debian/prerm ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # postinst's adduser; dpkg-shlibdeps adds the libraries.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
endif()

# Dependencies from dpkg-shlibdeps. In a cross build it reads the target's
# C and C++ runtimes as Debian's packages of that architecture install them
# (multiarch: libc6:armhf etc., installed by scripts/install-deps.sh), whose
# symbols files give the versions the programs need; the cross toolchain's
# copies belong to *-cross packages of the build machine.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
if(CMAKE_CROSSCOMPILING)
  if(NOT TAVRIX_DEB_ARCHITECTURE)
    message(FATAL_ERROR "cross build without TAVRIX_DEB_ARCHITECTURE (set by the toolchain file)")
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TAVRIX_DEB_ARCHITECTURE})
  set(CPACK_TAVRIX_DEB_ARCHITECTURE ${TAVRIX_DEB_ARCHITECTURE})  # CPACK_*: seen by cpack's scripts
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    /lib/${CMAKE_LIBRARY_ARCHITECTURE} /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianCrossShlibs.cmake)
  # Target libraries unpacked from Debian's packages (scripts/target-sysroot.sh)
  get_property(target_sysroot GLOBAL PROPERTY TAVRIX_TARGET_SYSROOT)
  if(target_sysroot)
    list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
      ${target_sysroot}/lib/${TAVRIX_CROSS_TRIPLE} ${target_sysroot}/usr/lib/${TAVRIX_CROSS_TRIPLE})
    set(CPACK_TAVRIX_TARGET_SYSROOT ${target_sysroot})
  endif()
endif()

include(CPack)
