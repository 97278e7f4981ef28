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

}  // namespace
