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
