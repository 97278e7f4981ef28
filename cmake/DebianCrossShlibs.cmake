# Run by cpack before it builds the package of a cross build. dpkg-shlibdeps
# takes the target's dependencies from the symbols files of Debian's own
# packages of the target architecture (libc6:armhf, ...); without them it
# would fall back to the cross toolchain's packages and name build-machine
# packages, or versions the programs do not need. Stop with one line then.
foreach(package IN ITEMS libc6 libgcc-s1 libstdc++6)
  set(symbols /var/lib/dpkg/info/${package}:${CPACK_TAVRIX_DEB_ARCHITECTURE}.symbols)
  if(NOT EXISTS ${symbols})
    message(FATAL_ERROR "no ${symbols}: install ${package}:${CPACK_TAVRIX_DEB_ARCHITECTURE} "
      "(bash scripts/install-deps.sh ${package}:${CPACK_TAVRIX_DEB_ARCHITECTURE})")
  endif()
endforeach()
set(shlibs "")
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
