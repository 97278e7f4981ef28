// Where the call trace goes: a trace that could not be written whole ends
// the program with its own status, and a path that names standard output
// or error writes between the report's lines instead of over them.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "fault_run.h"
#include "tavrix_sim/settings.h"

namespace {

using namespace testsupport;
using tavrix_sim::kTraceSetting;
using tavrix_sim::kTraceWriteExit;

void expect_whole_report(const ReportedRun& run, const Program& program, bool passed) {
    ASSERT_EQ(run.tests.size(), program.tests.size()) << run.process.out << run.process.err;
    for (const auto& t : run.tests) EXPECT_EQ(t.passed, passed) << t.name;
    const std::string summary = passed ? "[  PASSED  ] " + std::to_string(program.tests.size()) + " test"
                                       : " FAILED TEST";
    EXPECT_NE(run.process.out.find(summary), std::string::npos) << run.process.out;
}

// The last line of standard error, without its newline.
std::string last_line(const std::string& text) {
    if (text.empty() || text.back() != '\n') return text;
    const auto start = text.rfind('\n', text.size() - 2);
    return text.substr(start == std::string::npos ? 0 : start + 1, text.size() - (start + 2));
}

class TraceOnAFullDevice : public testing::TestWithParam<Program> {};

// The report is as it would be; only the status and one line say the trace is cut.
TEST_P(TraceOnAFullDevice, EndsWithItsOwnStatusAndOneLine) {
    RunOptions options;
    options.set_env[kTraceSetting] = "/dev/full";
    const ReportedRun run = run_with_report(program_path(GetParam().name), options);
    EXPECT_EQ(run.process.exit_status, kTraceWriteExit);
    EXPECT_EQ(run.process.err, "tavrix_sim: trace /dev/full: not written whole: No space left on device\n");
    expect_whole_report(run, GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(Programs, TraceOnAFullDevice, testing::ValuesIn(programs()),
                         [](const testing::TestParamInfo<Program>& info) { return info.param.name; });

// The status says the trace is cut also when test cases failed; the report
// says which.
TEST(TraceOnAFullDevice, ReplacesTheStatusOfAFailedRun) {
    TempDir dir;
    write_file(dir.file("s.json"), R"({"module_faults":{"pwm":{"connection_test":1}}})");
    RunOptions options;
    options.set_env[kTraceSetting] = "/dev/full";
    options.set_env[tavrix_sim::kScenarioSetting] = dir.file("s.json");
    const ReportedRun run = run_with_report(program_path("pwm_acceptance"), options);
    EXPECT_EQ(run.process.exit_status, kTraceWriteExit);
    EXPECT_EQ(last_line(run.process.err), "tavrix_sim: trace /dev/full: not written whole: No space left on device");
    expect_whole_report(run, program("pwm_acceptance"), false);
}

// A real full file system: a 16 KiB tmpfs in a private mount namespace,
// smaller than the trace of aio_acceptance.
TEST(TraceOnAFullFileSystem, EndsWithItsOwnStatusAndOneLine) {
    const std::string unshare = "/usr/bin/unshare";
    if (::access(unshare.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << unshare << " (util-linux) here";
    TempDir dir;
    const std::string mount_dir = dir.file("small");
    const std::string mount = "mkdir -p \"$0\" && mount -t tmpfs -o size=16k tavrix-small \"$0\"";
    RunOptions probe;
    probe.under_emulator = false;
    probe.args = {"-m", "sh", "-c", mount, mount_dir};
    const ProgramRun can = run_program(unshare, probe);
    if (can.exit_status != 0) {
        GTEST_SKIP() << "no tmpfs in a private mount namespace here (needs root): " << can.err;
    }
    RunOptions options;
    options.under_emulator = false;
    options.args = {"-m", "sh", "-c", mount + " && exec \"$@\"", mount_dir};
    for (const auto& word : emulator_prefix()) options.args.push_back(word);
    options.args.push_back(program_path("aio_acceptance"));
    options.set_env[kTraceSetting] = mount_dir + "/trace";
    const ReportedRun run = run_with_report(unshare, options);
    EXPECT_EQ(run.process.exit_status, kTraceWriteExit);
    EXPECT_EQ(run.process.err,
              "tavrix_sim: trace " + mount_dir + "/trace: not written whole: No space left on device\n");
    expect_whole_report(run, program("aio_acceptance"), true);
}

struct StreamPath {
    std::string path;
    bool is_stdout;
};

void PrintTo(const StreamPath& p, std::ostream* out) { *out << p.path; }

class TraceOnAStandardStream : public testing::TestWithParam<StreamPath> {};

// The report goes to a file (opened without O_APPEND); the trace, given as
// the path of that stream, must come between its lines, not over them.
TEST_P(TraceOnAStandardStream, WritesBetweenTheReportsLines) {
    const Program& aio = program("aio_acceptance");
    RunOptions options;
    options.set_env[kTraceSetting] = GetParam().path;
    const ReportedRun run = run_with_report(program_path(aio.name), options);
    EXPECT_EQ(run.process.exit_status, 0) << run.process.err;
    expect_whole_report(run, aio, true);
    const std::string& traced = GetParam().is_stdout ? run.process.out : run.process.err;
    const std::string& other = GetParam().is_stdout ? run.process.err : run.process.out;
    EXPECT_EQ(other.find("[tavrix_sim]"), std::string::npos) << other;
    EXPECT_EQ(traced.rfind("[tavrix_sim] aio#0 construct -> 0\n", 0), 0U) << traced.substr(0, 200);
    EXPECT_NE(traced.find("[tavrix_sim] aio#0 destroy -> 0\n"), std::string::npos);
    if (GetParam().is_stdout) {
        // In step with the report, each test case's calls after its RUN line.
        const auto run_line = traced.find("[ RUN      ] Connection_Test.Legal_Modul0\n");
        const auto connection = traced.find("[tavrix_sim] aio#0 ConnectionTest -> 0\n");
        const auto ok_line = traced.find("[       OK ] Connection_Test.Legal_Modul0");
        ASSERT_NE(run_line, std::string::npos) << traced;
        EXPECT_LT(run_line, connection);
        EXPECT_LT(connection, ok_line);
        EXPECT_NE(traced.find("[==========] Running " + std::to_string(aio.tests.size()) + " tests"),
                  std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, TraceOnAStandardStream,
                         testing::Values(StreamPath{"/dev/stdout", true}, StreamPath{"/proc/self/fd/1", true},
                                         StreamPath{"/dev/fd/1", true}, StreamPath{"/dev/stderr", false},
                                         StreamPath{"/proc/self/fd/2", false}),
                         [](const testing::TestParamInfo<StreamPath>& info) {
                             std::string name;
                             for (const char c : info.param.path) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

}  // namespace
