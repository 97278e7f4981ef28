# TAVRIX_SANITIZE=ON: every target of the build (library, programs, tests)
# with AddressSanitizer and UndefinedBehaviorSanitizer. Any finding ends the
# process with an error, so a test that sees it fails. The programs that tests
# start as child processes carry the runtime themselves.
option(TAVRIX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(TAVRIX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

# GCC 12 under the sanitizers takes members of std::regex's own states for
# uninitialised (a false positive inside libstdc++), which -Werror would stop
# wherever a source uses <regex>.
if(TAVRIX_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-maybe-uninitialized)
endif()
