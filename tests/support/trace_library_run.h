// Starts a built program with the call trace library (libtavrix_trace.so)
// preloaded in front of its device library.
#ifndef TESTS_SUPPORT_TRACE_LIBRARY_RUN_H
#define TESTS_SUPPORT_TRACE_LIBRARY_RUN_H

#include <string>

#include "program_run.h"

namespace testsupport {

// The trace library and its wrapper script of this build.
std::string trace_library_path();
std::string trace_wrapper_path();

// Runs `program` with the trace library preloaded: through LD_PRELOAD, or
// under the build's emulator through its -E option (in the emulator's own
// environment it would be loaded into the emulator).
ProgramRun run_with_trace_library(const std::string& program, RunOptions options = {});

// Lets a program built with AddressSanitizer start with a library preloaded
// in front of the sanitizer's runtime (which otherwise refuses to run),
// keeping the sanitizer settings the caller has.
void allow_preload_before_sanitizer(RunOptions& options);

}  // namespace testsupport

#endif
