# TAVRIX_SANITIZE=ON: every target of the build (library, programs, tests)
# with AddressSanitizer and UndefinedBehaviorSanitizer. Any finding ends the
# process with an error, so a test that sees it fails. The programs that tests
# start as child processes carry the runtime themselves.
# TAVRIX_SANITIZE_THREAD=ON: the same with ThreadSanitizer, for the station's
# threads (the panel's server, its run and sync threads, the stop signal).
option(TAVRIX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TAVRIX_SANITIZE_THREAD "Build with ThreadSanitizer" OFF)

if(TAVRIX_SANITIZE AND TAVRIX_SANITIZE_THREAD)
  message(FATAL_ERROR "TAVRIX_SANITIZE and TAVRIX_SANITIZE_THREAD exclude each other: one build each")
endif()

if(TAVRIX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TAVRIX_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# GCC 12 under the sanitizers takes members of std::regex's own states for
# uninitialised (a false positive inside libstdc++), which -Werror would stop
# wherever a source uses <regex>.
if((TAVRIX_SANITIZE OR TAVRIX_SANITIZE_THREAD) AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-maybe-uninitialized)
endif()

# Either sanitizer: no package or drop-in build from it, no valgrind on it.
if(TAVRIX_SANITIZE OR TAVRIX_SANITIZE_THREAD)
  set(TAVRIX_SANITIZED ON)
else()
  set(TAVRIX_SANITIZED OFF)
endif()
