// base_acceptance run as an operator runs it, but against the stand-in base
// board of tests/base_board/fake-board.sh: a fake interpreter and fake check
// scripts that exist only in a private mount namespace, log every command
// line they get and end as each case's status table says.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"

namespace {

using testsupport::ReportedRun;
using testsupport::RunOptions;
using testsupport::TempDir;

struct Check {
    std::string test;
    std::string command;
};

const std::vector<Check>& all_checks() {
    static const std::vector<Check> checks = {
        {"SETUP.INIT", "/usr/bin/python /usr/bin/KRSoftware/KR_init.py -fromfile"},
        {"FUNCTION.I2C", "/usr/bin/python /usr/bin/KRSoftware/KR_test.py I2C"},
        {"FUNCTION.SPI", "/usr/bin/python /usr/bin/KRSoftware/KR_test.py SPI"},
        {"FUNCTION.CS", "/usr/bin/python /usr/bin/KRSoftware/KR_test.py CS"},
        {"FUNCTION.RS485", "/usr/bin/python /usr/bin/KRSoftware/KR_test.py RS485"},
        {"FUNCTION.RS232", "/usr/bin/python /usr/bin/KRSoftware/KR_test.py RS232"},
        {"FUNCTION.UART", "/usr/bin/python /usr/bin/KRSoftware/KR_test.py UART"},
        {"FUNCTION.RES_PINS", "/usr/bin/python /usr/bin/KRSoftware/KR_test.py RES_PINS"},
        {"FUNCTION.ADD_INT", "/usr/bin/python /usr/bin/KRSoftware/KR_test.py ADD_INT"},
        {"FUNCTION.GET_MAC", "/usr/bin/python /usr/bin/KRSoftware/KR_test.py GETMAC"},
        {"FUNCTION.LEDS", "/usr/bin/python /usr/bin/KRSoftware/KR_test.py LEDS"},
        {"CLEANUP.EXIT", "/usr/bin/python /usr/bin/KRSoftware/KR_exit.py"},
    };
    return checks;
}

std::vector<Check> function_checks() {
    std::vector<Check> checks;
    for (const auto& c : all_checks()) {
        if (c.test.rfind("FUNCTION.", 0) == 0) checks.push_back(c);
    }
    return checks;
}

// system()'s value when the script died by SIGKILL: the raw signal status if
// the shell handed over to the interpreter, else the shell's exit 128+9.
constexpr int kKilled = -1000;
bool is_killed_value(int value) {
    return value == SIGKILL || value == (128 + SIGKILL) * 256;
}

// A value of 32512 for every check: no interpreter at all.
std::map<std::string, int> every_check_fails_with(int value) {
    std::map<std::string, int> failing;
    for (const auto& c : all_checks()) failing[c.test] = value;
    return failing;
}

struct BoardCase {
    const char* name;
    std::string status_table;                // see fake-board.sh --status
    bool interpreter = true;
    std::vector<std::string> program_args;
    std::vector<Check> expected_run;          // in run order
    std::map<std::string, int> failing;       // test -> value system() returned
    int exit_status = 0;
};

void PrintTo(const BoardCase& c, std::ostream* os) { *os << c.name; }

const BoardCase kCases[] = {
    {"AllScriptsSucceed", "", true, {}, all_checks(), {}, 0},
    {"OnlySpiExitsOne", "KR_test.py SPI 1\n", true, {}, all_checks(), {{"FUNCTION.SPI", 256}}, 1},
    {"FailedSetUpSkipsNothing", "KR_init.py -fromfile 3\n", true, {}, all_checks(),
     {{"SETUP.INIT", 768}}, 1},
    {"CleanUpFailureIsItsOwn", "KR_exit.py 255\n", true, {}, all_checks(), {{"CLEANUP.EXIT", 65280}}, 1},
    // The script knows GET_MAC as GETMAC; the table line would not match
    // (and the check would pass) if the program handed it "GET_MAC".
    {"ScriptKilledBySignal", "KR_test.py GETMAC kill\n", true, {}, all_checks(),
     {{"FUNCTION.GET_MAC", kKilled}}, 1},
    {"InterpreterMissing", "", false, {}, all_checks(), every_check_fails_with(32512), 1},
    {"ProgramArgumentsNeverReachAScript", "",
     true,
     {"--gtest_color=no", "--gtest_print_time=0", "SPI", "-fromfile", "--extra", "GETMAC LEDS"},
     all_checks(),
     {},
     0},
    {"FunctionFilterRunsNoSetUpOrCleanUp", "KR_init.py -fromfile 1\nKR_exit.py 1\n", true,
     {"--gtest_filter=FUNCTION.*"}, function_checks(), {}, 0},
    // Blanks, tabs and a DOS line end separate fields like one blank.
    {"BlanksInTheStatusTableSeparate", "# comment\n\n  KR_test.py\t SPI  2 \r\nKR_exit.py   kill\n", true, {},
     all_checks(), {{"FUNCTION.SPI", 512}, {"CLEANUP.EXIT", kKilled}}, 1},
};

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Starts the fixture script itself; the emulator, if any, goes before the
// program inside the namespace.
RunOptions fake_board_options(const TempDir& dir, bool interpreter) {
    RunOptions options;
    options.under_emulator = false;
    options.args = {FAKE_BOARD_SCRIPT, "--log", dir.file("calls.log"), "--status", dir.file("status")};
    if (!interpreter) options.args.push_back("--no-python");
    options.args.push_back("--");
    for (const auto& part : testsupport::emulator_prefix()) options.args.push_back(part);
    return options;
}

constexpr int kNoNamespace = 77;  // fake-board.sh could not set itself up

// Why the stand-in board cannot be made here, or empty when it can.
const std::string& namespace_unavailable() {
    static const std::string reason = [] {
        TempDir dir;
        testsupport::write_file(dir.file("status"), "");
        RunOptions options = fake_board_options(dir, true);
        // A program of this build that runs no script, started as the cases
        // start theirs (behind the emulator, if the build has one).
        options.args.push_back(testsupport::program_path("base_acceptance"));
        options.args.push_back("--gtest_list_tests");
        const auto probe = testsupport::run_program("/bin/bash", options);
        if (probe.exit_status == 0) return std::string();
        return "stand-in board unavailable (fake-board.sh exit " + std::to_string(probe.exit_status) +
               "): " + probe.err;
    }();
    return reason;
}

class BaseAcceptanceOnFakeBoard : public testing::TestWithParam<BoardCase> {};

TEST_P(BaseAcceptanceOnFakeBoard, RunsTheScriptsAndJudgesTheirStatus) {
    if (!namespace_unavailable().empty()) {
        // As root the namespace must work; only without root is it a
        // missing facility of the machine.
        if (geteuid() == 0) FAIL() << namespace_unavailable();
        GTEST_SKIP() << namespace_unavailable();
    }
    const BoardCase& c = GetParam();
    TempDir dir;
    testsupport::write_file(dir.file("status"), c.status_table);
    RunOptions options = fake_board_options(dir, c.interpreter);
    options.args.push_back(testsupport::program_path("base_acceptance"));
    options.args.insert(options.args.end(), c.program_args.begin(), c.program_args.end());

    const ReportedRun run = testsupport::run_with_report("/bin/bash", options);
    ASSERT_NE(run.process.exit_status, kNoNamespace) << run.process.err;
    EXPECT_EQ(run.process.exit_status, c.exit_status) << run.process.out << run.process.err;

    std::vector<std::string> ran;
    for (const auto& t : run.tests) {
        if (t.ran) ran.push_back(t.name);
    }
    std::vector<std::string> expected_ran;
    std::vector<std::string> expected_log;
    for (const auto& check : c.expected_run) {
        expected_ran.push_back(check.test);
        if (c.interpreter) expected_log.push_back(check.command);
    }
    EXPECT_EQ(ran, expected_ran);
    EXPECT_EQ(split_lines(testsupport::read_file(dir.file("calls.log"))), expected_log);

    for (const auto& check : c.expected_run) {
        const auto* result = run.find(check.test);
        ASSERT_NE(result, nullptr) << check.test;
        const auto failing = c.failing.find(check.test);
        if (failing == c.failing.end()) {
            EXPECT_TRUE(result->passed) << check.test;
            continue;
        }
        ASSERT_EQ(result->failures.size(), 1u) << check.test;
        // The report names the call as written and the raw value returned.
        const std::string shown = "  system(\"" + check.command + "\")\n    Which is: ";
        const std::string& message = result->failures[0];
        const auto at = message.find(shown);
        ASSERT_NE(at, std::string::npos) << message;
        const int value = std::stoi(message.substr(at + shown.size()));
        // The whole check as the report prints it: both expression texts
        // exactly, the command's value, and 0 with no value of its own.
        const std::string check_text =
            "Expected equality of these values:\n" + shown + std::to_string(value) + "\n  0";
        const auto whole = message.find(check_text);
        ASSERT_NE(whole, std::string::npos) << message;
        EXPECT_EQ(whole + std::string("Expected equality of these values:\n").size(), at) << message;
        const std::string rest = message.substr(whole + check_text.size());
        EXPECT_TRUE(rest.empty() || rest == "\n") << message;
        if (failing->second == kKilled) {
            EXPECT_TRUE(is_killed_value(value)) << check.test << " showed " << value;
        } else {
            EXPECT_EQ(value, failing->second) << check.test;
        }
        EXPECT_NE(run.process.out.find(shown + std::to_string(value) + "\n  0\n"), std::string::npos)
            << "console report lacks the failure of " << check.test;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BaseAcceptanceOnFakeBoard, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<BoardCase>& info) { return std::string(info.param.name); });

// A status or log file that fake-board.sh cannot use: refused with one line
// before anything is made or run, so a mistyped table cannot let every
// check pass.
struct BadSettingCase {
    const char* name;
    const char* status_table;  // written to <case folder>/status
    const char* status_arg;    // --status, relative to the case folder
    const char* log_arg;       // --log, relative to the case folder
    const char* message;       // "{dir}" stands for the case folder
};

void PrintTo(const BadSettingCase& c, std::ostream* os) { *os << c.name; }

constexpr int kBadSetting = 125;  // fake-board.sh's status for a bad file

const BadSettingCase kBadSettings[] = {
    {"StatusFileMissing", "", "missing", "calls.log", "status file {dir}/missing: not a readable file"},
    {"StatusIsAFolder", "", ".", "calls.log", "status file {dir}/.: not a readable file"},
    {"LogFolderMissing", "", "status", "no/such/calls.log", "log file {dir}/no/such/calls.log: its folder does not exist"},
    {"LogIsAFolder", "", "status", ".", "log file {dir}/.: is a folder"},
    {"OutcomeAbove255", "KR_test.py SPI 256\n", "status", "calls.log",
     "status file {dir}/status line 1: status 256 out of range (0 to 255, or kill)"},
    {"NegativeOutcome", "KR_test.py SPI -1\n", "status", "calls.log",
     "status file {dir}/status line 1: status '-1' is not 0 to 255 or kill"},
    {"OutcomeNotANumber", "# SPI fails\nKR_test.py SPI fail\n", "status", "calls.log",
     "status file {dir}/status line 2: status 'fail' is not 0 to 255 or kill"},
    {"ArgumentMissing", "KR_test.py 1\n", "status", "calls.log",
     "status file {dir}/status line 1: expected 'KR_test.py <argument> <status>'"},
    {"CleanUpGivenAnArgument", "KR_exit.py now 1\n", "status", "calls.log",
     "status file {dir}/status line 1: expected 'KR_exit.py <status>' (it takes no argument)"},
    {"UnknownScript", "KR_tset.py SPI 1\n", "status", "calls.log",
     "status file {dir}/status line 1: unknown script 'KR_tset.py' (known: KR_init.py, KR_test.py, KR_exit.py)"},
    {"SameCommandTwice", "KR_test.py SPI 1\nKR_test.py  SPI 0\n", "status", "calls.log",
     "status file {dir}/status line 2: 'KR_test.py SPI' already given on line 1"},
};

class FakeBoardRefuses : public testing::TestWithParam<BadSettingCase> {};

TEST_P(FakeBoardRefuses, BadStatusOrLogFileBeforeRunningAnything) {
    const BadSettingCase& c = GetParam();
    TempDir dir;
    testsupport::write_file(dir.file("status"), c.status_table);
    RunOptions options;
    options.under_emulator = false;
    // The command would leave a mark if it ran.
    options.args = {FAKE_BOARD_SCRIPT, "--status", dir.file(c.status_arg), "--log", dir.file(c.log_arg), "--",
                    "/bin/sh", "-c", ": >\"$0\"", dir.file("ran")};
    const auto run = testsupport::run_program("/bin/bash", options);

    std::string message = c.message;
    message.replace(message.find("{dir}"), 5, dir.path());
    EXPECT_EQ(run.exit_status, kBadSetting) << run.err;
    EXPECT_EQ(run.err, "fake-board: " + message + "\n");
    EXPECT_EQ(access(dir.file("ran").c_str(), F_OK), -1) << "the command ran";
    EXPECT_EQ(access(dir.file("calls.log").c_str(), F_OK), -1) << "the log was made";
}

INSTANTIATE_TEST_SUITE_P(Cases, FakeBoardRefuses, testing::ValuesIn(kBadSettings),
                         [](const testing::TestParamInfo<BadSettingCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
