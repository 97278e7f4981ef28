#include "trace_library_run.h"

#include <cstdlib>
#include <utility>
#include <vector>

namespace testsupport {

std::string trace_library_path() { return TAVRIX_TRACE_LIBRARY; }
std::string trace_wrapper_path() { return TAVRIX_TRACE_WRAPPER; }

void allow_preload_before_sanitizer(RunOptions& options) {
    const char* own = std::getenv("ASAN_OPTIONS");
    std::string settings = own && *own ? std::string(own) + ":" : std::string();
    options.set_env["ASAN_OPTIONS"] = settings + "verify_asan_link_order=0";
}

ProgramRun run_with_trace_library(const std::string& program, RunOptions options) {
    allow_preload_before_sanitizer(options);
    const std::string preload = "LD_PRELOAD=" + trace_library_path();
    std::vector<std::string> emulator = emulator_prefix();
    if (emulator.empty()) {
        options.set_env["LD_PRELOAD"] = trace_library_path();
        return run_program(program, options);
    }
    std::vector<std::string> args(emulator.begin() + 1, emulator.end());
    args.push_back("-E");
    args.push_back(preload);
    args.push_back(program);
    args.insert(args.end(), options.args.begin(), options.args.end());
    options.args = std::move(args);
    options.under_emulator = false;
    return run_program(emulator.front(), options);
}

}  // namespace testsupport
