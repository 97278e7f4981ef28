// The call trace library preloaded in front of the device library (here the
// stand-in, which writes its own trace of the same calls): the two traces
// agree call for call, the program's report is unchanged, and the library's
// one setting is handled like the stand-in's.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "fault_run.h"
#include "tavrix_sim/settings.h"
#include "tavrix_trace/trace_settings.h"
#include "trace_library_run.h"

namespace {

using namespace testsupport;

// Drops the newlines and keeps blank lines. A last line without a newline still counts, and empty
// text gives an empty vector, so callers check before they use front() or back().
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Whether the trace library's line says the same call and answer as the
// stand-in's. The trace library knows no scenario (no fault= mark), and it
// cannot see whether the device library wrote a register read's buffer when
// its value stayed the same: where the stand-in left it untouched, it says
// what the buffer holds.
bool same_call(std::string standin, const std::string& traced) {
    // The mark is the last thing on a line, so everything from it to the end goes. `standin` is a
    // copy for this reason.
    const auto fault = standin.find(" fault=");
    if (fault != std::string::npos) standin.erase(fault);
    if (standin == traced) return true;
    const std::string untouched = " untouched";
    // Only register reads get the allowance for an untouched buffer; bit reads and all other calls
    // must match exactly.
    const bool register_read = standin.find(" get_InputRegister reg=") != std::string::npos ||
                               standin.find(" get_OutputRegister reg=") != std::string::npos;
    // The length is tested first, since the subtraction would wrap round for a line shorter than "
    // untouched".
    if (!register_read || standin.size() < untouched.size() ||
        standin.compare(standin.size() - untouched.size(), untouched.size(), untouched) != 0) {
        return false;
    }
    const std::string stored = standin.substr(0, standin.size() - untouched.size()) + " stored=";
    return traced.rfind(stored, 0) == 0 && traced.size() > stored.size() &&
           traced.find_first_not_of("0123456789", stored.size()) == std::string::npos;
}

struct SeamCase {
    std::string name;
    std::string scenario;  // file in tests/scenarios
};

void PrintTo(const SeamCase& c, std::ostream* out) { *out << c.name; }

class Seam : public testing::TestWithParam<SeamCase> {};

TEST_P(Seam, BothTracesAgreeCallForCallAndTheReportIsUnchanged) {
    const std::string scenario = std::string(TAVRIX_SCENARIOS_DIR) + "/" + GetParam().scenario;
    // Each scenario also runs under the programs whose modules it does not touch, so the
    // comparison covers their traces and warnings too.
    for (const Program& program : programs()) {
        SCOPED_TRACE(program.name);
        TempDir dir;
        RunOptions options;
        options.set_env[tavrix_sim::kScenarioSetting] = scenario;
        // The reference run must come before the trace settings are added, because both runs share
        // the same options object.
        const ProgramRun plain = run_program(program_path(program.name), options);

        // Both tracers are on in one run and write to separate files, so they describe the very
        // same calls.
        options.set_env[tavrix_sim::kTraceSetting] = dir.file("standin.trace");
        options.set_env[tavrix_trace::kTraceSetting] = dir.file("library.trace");
        const ProgramRun traced = run_with_trace_library(program_path(program.name), options);
        EXPECT_EQ(traced.exit_status, plain.exit_status) << traced.err;
        EXPECT_EQ(without_timings(traced.out), without_timings(plain.out));
        EXPECT_EQ(traced.err, plain.err);

        const auto standin = lines_of(read_file(dir.file("standin.trace")));
        const auto library = lines_of(read_file(dir.file("library.trace")));
        ASSERT_FALSE(library.empty());
        EXPECT_EQ(library.front(), standin.front());  // the constructor, before main
        ASSERT_EQ(library.size(), standin.size()) << "stand-in:\n"
                                                   << joined_lines(standin) << "trace library:\n"
                                                   << joined_lines(library);
        for (std::size_t i = 0; i < library.size(); ++i) {
            EXPECT_TRUE(same_call(standin[i], library[i]))
                << "line " << i + 1 << ":\n  stand-in:      " << standin[i] << "\n  trace library: " << library[i];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Seam,
                         testing::Values(SeamCase{"good_module", "good_module.json"},
                                         SeamCase{"modules_not_answering", "modules_not_answering.json"},
                                         SeamCase{"aio_voltage_output_takes_10001", "aio_voltage_output_takes_10001.json"},
                                         SeamCase{"aio_refused_read_untouched", "aio_refused_read_untouched.json"},
                                         SeamCase{"aio_current_output_clipped", "aio_current_output_clipped.json"},
                                         SeamCase{"relay_coil_5_refused", "relay_coil_5_refused.json"},
                                         SeamCase{"relay_config_keeps_all_bits", "relay_config_keeps_all_bits.json"}),
                         [](const testing::TestParamInfo<SeamCase>& info) { return info.param.name; });

// Checks the comparison itself: a same_call that accepted too much would let the Seam tests pass
// on traces that differ.
TEST(SeamComparison, TellsCallsApart) {
    const std::string line = "[tavrix_sim] aio#0 get_OutputRegister reg=1 -> 1";
    // Two pairs that must agree: one differs only in the fault mark, the other also in how an
    // untouched buffer is told.
    EXPECT_TRUE(same_call(line + " stored=5 fault=faults[0]", line + " stored=5"));
    EXPECT_TRUE(same_call(line + " untouched fault=faults[0]", line + " stored=0"));
    // Two given values must be equal. The two checks after this one show that an untouched buffer
    // excuses neither another register (2 for 1) nor another return code (0 for 1).
    EXPECT_FALSE(same_call(line + " stored=5", line + " stored=6"));
    EXPECT_FALSE(same_call(line + " untouched", "[tavrix_sim] aio#0 get_OutputRegister reg=2 -> 1 stored=0"));
    EXPECT_FALSE(same_call(line + " untouched", "[tavrix_sim] aio#0 get_OutputRegister reg=1 -> 0 stored=0"));
    // The same difference on a bit read is a real one, since the allowance covers register reads
    // only.
    EXPECT_FALSE(same_call("[tavrix_sim] aio#0 get_InputBit bit=1 -> 1 untouched",
                           "[tavrix_sim] aio#0 get_InputBit bit=1 -> 1 stored=0"));
}

// Without its setting the library only forwards: no line anywhere.
TEST(TraceLibrary, WithoutSettingForwardsAndWritesNothing) {
    for (const Program& program : programs()) {
        SCOPED_TRACE(program.name);
        const ProgramRun plain = run_program(program_path(program.name));
        const ProgramRun traced = run_with_trace_library(program_path(program.name));
        EXPECT_EQ(traced.exit_status, 0) << traced.out << traced.err;
        EXPECT_EQ(without_timings(traced.out), without_timings(plain.out));
        // Together with the equal standard output above, this rules out trace lines on either
        // stream.
        EXPECT_EQ(traced.err, "");
    }
}

// On standard output the lines fall between the report's, in step with it.
TEST(TraceLibrary, StdoutInterleavesWithTheReport) {
    RunOptions options;
    options.set_env[tavrix_trace::kTraceSetting] = "stdout";
    const ProgramRun run = run_with_trace_library(program_path("temp_acceptance"), options);
    EXPECT_EQ(run.exit_status, 0);
    const auto lines = lines_of(run.out);
    ASSERT_GE(lines.size(), 4U);
    // The module is built before the report starts and destroyed after it ends, so its first and
    // last lines enclose the report.
    EXPECT_EQ(lines.front(), "[tavrix_sim] temperature#0 construct -> 0");
    EXPECT_EQ(lines.back(), "[tavrix_sim] temperature#0 destroy -> 0");
    const auto run_line = static_cast<std::size_t>(
        std::find(lines.begin(), lines.end(), "[ RUN      ] Connection_Test.Modul_1") - lines.begin());
    // When the RUN line is not found, run_line equals lines.size(), so this one check covers both
    // a missing line and too few lines after it.
    ASSERT_LT(run_line + 2, lines.size()) << run.out;
    // The calls must follow the RUN line directly. Trace lines buffered apart from the report
    // would turn up somewhere else.
    EXPECT_EQ(lines[run_line + 1], "[tavrix_sim] temperature#0 ConnectionTest -> 0");
    EXPECT_EQ(lines[run_line + 2], "[tavrix_sim] temperature#0 init -> 0");
}

// A trace that cannot be opened stops every program before the device
// library gets a call (the relay and PWM programs' first is i2c_open).
TEST(TraceLibrary, UnopenableTraceStopsBeforeAnyCall) {
    for (const Program& program : programs()) {
        SCOPED_TRACE(program.name);
        TempDir dir;
        // The parent directory is never created, so opening the trace fails.
        const std::string path = dir.file("no-such-dir/trace");
        RunOptions options;
        options.set_env[tavrix_trace::kTraceSetting] = path;
        options.set_env[tavrix_sim::kTraceSetting] = dir.file("standin.trace");
        const ProgramRun run = run_with_trace_library(program_path(program.name), options);
        EXPECT_EQ(run.exit_status, tavrix_sim::kBadSettingExit);
        EXPECT_EQ(run.out, "");
        // The prefix tells which of the two libraries stopped the program, as they share the exit
        // status.
        EXPECT_EQ(run.err, "tavrix_trace: trace " + path + ": cannot open: No such file or directory\n");
        EXPECT_EQ(read_file(dir.file("standin.trace")), "");
    }
}

// A trace the device (a full disk; here /dev/full) could not take whole:
// the report stays as it was, the status says so.
TEST(TraceLibrary, TraceNotWrittenWholeEndsWithItsOwnStatus) {
    for (const Program& program : programs()) {
        SCOPED_TRACE(program.name);
        RunOptions options;
        // /dev/full opens normally and fails each write for lack of space, so the error appears
        // only once the trace is being written.
        options.set_env[tavrix_trace::kTraceSetting] = "/dev/full";
        const ProgramRun run = run_with_trace_library(program_path(program.name), options);
        EXPECT_EQ(run.exit_status, tavrix_sim::kTraceWriteExit);
        // The count is matched up to "test", which fits both the singular and the plural summary.
        EXPECT_NE(run.out.find("[  PASSED  ] " + std::to_string(program.tests.size()) + " test"),
                  std::string::npos) << run.out;
        EXPECT_EQ(run.err, "tavrix_trace: trace /dev/full: not written whole: No space left on device\n");
    }
}

// Skipping in SetUp keeps the bodies of all tests on this fixture from running.
class Wrapper : public testing::Test {
protected:
    void SetUp() override {
        // A shell script that sets LD_PRELOAD for what it starts: natively only.
        if (!emulator_prefix().empty()) GTEST_SKIP() << "the wrapper cannot hand the library to an emulator";
    }
};

TEST_F(Wrapper, TracesIntoTheFileGivenAndKeepsTheExitStatus) {
    TempDir dir;
    const std::string scenario = std::string(TAVRIX_SCENARIOS_DIR) + "/aio_voltage_output_takes_10001.json";
    RunOptions options;
    options.args = {"-o", dir.file("aio.trace"), program_path("aio_acceptance")};
    options.set_env[tavrix_sim::kScenarioSetting] = scenario;
    // AddressSanitizer normally refuses to start when another library is loaded ahead of its
    // runtime, so the options are adjusted before the run.
    allow_preload_before_sanitizer(options);
    const ProgramRun run = run_program(trace_wrapper_path(), options);
    // The scenario makes a test case fail, so status 1 shows that the wrapper passes on the
    // program's status.
    EXPECT_EQ(run.exit_status, 1) << run.err;
    const auto trace = lines_of(read_file(dir.file("aio.trace")));
    ASSERT_FALSE(trace.empty());
    EXPECT_NE(std::find(trace.begin(), trace.end(),
                        "[tavrix_sim] aio#0 set_OutputRegister reg=1 value=10001 -> 0"),
              trace.end())
        << joined_lines(trace);
}

TEST_F(Wrapper, AddsItsLibraryAfterAnyPreloadedOne) {
    RunOptions options;
    // env prints the environment it was started with, which shows what the wrapper hands on.
    options.args = {"-o", "out.trace", "/usr/bin/env"};
    options.set_env["LD_PRELOAD"] = trace_library_path();
    allow_preload_before_sanitizer(options);  // the library of a sanitizer build in env
    const ProgramRun run = run_program(trace_wrapper_path(), options);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    const auto env = lines_of(run.out);
    // The same library serves as the earlier entry and as the added one, so its path must appear
    // twice, joined by a colon. An entry that was already there is kept.
    EXPECT_NE(std::find(env.begin(), env.end(), "LD_PRELOAD=" + trace_library_path() + ":" + trace_library_path()),
              env.end())
        << run.out;
    EXPECT_NE(std::find(env.begin(), env.end(), "TAVRIX_TRACE=out.trace"), env.end()) << run.out;
}

TEST_F(Wrapper, DefaultsToStandardError) {
    // Without -o, the first argument is taken as the program.
    RunOptions options = with_args({program_path("pwm_acceptance")});
    allow_preload_before_sanitizer(options);
    const ProgramRun run = run_program(trace_wrapper_path(), options);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(lines_of(run.err).front(), "[tavrix_sim] pwm#0 construct bus=3 -> 0") << run.err;
}

TEST_F(Wrapper, BadCommandLineGivesUsage) {
    // In order: no arguments, -o without a file, a file without a program, and an unknown option.
    // All four must give the same usage line and status 2.
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"-o"}, {"-o", "f"}, {"-x", "prog"}}) {
        const ProgramRun run = run_program(trace_wrapper_path(), with_args(args));
        EXPECT_EQ(run.exit_status, 2) << testing::PrintToString(args);
        EXPECT_EQ(run.err, "usage: tavrix-trace [-o FILE] PROGRAM [ARGS...]\n");
    }
}

}  // namespace
