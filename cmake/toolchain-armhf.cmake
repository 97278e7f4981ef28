# Cross build for the target board: 32-bit ARM, hard-float, Linux, with
# Debian's cross toolchain (g++-arm-linux-gnueabihf). Built programs and test
# binaries run on the build machine under qemu-user (qemu-arm).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(TAVRIX_CROSS_TRIPLE arm-linux-gnueabihf)
set(TAVRIX_CROSS_SYSROOT /usr/${TAVRIX_CROSS_TRIPLE})
set(TAVRIX_DEB_ARCHITECTURE armhf)  # of the Debian package (cmake/Packaging.cmake)

set(CMAKE_C_COMPILER ${TAVRIX_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TAVRIX_CROSS_TRIPLE}-g++)

# qemu-arm takes the target's loader and C and C++ runtime from Debian's
# armhf packages installed beside the machine's own (multiarch: libc6:armhf,
# libgcc-s1:armhf, libstdc++6:armhf), in which threads run under the
# emulator; with the cross toolchain's own copy a program crashes at its
# first thread, so that copy is only the fallback.
find_program(TAVRIX_QEMU_ARM qemu-arm)
if(TAVRIX_QEMU_ARM AND EXISTS /lib/ld-linux-armhf.so.3)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVRIX_QEMU_ARM} -L /)
elseif(TAVRIX_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVRIX_QEMU_ARM} -L ${TAVRIX_CROSS_SYSROOT})
endif()

# Target libraries come from the cross sysroot only. Headers and package
# files may also come from the build machine: Debian's cross compiler itself
# searches /usr/include, and header-only packages (nlohmann-json) keep their
# CMake files in the architecture-independent /usr/share. Host libraries are
# never picked up: their package files sit under /usr/lib/<host triplet>,
# which this architecture does not search.
set(CMAKE_FIND_ROOT_PATH ${TAVRIX_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
