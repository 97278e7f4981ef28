// Runs a built program as a child process, the way an operator does, and
// collects its exit status, its output and googletest's JSON report.
#ifndef TESTS_SUPPORT_PROGRAM_RUN_H
#define TESTS_SUPPORT_PROGRAM_RUN_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "files.h"

namespace testsupport {

using ProgramRun = ChildRun;

// The child gets the caller's environment without any setting of the
// simulator or of a call trace (TAVRIX_SIM_*, TAVRIX_TRACE*), so that the
// shell that runs the tests cannot bend them; set_env gives it the ones the
// test needs.
struct RunOptions {
    std::vector<std::string> args;
    std::map<std::string, std::string> set_env;  // added or replaced
    // false: start `program` itself, e.g. a wrapper script that is handed
    // emulator_prefix() and the program as its own arguments.
    bool under_emulator = true;
};

// Options that only pass command-line arguments.
inline RunOptions with_args(std::vector<std::string> args) {
    RunOptions options;
    options.args = std::move(args);
    return options;
}

// Full path of one of the acceptance programs of this build, or the one
// given for it to set_program_path.
std::string program_path(const std::string& name);

// Runs another build of a program instead of this build's (a changed copy,
// to see that the tests notice the change).
void set_program_path(const std::string& name, const std::string& path);

// Where tests that compare with checked-in expectations also write what
// they saw; empty (the default): nowhere.
void set_golden_output_dir(const std::string& dir);
const std::string& golden_output_dir();

// The build's emulator command (empty when programs run natively).
std::vector<std::string> emulator_prefix();

// Runs `program` (under the build's emulator, if it has one and the options
// ask for it) and waits.
ProgramRun run_program(const std::string& program, const RunOptions& options = {});

struct TestResult {
    std::string name;  // Suite.Test
    bool ran = false;
    bool passed = false;
    std::vector<std::string> failures;  // googletest's failure messages
};

struct ReportedRun {
    ProgramRun process;
    std::vector<TestResult> tests;  // in run order
    const TestResult* find(const std::string& name) const;
    std::vector<std::string> failed_names() const;
};

// Runs a googletest program with --gtest_output=json and reads the report.
ReportedRun run_with_report(const std::string& program, RunOptions options = {});

// Test cases in the order googletest's console report starts them.
std::vector<std::string> run_order(const std::string& console);

}  // namespace testsupport

#endif
