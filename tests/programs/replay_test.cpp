// A recorded run replayed on the stand-in (TAVRIX_SIM_REPLAY): a run that
// makes other calls than the recording diverges with one line and its own
// exit status; a recording that cannot be used stops the program before
// any test case, as a bad scenario does.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fault_run.h"
#include "tavrix_sim/settings.h"
#include "tavrix_trace/trace_settings.h"
#include "trace_library_run.h"

namespace {

using namespace testsupport;

// Register 1 in mode 1 accepts 10001, returns 0 and stores the value as written, which makes
// aio_acceptance end with status 1. Using a failing run shows that a replay repeats the answers of
// a faulty module too. The line break inside the raw string falls between JSON members, where it
// is plain whitespace.
const std::string kVoltageFault = R"({"faults":[{"module":"aio","op":"set_OutputRegister","register":1,
  "value":10001,"mode":1,"return":0,"store":"written"}]})";

// The trace of a failing aio_acceptance run.
const FaultRun& aio_recording() {
    // The static local makes the program run once, on first use, and every later caller gets the
    // same result. Callers that need a changed trace must edit a copy.
    static const FaultRun run = run_with_scenario("aio_acceptance", kVoltageFault);
    return run;
}

// Swaps the first line equal to `from` and reports its position, counted from 1. It throws when no
// line matches, so an outdated literal fails the test instead of replaying an unchanged recording.
// Each output line ends in a newline, even if the last input line had none.
std::string replace_line(const std::string& text, const std::string& from, const std::string& to, int* line_number) {
    std::istringstream lines(text);
    std::string out;
    int number = 0;
    bool done = false;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        // The whole line must match, without its newline. Once `done` is set, later identical
        // lines stay as they are, so the reported number belongs to the only changed line.
        if (!done && line == from) {
            line = to;
            *line_number = number;
            done = true;
        }
        out += line + "\n";
    }
    if (!done) throw std::runtime_error("no line " + from);
    return out;
}

// One function returns the recording and fills in the expected message, because the message can
// depend on the trace: on the number of the edited line, or on the call that follows the cut.
struct DivergenceCase {
    std::string name;
    std::string program;
    // These go to the replaying program only; the recording is made without them.
    std::vector<std::string> args;
    // The recording to replay, from the aio run's trace, and the line the
    // divergence must print after "tavrix_sim: replay ", where FILE stands
    // for the recording's path and a closing "*" for any text.
    std::function<std::string(const std::string& trace, std::string* expected)> recording;
};

// googletest finds this overload by argument-dependent lookup and prints the row's name on
// failure, where it would otherwise dump the bytes of the struct.
void PrintTo(const DivergenceCase& c, std::ostream* out) { *out << c.name; }

const std::vector<DivergenceCase> kDivergences = {
    {"aio_trace_under_relay_acceptance", "relay_acceptance", {},
     [](const std::string& trace, std::string* expected) {
         *expected = "FILE line 1: recorded aio#0 construct, called relay#0 construct bus=3";
         return trace;
     }},
    {"trace_cut_in_the_middle", "aio_acceptance", {},
     [](const std::string& trace, std::string* expected) {
         std::istringstream in(trace);
         std::string cut;
         int kept = 0;
         for (std::string line; kept < 300 && std::getline(in, line); ++kept) cut += line + "\n";
         std::getline(in, *expected);  // the first call past the end
         *expected = "FILE: called " + expected->substr(std::string("[tavrix_sim] ").size());
         // Prefix and answer are both cut off: "[tavrix_sim] aio#0 init -> 0" would become "FILE:
         // called aio#0 init". The message shows no answer because the recording holds none for
         // this call. The trace must have at least 301 lines for this row to work.
         expected->erase(expected->find(" -> "));
         *expected += " past the end of the recording (line 300 was its last)";
         return cut;
     }},
    {"one_value_changed", "aio_acceptance", {},
     [](const std::string& trace, std::string* expected) {
         int line = 0;
         // Only the recording says 501; the program still writes 500, so the message gives 501 as
         // recorded and 500 as called. The line number is taken from the edit, so it stays right
         // if earlier calls are added.
         std::string changed = replace_line(trace, "[tavrix_sim] aio#0 set_OutputRegister reg=1 value=500 -> 0",
                                                  "[tavrix_sim] aio#0 set_OutputRegister reg=1 value=501 -> 0", &line);
         *expected = "FILE line " + std::to_string(line) +
                     ": recorded aio#0 set_OutputRegister reg=1 value=501, called aio#0 set_OutputRegister reg=1 value=500";
         return changed;
     }},
    // Seed 2 runs the connection test case first, then a test case of
    // mA_OUT_4_20 (mode 5 on all channels: 0x5555) where the recording has
    // Read_Input_Coil (mode 8: 0x8888).
    {"gtest_shuffle", "aio_acceptance", {"--gtest_shuffle", "--gtest_random_seed=2"},
     [](const std::string& trace, std::string* expected) {
         *expected = "FILE line 4: recorded aio#0 set_OutputRegister reg=0 value=0x8888, called aio#0 "
                     "set_OutputRegister reg=0 value=0x5555";
         return trace;
     }},
};

class Divergence : public testing::TestWithParam<DivergenceCase> {};

TEST_P(Divergence, OneLineNamingTheTraceLineAndBothCalls) {
    const DivergenceCase& c = GetParam();
    const FaultRun& recorded = aio_recording();
    // The rows build on the failing run, so a recording that ended otherwise stops the test here.
    ASSERT_EQ(recorded.report.process.exit_status, 1);
    std::string expected;
    // This call also fills `expected`, so it has to come before the message is put together below.
    const std::string recording = c.recording(recorded.trace_text, &expected);

    TempDir dir;
    const std::string path = dir.file("recorded.trace");
    write_file(path, recording);
    RunOptions options;
    options.args = c.args;
    options.set_env[tavrix_sim::kReplaySetting] = path;
    const ProgramRun run = run_program(program_path(c.program), options);
    EXPECT_EQ(run.exit_status, tavrix_sim::kReplayDivergenceExit);
    // This must be fatal: for empty text, find gives npos and size() - 1 wraps round to the same
    // value, so the next check would pass.
    ASSERT_FALSE(run.err.empty());
    // The first newline being the last character proves that there is exactly one line.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "not one line: " << run.err;
    // The real path is known only now, so it takes the place of the four characters FILE. Every
    // row's message must contain that word, since replace throws when given npos.
    std::string line = "tavrix_sim: replay " + expected.replace(expected.find("FILE"), 4, path);
    if (line.back() == '*') {
        line.pop_back();
        EXPECT_EQ(run.err.rfind(line, 0), 0U) << run.err << "expected:\n" << line;
    } else {
        EXPECT_EQ(run.err, line + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Divergence, testing::ValuesIn(kDivergences),
                         [](const testing::TestParamInfo<DivergenceCase>& info) { return info.param.name; });

// A trace the trace library wrote replays as one the stand-in wrote.
TEST(Replay, RecordingOfTheTraceLibraryRepeatsTheRun) {
    TempDir dir;
    write_file(dir.file("scenario.json"), kVoltageFault);
    RunOptions options;
    options.set_env[tavrix_sim::kScenarioSetting] = dir.file("scenario.json");
    options.set_env[tavrix_trace::kTraceSetting] = dir.file("library.trace");
    const ProgramRun recorded = run_with_trace_library(program_path("aio_acceptance"), options);
    ASSERT_EQ(recorded.exit_status, 1);

    // Fresh options keep the scenario out of the second run. Replay and scenario together are
    // refused, and without the scenario the failure can only come from the recorded answers.
    RunOptions replay;
    replay.set_env[tavrix_sim::kReplaySetting] = dir.file("library.trace");
    const ProgramRun replayed = run_program(program_path("aio_acceptance"), replay);
    EXPECT_EQ(replayed.exit_status, 1) << replayed.err;
    EXPECT_EQ(without_timings(replayed.out), without_timings(recorded.out));
}

// The mode word in decimal, as a trace written before it was shown in hex
// holds it.
TEST(Replay, TakesDecimalModeWords) {
    const std::string trace = aio_recording().trace_text;
    TempDir dir;
    std::string decimal = trace;
    // 0x1111 is 4096 + 256 + 16 + 1 = 4369. The search text is 19 characters long, and its closing
    // space keeps a longer number from matching. `at` needs no step forward, because the replaced
    // text no longer matches and the next search moves past it.
    for (std::size_t at = 0; (at = decimal.find("reg=0 value=0x1111 ", at)) != std::string::npos;) {
        decimal.replace(at, 19, "reg=0 value=4369 ");
    }
    write_file(dir.file("decimal.trace"), decimal);
    // If nothing had been replaced, the run below would only repeat the hex recording and prove
    // nothing about decimal words.
    ASSERT_NE(read_file(dir.file("decimal.trace")), trace);
    RunOptions options;
    options.set_env[tavrix_sim::kReplaySetting] = dir.file("decimal.trace");
    const ProgramRun run = run_program(program_path("aio_acceptance"), options);
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_EQ(without_timings(run.out), without_timings(aio_recording().report.process.out));
}

enum class Source { Text, Missing, Directory, DeviceNode, Fifo };

// `text` is written only for Source::Text, and `message` is not used when `with_scenario` is set,
// because that error line names the two settings and no path.
struct BadReplay {
    std::string name;
    Source source;
    std::string text;
    std::string message;  // what the line says after "replay <path>"
    bool with_scenario = false;
};

void PrintTo(const BadReplay& c, std::ostream* out) { *out << c.name; }

const std::string kGoodLine = "[tavrix_sim] aio#0 construct -> 0\n";

// The oversized row is one byte over the limit: the good line has 34 bytes, and 1048576 - 34 + 1 =
// 1048543 newlines follow it, giving 1048577.
const std::vector<BadReplay> kBadReplays = {
    {"missing_file", Source::Missing, "", ": cannot read: No such file or directory"},
    {"directory", Source::Directory, "", ": cannot read: a directory, not a regular file"},
    {"device_node", Source::DeviceNode, "", ": cannot read: a character device, not a regular file"},
    {"fifo", Source::Fifo, "", ": cannot read: a FIFO, not a regular file"},
    {"over_1_MiB", Source::Text, std::string(std::size_t{1024} * 1024 - kGoodLine.size() + 1, '\n').insert(0, kGoodLine),
     ": cannot read: too large: 1048577 bytes (at most 1048576)"},
    {"malformed_line", Source::Text, kGoodLine + "[tavrix_sim] aio#0 init ->\n", ": line 2: no return code"},
    {"report_line", Source::Text, kGoodLine + "[ RUN      ] Connection_Test.Legal_Modul0\n",
     ": line 2: not a trace line (it must start with \"[tavrix_sim] \")"},
    {"with_a_scenario", Source::Text, kGoodLine, "", true},
};

class BadReplayFile : public testing::TestWithParam<BadReplay> {};

TEST_P(BadReplayFile, StopsWithOneLineBeforeAnyTestCase) {
    const BadReplay& c = GetParam();
    for (const Program& program : programs()) {
        SCOPED_TRACE(program.name);
        // A new directory for each program keeps one program's trace from being read as the next
        // one's, and mkfifo would fail on a path that already exists.
        TempDir dir;
        std::string path = dir.file("recorded.trace");
        // Source::Missing matches none of these branches, so nothing exists at the path.
        if (c.source == Source::Text) write_file(path, c.text);
        if (c.source == Source::Directory) path = dir.path();
        if (c.source == Source::DeviceNode) path = "/dev/null";
        if (c.source == Source::Fifo) {
            // Nothing ever writes to this FIFO, so a program that opened it for reading in the
            // ordinary way would wait for a writer and hang the test.
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        }
        RunOptions options;
        options.set_env[tavrix_sim::kReplaySetting] = path;
        options.set_env[tavrix_sim::kTraceSetting] = dir.file("trace");
        if (c.with_scenario) {
            // An empty scenario is valid by itself, so only its combination with the replay can be
            // refused.
            write_file(dir.file("scenario.json"), "{}");
            options.set_env[tavrix_sim::kScenarioSetting] = dir.file("scenario.json");
        }
        const ProgramRun run = run_program(program_path(program.name), options);
        EXPECT_EQ(run.exit_status, tavrix_sim::kBadSettingExit);
        EXPECT_EQ(run.out, "") << "a test case ran";
        const std::string line = c.with_scenario
                                     ? "tavrix_sim: TAVRIX_SIM_REPLAY and TAVRIX_SIM_SCENARIO cannot be used "
                                       "together: the recording answers every call\n"
                                     : "tavrix_sim: replay " + path + c.message + "\n";
        EXPECT_EQ(run.err, line);
        // Construction is traced as well, so an empty trace means that not even a module's
        // constructor was reached.
        EXPECT_EQ(read_file(dir.file("trace")), "") << "a call reached a module";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BadReplayFile, testing::ValuesIn(kBadReplays),
                         [](const testing::TestParamInfo<BadReplay>& info) { return info.param.name; });

}  // namespace
