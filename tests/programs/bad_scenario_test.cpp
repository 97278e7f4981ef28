// Unusable stand-in library settings: the program says which file and what
// is wrong on one line, and ends before any test case runs.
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

enum class Source { Text, Missing, Directory };

struct BadCase {
    std::string name;
    Source source;
    std::string text;
    std::string message;  // what the line must say after the file name
};

const std::vector<BadCase> kBadCases = {
    {"missing_file", Source::Missing, "", ": cannot read: No such file or directory"},
    {"directory", Source::Directory, "", ": cannot read: Is a directory"},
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

void expect_stopped_before_tests(const ProgramRun& run, const std::string& line_start, const std::string& message) {
    EXPECT_EQ(run.exit_status, kBadSettingExit);
    EXPECT_EQ(run.out, "") << "a test case ran";
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "not one line: " << run.err;
    EXPECT_EQ(run.err.rfind(line_start, 0), 0U) << run.err;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
}

class BadScenario : public testing::TestWithParam<BadCase> {};

TEST_P(BadScenario, StopsWithOneLineBeforeAnyTestCase) {
    const BadCase& c = GetParam();
    for (const Program& program : programs()) {
        SCOPED_TRACE(program.name);
        TempDir dir;
        std::string path = dir.file("scenario.json");
        if (c.source == Source::Text) write_file(path, c.text);
        if (c.source == Source::Directory) path = dir.path();
        RunOptions options;
        options.set_env[kScenarioSetting] = path;
        options.set_env[kTraceSetting] = dir.file("trace");
        const ProgramRun run = run_program(program_path(program.name), options);
        expect_stopped_before_tests(run, "tavrix_sim: scenario " + path + ": ", c.message);
        // Never half-applied: not one call reached a module.
        EXPECT_EQ(read_file(dir.file("trace")), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BadScenario, testing::ValuesIn(kBadCases),
                         [](const testing::TestParamInfo<BadCase>& info) { return info.param.name; });

TEST(BadTrace, UnopenableTraceFileStopsTheProgram) {
    TempDir dir;
    const std::string path = dir.file("no-such-dir/trace");
    RunOptions options;
    options.set_env[kTraceSetting] = path;
    const ProgramRun run = run_program(program_path("aio_acceptance"), options);
    expect_stopped_before_tests(run, "tavrix_sim: trace " + path + ": ",
                                ": cannot open: No such file or directory");
}

}  // namespace
