# Run by cpack before it builds the package of a cross build. The cross
# toolchain's libraries belong to Debian's *-<arch>-cross packages, whose
# dependency information names those build-machine packages (one through a
# symbols file, which dpkg-shlibdeps would prefer). debian/shlibs.local, read
# first, names the target's own packages instead: libc6 for libc.so.6 etc.
set(shlibs "")
file(GLOB cross_shlibs /var/lib/dpkg/info/*-${CPACK_TAVRIX_DEB_ARCHITECTURE}-cross.shlibs)
foreach(file IN LISTS cross_shlibs)
  file(STRINGS ${file} lines REGEX "^[^#]")
  foreach(line IN LISTS lines)
    string(REPLACE ":${CPACK_TAVRIX_DEB_ARCHITECTURE}" "" line "${line}")
    string(REGEX REPLACE "-${CPACK_TAVRIX_DEB_ARCHITECTURE}-cross" "" line "${line}")
    string(APPEND shlibs "${line}\n")
  endforeach()
endforeach()
# Libraries unpacked from the target's own packages into a sysroot of the
# build (scripts/target-sysroot.sh): their shlibs files already name them.
if(CPACK_TAVRIX_TARGET_SYSROOT)
  file(GLOB sysroot_shlibs ${CPACK_TAVRIX_TARGET_SYSROOT}/control/*/shlibs)
  foreach(file IN LISTS sysroot_shlibs)
    file(STRINGS ${file} lines REGEX "^[^#]")
    foreach(line IN LISTS lines)
      string(APPEND shlibs "${line}\n")
    endforeach()
  endforeach()
endif()
file(WRITE ${CPACK_TEMPORARY_DIRECTORY}/debian/shlibs.local "${shlibs}")
