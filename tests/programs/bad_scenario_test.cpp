// Unusable stand-in library settings: the program says which file and what
// is wrong on one line, and ends before any test case runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault_run.h"
#include "tavrix_sim/settings.h"

namespace {

using namespace testsupport;
using tavrix_sim::kBadSettingExit;
using tavrix_sim::kScenarioSetting;
using tavrix_sim::kTraceSetting;

// Where the scenario setting points. None of these may hang the program or
// let it read without end.
enum class Source { Text, Missing, Directory, Fifo, DevZero, Sparse3GiB };

// text is used only with Source::Text; the other kinds make or pick the path without it.
struct BadCase {
    std::string name;
    Source source;
    std::string text;
    std::string message;  // what the line must say after the file name
};

// Some numbers can be worked out: the sparse file has 3 * 2^30 = 3221225472 bytes against a limit
// of 2^20 = 1048576, and the unclosed list is 12 characters long, so its error is at column 13.
// The NUL case passes its length, 2 + 1 + 7 = 10, because a plain literal would end at the NUL and
// leave just {}. The message for null ends in a newline, so nothing may follow it on the line.
const std::vector<BadCase> kBadCases = {
    {"missing_file", Source::Missing, "", ": cannot read: No such file or directory"},
    {"directory", Source::Directory, "", ": cannot read: a directory, not a regular file"},
    {"fifo", Source::Fifo, "", ": cannot read: a FIFO, not a regular file"},
    {"dev_zero", Source::DevZero, "", ": cannot read: a character device, not a regular file"},
    {"sparse_3_GiB", Source::Sparse3GiB, "", ": cannot read: too large: 3221225472 bytes (at most 1048576)"},
    {"duplicate_key", Source::Text, R"({"faults":[{"module":"aio","op":"init","return":1}],"faults":[]})",
     ": duplicate key \"faults\""},
    {"duplicate_key_in_a_fault", Source::Text,
     R"({"faults":[{"module":"aio","op":"get_InputRegister","register":1,"register":2,"return":1}]})",
     ": faults[0]: duplicate key \"register\""},
    {"nul_and_garbage", Source::Text, std::string("{}\0garbage", 10),
     ": not valid JSON: a NUL byte at line 1, column 3"},
    {"null", Source::Text, "null", ": the scenario must be a JSON object, not null\n"},
    {"huge_integer", Source::Text,
     R"({"faults":[{"module":"aio","op":"get_InputRegister","register":99999999999999999999999,"return":0}]})",
     ": faults[0].register: 99999999999999999999999 is out of range of every setting"},
    {"hex_without_digits", Source::Text, R"({"module_faults":{"relay":{"config_mask":"0x"}}})",
     ": module_faults.relay.config_mask: not a hex number: \"0x\" has no digits"},
    {"malformed_json", Source::Text, R"({"faults": [)", ": not valid JSON: parse error at line 1, column 13"},
    {"not_an_object", Source::Text, "[]", ": the scenario must be a JSON object, not array"},
    {"unknown_operation", Source::Text, R"({"faults":[{"module":"aio","op":"set_OutputRegistr","return":0}]})",
     ": faults[0].op: unknown operation string \"set_OutputRegistr\""},
    {"register_out_of_range", Source::Text,
     R"({"faults":[{"module":"aio","op":"get_InputRegister","register":256,"return":0}]})",
     ": faults[0].register: 256 is out of range 0..255"},
    {"code_not_an_integer", Source::Text,
     R"({"faults":[{"module":"aio","op":"get_InputRegister","register":1,"return":"0"}]})",
     ": faults[0].return: a return code must be an integer, not string \"0\""},
    {"code_a_fraction", Source::Text, R"({"module_faults":{"pwm":{"init":1.5}}})",
     ": module_faults.pwm.init: a return code must be an integer, not number 1.5"},
    {"unknown_key", Source::Text,
     R"({"faults":[{"module":"aio","op":"get_InputRegister","registr":1,"return":0}]})",
     ": faults[0]: unknown key \"registr\""},
    // The first fault is sound; the second spoils the whole file.
    {"second_fault_bad", Source::Text,
     R"({"faults":[{"module":"aio","op":"ConnectionTest","return":1},{"module":"aio","op":"init","mode":9}]})",
     ": faults[1].mode: 9 is out of range 0..8"},
};

void PrintTo(const BadCase& c, std::ostream* out) { *out << c.name; }

// line_start ends in a colon and a blank, and each message begins with the same two characters, so
// the two overlap in the real line. That is why they are looked for separately and not joined into
// one string.
void expect_stopped_before_tests(const ProgramRun& run, const std::string& line_start, const std::string& message) {
    EXPECT_EQ(run.exit_status, kBadSettingExit);
    EXPECT_EQ(run.out, "") << "a test case ran";
    // Must come before the newline check: for empty output find returns npos and size() - 1 wraps
    // round to the same value, so that check would pass.
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "not one line: " << run.err;
    EXPECT_EQ(run.err.rfind(line_start, 0), 0U) << run.err;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
}

class BadScenario : public testing::TestWithParam<BadCase> {};

TEST_P(BadScenario, StopsWithOneLineBeforeAnyTestCase) {
    const BadCase& c = GetParam();
    // The file must be refused whichever program reads it, though many of the faults in it are
    // written for the aio module.
    for (const Program& program : programs()) {
        SCOPED_TRACE(program.name);
        // A fresh folder for each program, since mkfifo fails on a path that exists. For
        // Source::Missing no branch below applies, and the path is simply never made.
        TempDir dir;
        std::string path = dir.file("scenario.json");
        if (c.source == Source::Text) write_file(path, c.text);
        if (c.source == Source::Directory) path = dir.path();
        if (c.source == Source::Fifo) {
            // Opening a FIFO for reading normally blocks until a writer comes, and none does, so a
            // program that opened it before looking at its kind would hang here.
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        }
        if (c.source == Source::DevZero) path = "/dev/zero";
        if (c.source == Source::Sparse3GiB) {
            // truncate needs a file that exists, hence the empty one first. off_t{3} makes the
            // shift happen in the wider type, as 3 << 30 does not fit a 32-bit int. The file is
            // extended without writing any data.
            write_file(path, "");
            ASSERT_EQ(::truncate(path.c_str(), off_t{3} << 30), 0);
        }
        // The trace of an earlier run: checked first, the scenario leaves it as it was.
        write_file(dir.file("trace"), "earlier run\n");
        RunOptions options;
        options.set_env[kScenarioSetting] = path;
        options.set_env[kTraceSetting] = dir.file("trace");
        const ProgramRun run = run_program(program_path(program.name), options);
        expect_stopped_before_tests(run, "tavrix_sim: scenario " + path + ": ", c.message);
        EXPECT_EQ(read_file(dir.file("trace")), "earlier run\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BadScenario, testing::ValuesIn(kBadCases),
                         [](const testing::TestParamInfo<BadCase>& info) { return info.param.name; });

// A newline in a file's name cannot break the line: the name is quoted.
TEST(BadScenarioName, ControlCharactersAreEscaped) {
    TempDir dir;
    const std::string path = dir.file("two\nlines\x1b.json");
    write_file(path, "[]");
    RunOptions options;
    options.set_env[kScenarioSetting] = path;
    const ProgramRun run = run_program(program_path("aio_acceptance"), options);
    expect_stopped_before_tests(run, "tavrix_sim: scenario \"" + dir.file("two\\nlines\\u001b.json") + "\": ",
                                ": the scenario must be a JSON object, not array");
}

enum class TraceAt { MissingFolder, Fifo, Directory, TheScenario, ScenarioHardLink, ScenarioSymlink, NewlineName };

struct BadTraceCase {
    std::string name;
    TraceAt at;
    std::string message;  // after "trace <path>"
};

void PrintTo(const BadTraceCase& c, std::ostream* out) { *out << c.name; }

class BadTrace : public testing::TestWithParam<BadTraceCase> {};

// Refused before the trace is opened: the scenario, or whatever is there,
// stays as it was.
TEST_P(BadTrace, StopsWithOneLineAndTouchesNothing) {
    const BadTraceCase& c = GetParam();
    TempDir dir;
    const std::string scenario = dir.file("s.json");
    // A sound scenario, so that only the trace setting can be the reason for the stop.
    const std::string scenario_text = R"({"faults":[{"module":"aio","op":"init","return":1}]})";
    write_file(scenario, scenario_text);
    std::string path = dir.file("trace");
    // path goes into the setting, and shown is how the error line prints it. They differ only for
    // the name with a newline, which is quoted and escaped.
    std::string shown = path;
    switch (c.at) {
    case TraceAt::MissingFolder: path = shown = dir.file("no-such-dir/trace"); break;
    case TraceAt::Fifo: {
        // Opening it for writing would normally wait for a reader that never comes, so its kind
        // has to be checked first.
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
    }
    case TraceAt::Directory: path = shown = dir.path(); break;
    case TraceAt::TheScenario: path = shown = scenario; break;
    case TraceAt::ScenarioHardLink: {
        // A hard link is the same file under a second name, so comparing or resolving paths would
        // not reveal it; the files themselves have to be compared.
        ASSERT_EQ(::link(scenario.c_str(), path.c_str()), 0);
        break;
    }
    case TraceAt::ScenarioSymlink: {
        ASSERT_EQ(::symlink(scenario.c_str(), path.c_str()), 0);
        break;
    }
    case TraceAt::NewlineName:
        // The folder does not exist, so the open fails and the error line has to print the name
        // with its newline.
        path = dir.file("no\ndir/trace");
        shown = "\"" + dir.file("no\\ndir/trace") + "\"";
        break;
    }
    RunOptions options;
    options.set_env[kScenarioSetting] = scenario;
    options.set_env[kTraceSetting] = path;
    const ProgramRun run = run_program(program_path("aio_acceptance"), options);
    expect_stopped_before_tests(run, "tavrix_sim: trace " + shown + ": ", c.message);
    // Three of the cases lead to the scenario through the trace setting, and opening it as a trace
    // could empty or extend it, so its text is compared.
    EXPECT_EQ(read_file(scenario), scenario_text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadTrace,
    testing::Values(BadTraceCase{"missing_folder", TraceAt::MissingFolder, ": cannot open: No such file or directory"},
                    BadTraceCase{"fifo", TraceAt::Fifo, ": cannot write: a FIFO, not a regular file"},
                    BadTraceCase{"directory", TraceAt::Directory, ": cannot write: a directory, not a regular file"},
                    BadTraceCase{"the_scenario", TraceAt::TheScenario, ": is the scenario file"},
                    BadTraceCase{"scenario_hard_link", TraceAt::ScenarioHardLink, ": is the scenario file"},
                    BadTraceCase{"scenario_symlink", TraceAt::ScenarioSymlink, ": is the scenario file"},
                    BadTraceCase{"newline_in_name", TraceAt::NewlineName, ": cannot open: No such file or directory"}),
    [](const testing::TestParamInfo<BadTraceCase>& info) { return info.param.name; });

}  // namespace
