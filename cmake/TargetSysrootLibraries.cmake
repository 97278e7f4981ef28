# Libraries of a cross build's target sysroot (Debian's armhf packages
# unpacked by scripts/target-sysroot.sh) that the libraries a target uses
# load in turn. Under the emulator the loader finds the build tree's
# libraries only through the program's run path, which serves its direct
# dependencies alone: so these are linked directly, and kept though the
# program calls none of them itself.
#   tavrix_link_sysroot_libraries(TARGET name...)   (name: z for libz.so.N)
function(tavrix_link_sysroot_libraries target)
  get_property(sysroot GLOBAL PROPERTY TAVRIX_TARGET_SYSROOT)
  set(libraries)
  foreach(name IN LISTS ARGN)
    file(GLOB candidates ${sysroot}/lib/${TAVRIX_CROSS_TRIPLE}/lib${name}.so.*
                         ${sysroot}/usr/lib/${TAVRIX_CROSS_TRIPLE}/lib${name}.so.*)
    # The soname's file (libgnutls.so.30), not the fully versioned one.
    list(FILTER candidates INCLUDE REGEX "/lib${name}\\.so\\.[0-9]+$")
    if(NOT candidates)
      message(FATAL_ERROR "lib${name} is missing in ${sysroot}: run scripts/target-sysroot.sh again")
    endif()
    list(GET candidates 0 library)
    list(APPEND libraries ${library})
  endforeach()
  # Kept in one item, as CMake merges link items that several targets repeat
  # and would move them out from between the two options; named once more
  # as libraries, for their folders in the build tree's run path.
  list(JOIN libraries "," joined)
  target_link_libraries(${target} PRIVATE "-Wl,--push-state,--no-as-needed,${joined},--pop-state" ${libraries})
endfunction()
