// Reading googletest's own words: the list of test cases, the JSON result,
// the console report's lines and the device library's trace between them.
// The fixtures are cut from what googletest 1.12 writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "station/gtest_report.h"

namespace {

using station::CaseRecord;
using station::parse_gtest_json;
using Names = std::vector<std::string>;

// ---- --gtest_list_tests ----

struct ListCase {
    std::string name;
    std::string output;
    Names expected;
};

void PrintTo(const ListCase& row, std::ostream* out) { *out << row.name; }

class TestList : public ::testing::TestWithParam<ListCase> {};

TEST_P(TestList, GivesSuiteDotNameInOrder) {
    EXPECT_EQ(station::parse_test_list(GetParam().output), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TestList,
    ::testing::Values(
        ListCase{"plain", "S.\n  Pass\n  Fail\nT.\n  One\n", {"S.Pass", "S.Fail", "T.One"}},
        ListCase{"after_gtest_main_banner", "Running main() from ./googletest/src/gtest_main.cc\nS.\n  Pass\n",
                 {"S.Pass"}},
        ListCase{"parameterised",
                 "Inst/P.\n  Each/0  # GetParam() = 1\n  Each/1  # GetParam() = \"a b.c\"\n",
                 {"Inst/P.Each/0", "Inst/P.Each/1"}},
        ListCase{"typed", "Ty/0.  # TypeParam = int\n  Has\nTy/1.  # TypeParam = std::pair<int, char>\n  Has\n",
                 {"Ty/0.Has", "Ty/1.Has"}},
        ListCase{"blank_lines_and_crlf", "\r\nS.\r\n  A\r\n\r\n  B\r\n\n", {"S.A", "S.B"}},
        ListCase{"disabled_cases_are_listed", "S.\n  DISABLED_Off\n  On\n", {"S.DISABLED_Off", "S.On"}},
        // A message of the program is no suite: its indented lines are not cases.
        ListCase{"message_ends_a_suite", "S.\n  A\nNote: a message. With dots\n  B\nT.\n  C\n", {"S.A", "T.C"}},
        ListCase{"cases_before_any_suite", "  Orphan\nS.\n  A\n", {"S.A"}},
        ListCase{"empty", "", {}}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return info.param.name; });

// ---- the JSON result ----

// Suites and cases as googletest 1.12 writes them (other fields left out):
// a pass, two failures of one case, an exception, a skip, a disabled case,
// a parameterised and a typed case.
const std::string kReport = R"({
  "tests": 7, "failures": 2, "disabled": 1, "errors": 0, "time": "0.031s", "name": "AllTests",
  "testsuites": [
    {"name": "S", "tests": 5, "failures": 2, "disabled": 1, "time": "0.02s", "testsuite": [
      {"name": "Pass", "file": "s.cpp", "line": 2, "status": "RUN", "result": "COMPLETED", "time": "0.012s",
       "classname": "S"},
      {"name": "Fail", "file": "s.cpp", "line": 3, "status": "RUN", "result": "COMPLETED", "time": "0s",
       "classname": "S", "failures": [
         {"failure": "src\/s.cpp:30\nExpected equality of these values:\n  1\n  2", "type": ""},
         {"failure": "src\/s.cpp:31\nFailed\nagain", "type": ""}]},
      {"name": "Throws", "file": "s.cpp", "line": 10, "status": "RUN", "result": "COMPLETED", "time": "0s",
       "classname": "S", "failures": [
         {"failure": "unknown file\nC++ exception with description \"boom\" thrown in the test body.", "type": ""}]},
      {"name": "Skip", "file": "s.cpp", "line": 4, "status": "RUN", "result": "SKIPPED", "time": "0s",
       "classname": "S"},
      {"name": "DISABLED_Off", "file": "s.cpp", "line": 5, "status": "NOTRUN", "result": "SUPPRESSED",
       "time": "0s", "classname": "S"}]},
    {"name": "Inst\/P", "tests": 1, "failures": 0, "disabled": 0, "time": "1.5s", "testsuite": [
      {"name": "Each\/0", "value_param": "1", "status": "RUN", "result": "COMPLETED", "time": "1.5s",
       "classname": "Inst\/P"}]},
    {"name": "Ty\/0", "tests": 1, "failures": 0, "disabled": 0, "time": "0s", "testsuite": [
      {"name": "Has", "type_param": "int", "status": "RUN", "result": "COMPLETED", "time": "0s",
       "classname": "Ty\/0"}]}
  ]
})";

TEST(GtestJson, ReadsEveryCaseWithOutcomeTimeAndFailures) {
    const auto r = parse_gtest_json(kReport);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.cases.size(), 7U);
    struct Expected {
        const char* suite;
        const char* name;
        const char* outcome;
        long long ms;
        std::size_t failures;
    };
    const Expected expected[] = {{"S", "Pass", "PASSED", 12, 0},          {"S", "Fail", "FAILED", 0, 2},
                                 {"S", "Throws", "FAILED", 0, 1},         {"S", "Skip", "SKIPPED", 0, 0},
                                 {"S", "DISABLED_Off", "NOT_RUN", 0, 0},  {"Inst/P", "Each/0", "PASSED", 1500, 0},
                                 {"Ty/0", "Has", "PASSED", 0, 0}};
    for (std::size_t i = 0; i < r.cases.size(); ++i) {
        const CaseRecord& c = r.cases[i];
        SCOPED_TRACE(c.suite + "." + c.name);
        EXPECT_EQ(c.suite, expected[i].suite);
        EXPECT_EQ(c.name, expected[i].name);
        EXPECT_EQ(c.outcome, expected[i].outcome);
        EXPECT_EQ(c.duration_ms, expected[i].ms);
        EXPECT_EQ(c.failures.size(), expected[i].failures);
        EXPECT_EQ(c.order, static_cast<int>(i));
    }
    const auto& fail = r.cases[1].failures;
    EXPECT_EQ(fail[0].file, "src/s.cpp");
    EXPECT_EQ(fail[0].line, 30);
    EXPECT_EQ(fail[0].text, "Expected equality of these values:\n  1\n  2");
    EXPECT_EQ(fail[1].line, 31);
    EXPECT_EQ(fail[1].text, "Failed\nagain");
    // No "file:line" head: all of it is text.
    const auto& thrown = r.cases[2].failures[0];
    EXPECT_EQ(thrown.file, "");
    EXPECT_EQ(thrown.line, 0);
    EXPECT_NE(thrown.text.find("C++ exception with description \"boom\""), std::string::npos);
}

// How googletest's "status" and "result" (and failures) make a case's outcome.
struct StatusCase {
    std::string name;
    std::string fields;  // inside the case's object, after its name
    std::string outcome;
};

void PrintTo(const StatusCase& row, std::ostream* out) { *out << row.name; }

class GtestStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(GtestStatus, GivesOutcome) {
    const std::string text = R"({"testsuites": [{"name": "S", "testsuite": [{"name": "A")" + GetParam().fields + "}]}]}";
    const auto r = parse_gtest_json(text);
    ASSERT_EQ(r.error, "") << text;
    ASSERT_EQ(r.cases.size(), 1U);
    EXPECT_EQ(r.cases[0].outcome, GetParam().outcome);
}

const std::string kOneFailure = R"(, "failures": [{"failure": "a.cpp:1\nbad", "type": ""}])";

INSTANTIATE_TEST_SUITE_P(
    Table, GtestStatus,
    ::testing::Values(StatusCase{"completed", R"(, "status": "RUN", "result": "COMPLETED")", "PASSED"},
                      StatusCase{"completed_with_failure", R"(, "status": "RUN", "result": "COMPLETED")" + kOneFailure,
                                 "FAILED"},
                      StatusCase{"skipped", R"(, "status": "RUN", "result": "SKIPPED")", "SKIPPED"},
                      // GTEST_SKIP after a failed check: the failure counts.
                      StatusCase{"skipped_after_failure", R"(, "status": "RUN", "result": "SKIPPED")" + kOneFailure,
                                 "FAILED"},
                      StatusCase{"disabled", R"(, "status": "NOTRUN", "result": "SUPPRESSED")", "NOT_RUN"},
                      StatusCase{"suppressed", R"(, "status": "RUN", "result": "SUPPRESSED")", "NOT_RUN"},
                      StatusCase{"not_run", R"(, "status": "NOTRUN", "result": "COMPLETED")", "NOT_RUN"},
                      StatusCase{"no_status_or_result", "", "PASSED"},
                      // A result googletest may add later is no pass.
                      StatusCase{"unknown_result", R"(, "status": "RUN", "result": "INTERRUPTED")", "NOT_RUN"},
                      StatusCase{"unknown_status", R"(, "status": "STARTED", "result": "COMPLETED")", "NOT_RUN"}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

// Texts that are no usable result: an error, and no cases.
struct BadJsonCase {
    std::string name;
    std::string text;
    std::string error;
};

void PrintTo(const BadJsonCase& row, std::ostream* out) { *out << row.name; }

class GtestBadJson : public ::testing::TestWithParam<BadJsonCase> {};

TEST_P(GtestBadJson, IsRefusedWithoutCases) {
    const auto r = parse_gtest_json(GetParam().text);
    EXPECT_EQ(r.error, GetParam().error);
    EXPECT_TRUE(r.cases.empty());
}

const std::string kNotJson = "the JSON result is not JSON";
const std::string kNoSuites = "the JSON result holds no testsuites";
const std::string kNotShaped = "the JSON result is not shaped as googletest writes it";

INSTANTIATE_TEST_SUITE_P(
    Table, GtestBadJson,
    ::testing::Values(
        BadJsonCase{"empty", "", kNotJson},
        BadJsonCase{"truncated", kReport.substr(0, kReport.size() / 2), kNotJson},
        BadJsonCase{"console_text", "[==========] Running 1 test", kNotJson},
        BadJsonCase{"array", "[]", kNoSuites},
        BadJsonCase{"no_testsuites", R"({"tests": 1})", kNoSuites},
        BadJsonCase{"testsuites_not_an_array", R"({"testsuites": {}})", kNoSuites},
        // The suites before the fault are dropped too: half a result is none.
        BadJsonCase{"suite_without_cases",
                    R"({"testsuites": [{"name": "S", "testsuite": [{"name": "A"}]}, {"name": "T"}]})", kNotShaped},
        BadJsonCase{"suite_without_name", R"({"testsuites": [{"testsuite": [{"name": "A"}]}]})", kNotShaped},
        BadJsonCase{"case_without_name", R"({"testsuites": [{"name": "S", "testsuite": [{"status": "RUN"}]}]})",
                    kNotShaped},
        BadJsonCase{"name_not_a_string", R"({"testsuites": [{"name": "S", "testsuite": [{"name": 5}]}]})", kNotShaped},
        BadJsonCase{"status_not_a_string",
                    R"({"testsuites": [{"name": "S", "testsuite": [{"name": "A", "status": 1}]}]})", kNotShaped},
        BadJsonCase{"failure_not_an_object",
                    R"({"testsuites": [{"name": "S", "testsuite": [{"name": "A", "failures": ["x"]}]}]})",
                    kNotShaped}),
    [](const ::testing::TestParamInfo<BadJsonCase>& info) { return info.param.name; });

TEST(GtestJson, KeepsTheResultsOwnCountOfFailures) {
    EXPECT_EQ(parse_gtest_json(kReport).failures, 2);
    EXPECT_EQ(parse_gtest_json(R"({"failures": 0, "testsuites": []})").failures, 0);
    EXPECT_EQ(parse_gtest_json(R"({"testsuites": []})").failures, 0);
    EXPECT_EQ(parse_gtest_json(R"({"failures": "many", "testsuites": []})").failures, 0);
}

TEST(GtestJson, NoSuitesIsAnEmptyResultNotAnError) {
    const auto r = parse_gtest_json(R"({"testsuites": []})");
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(r.cases.empty());
}

// Whatever a misbehaving program writes, the parse gives a result or an
// error; it never throws and never makes up a time.
TEST(GtestJson, OddFailureHeadsAndTimesAreTakenAsTheyCan) {
    const std::string text = R"({"testsuites": [{"name": "S", "testsuite": [
        {"name": "Huge", "time": "1e300s", "failures": [{"failure": "a.cpp:99999999999999\nbad"}]},
        {"name": "NaN", "time": "nans", "failures": [{"failure": "a.cpp:7"}]},
        {"name": "Negative", "time": "-2s", "failures": [{"failure": "C:\\src\\a.cpp:8\ntext"}]},
        {"name": "Words", "time": "soon", "failures": [{"failure": "a.cpp:\nno line"}, {}]}]}]})";
    station::GtestResult r;
    ASSERT_NO_THROW(r = parse_gtest_json(text));
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.cases.size(), 4U);
    for (const auto& c : r.cases) EXPECT_EQ(c.duration_ms, 0) << c.name;
    // A line number beyond any file's is no "file:line" head.
    EXPECT_EQ(r.cases[0].failures[0].file, "");
    EXPECT_EQ(r.cases[0].failures[0].text, "a.cpp:99999999999999\nbad");
    EXPECT_EQ(r.cases[1].failures[0].file, "a.cpp");
    EXPECT_EQ(r.cases[1].failures[0].line, 7);
    EXPECT_EQ(r.cases[1].failures[0].text, "");
    EXPECT_EQ(r.cases[2].failures[0].file, "C:\\src\\a.cpp");
    EXPECT_EQ(r.cases[2].failures[0].line, 8);
    EXPECT_EQ(r.cases[3].failures[0].file, "");
    EXPECT_EQ(r.cases[3].failures[0].text, "a.cpp:\nno line");
    // A failure without its text still makes the case FAILED.
    EXPECT_EQ(r.cases[3].failures.size(), 2U);
    EXPECT_EQ(r.cases[3].outcome, "FAILED");
}

// ---- the console report ----

struct ConsoleLineCase {
    std::string line;
    std::optional<std::string> name;  // none: the line ends no case
    bool passed = false;
};

void PrintTo(const ConsoleLineCase& row, std::ostream* out) { *out << '"' << row.line << '"'; }

class FinishedCaseLine : public ::testing::TestWithParam<ConsoleLineCase> {};

TEST_P(FinishedCaseLine, NamesTheCaseItEnds) {
    const auto& row = GetParam();
    const auto finished = station::finished_case(row.line);
    ASSERT_EQ(finished.has_value(), row.name.has_value());
    if (!finished) return;
    EXPECT_EQ(finished->name, *row.name);
    EXPECT_EQ(finished->passed, row.passed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FinishedCaseLine,
    ::testing::Values(
        ConsoleLineCase{"[       OK ] S.Pass (0 ms)", "S.Pass", true},
        ConsoleLineCase{"[  FAILED  ] S.Fail (1234 ms)", "S.Fail", false},
        // Skipped is settled from the JSON result; live it only counts as done.
        ConsoleLineCase{"[  SKIPPED ] S.Skip (0 ms)", "S.Skip", true},
        ConsoleLineCase{"[       OK ] Inst/P.Each/0 (0 ms)", "Inst/P.Each/0", true},
        // googletest names the parameter of a failed case after its name.
        ConsoleLineCase{"[  FAILED  ] Inst/P.Each/1, where GetParam() = 2 (0 ms)", "Inst/P.Each/1", false},
        ConsoleLineCase{"[  FAILED  ] Ty/0.Has, where TypeParam = int (3 ms)", "Ty/0.Has", false},
        // The summary's lines and the others end no case.
        ConsoleLineCase{"[  FAILED  ] S.Fail", std::nullopt},
        ConsoleLineCase{"[  FAILED  ] Inst/P.Each/1, where GetParam() = 2", std::nullopt},
        ConsoleLineCase{"[  FAILED  ] 1 test, listed below:", std::nullopt},
        ConsoleLineCase{"[  PASSED  ] 20 tests.", std::nullopt},
        ConsoleLineCase{"[ RUN      ] S.Pass", std::nullopt},
        ConsoleLineCase{"[ DISABLED ] S.DISABLED_Off", std::nullopt},
        ConsoleLineCase{"[==========] 4 tests from 3 test suites ran. (0 ms total)", std::nullopt},
        ConsoleLineCase{"output [       OK ] S.Pass (0 ms)", std::nullopt},
        ConsoleLineCase{"", std::nullopt}));

CaseRecord named(const std::string& suite, const std::string& name, const std::string& outcome = "PASSED") {
    CaseRecord c;
    c.suite = suite;
    c.name = name;
    c.outcome = outcome;
    return c;
}

std::vector<std::string> names_in_order(const std::vector<CaseRecord>& cases) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].order, static_cast<int>(i));
        names.push_back(cases[i].suite + "." + cases[i].name);
    }
    return names;
}

TEST(OrderAsRun, FollowsTheConsoleNotTheSuites) {
    // The JSON groups by suite; a shuffled run interleaves them.
    std::vector<CaseRecord> cases = {named("S", "A"), named("S", "B"), named("T", "C"), named("S", "Off", "NOT_RUN"),
                                     named("T", "Off", "NOT_RUN")};
    const std::string console =
        "Note: Randomizing tests' orders with a seed of 42 .\r\n"
        "[ RUN      ] T.C\r\n[       OK ] T.C (0 ms)\r\n"
        "[ RUN      ] S.B\r\n[       OK ] S.B (0 ms)\r\n"
        "[ RUN      ] S.A\r\n[       OK ] S.A (0 ms)\r\n";
    station::order_as_run(cases, console);
    // Cases never started keep their order, after the others.
    EXPECT_EQ(names_in_order(cases), (Names{"T.C", "S.B", "S.A", "S.Off", "T.Off"}));
}

TEST(OrderAsRun, WithoutConsoleKeepsTheResultsOrder) {
    std::vector<CaseRecord> cases = {named("S", "A"), named("S", "B"), named("T", "C")};
    cases[0].order = 7;
    station::order_as_run(cases, "");
    EXPECT_EQ(names_in_order(cases), (Names{"S.A", "S.B", "T.C"}));
}

station::ConsoleReport console_of(const std::string& text) {
    station::ConsoleReport report;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) report.add(line);
    return report;
}

// googletest 1.12 after a skip in a global environment's SetUp(): the
// JSON says COMPLETED, the console shows no case run.
TEST(ConsoleCheck, CasesNotShownRunAndPassedAreNotRun) {
    const auto report = console_of(
        "[----------] Global test environment set-up.\n"
        "[ RUN      ] S.A\n[       OK ] S.A (0 ms)\n"
        "[ RUN      ] S.B\n[  SKIPPED ] S.B (0 ms)\n"
        "[ RUN      ] S.C\n"                      // no end
        "[       OK ] S.D (0 ms)\n"               // no start
        "[ RUN      ] S.F\n[  FAILED  ] S.F (1 ms)\n"
        "[  PASSED  ] 1 test.\n");
    std::vector<CaseRecord> cases = {named("S", "A"), named("S", "B"), named("S", "C"), named("S", "D"),
                                     named("S", "E"), named("S", "F", "FAILED"), named("S", "G", "SKIPPED")};
    station::check_against_console(cases, report);
    std::vector<std::string> outcomes;
    outcomes.reserve(cases.size());
    for (const auto& c : cases) outcomes.push_back(c.outcome);
    EXPECT_EQ(outcomes, (Names{"PASSED", "NOT_RUN", "NOT_RUN", "NOT_RUN", "NOT_RUN", "FAILED", "SKIPPED"}));
    EXPECT_EQ(report.running(), "");  // S.C was left, S.F ended
}

TEST(ConsoleCheck, HungProgramsCasesAreTakenFromTheConsole) {
    const auto report = console_of(
        "[ RUN      ] S.B\n[       OK ] S.B (12 ms)\n"
        "[ RUN      ] S.A\n[  FAILED  ] S.A (3 ms)\n"
        "[ RUN      ] Other.X\n[       OK ] Other.X (0 ms)\n"  // not listed
        "[ RUN      ] S.C\n");
    const auto cases = station::cases_from_console({"S.A", "S.B", "S.C", "S.D"}, report);
    ASSERT_EQ(names_in_order(cases), (Names{"S.B", "S.A", "S.C", "S.D"}));
    EXPECT_EQ(cases[0].outcome, "PASSED");
    EXPECT_EQ(cases[0].duration_ms, 12);
    EXPECT_EQ(cases[1].outcome, "FAILED");
    EXPECT_EQ(cases[2].outcome, "TIMEOUT");
    EXPECT_EQ(cases[3].outcome, "NOT_RUN");
    // Hung between cases: none is running.
    const auto between = station::cases_from_console({"S.A", "S.B"}, console_of("[ RUN      ] S.A\n[       OK ] S.A (0 ms)\n"));
    ASSERT_EQ(between.size(), 2U);
    EXPECT_EQ(between[0].outcome, "PASSED");
    EXPECT_EQ(between[1].outcome, "NOT_RUN");
}

// Each failure as googletest 1.12 shows it, kept with the case it is in:
// its place and text as the JSON result would give them.
TEST(ConsoleFailures, AreKeptWithTheirCaseAsTheJsonResultHasThem) {
    const auto report = console_of(
        "[ RUN      ] S.A\n"
        "src/s.cpp:30: Failure\nExpected equality of these values:\n  x\n    Which is: 1\n  2\n"
        "[tavrix_sim] aio#0 read -> 0\n"  // the trace ends a failure's text
        "src/s.cpp:31: Failure\nFailed\n\nafter a blank line\n\n"
        "tavrix_sim: scenario s.json: a warning\n"
        "[  FAILED  ] S.A (1 ms)\n"
        "[ RUN      ] S.B\n"
        "src/s.cpp:40: Skipped\nnot here\n"
        "[  SKIPPED ] S.B (0 ms)\n"
        "[ RUN      ] S.C\n"
        "unknown file: Failure\nC++ exception with description \"boom\" thrown in the test body.\n"
        "[  FAILED  ] S.C (0 ms)\n"
        "[ RUN      ] S.D\n[       OK ] S.D (0 ms)\n"
        "src/s.cpp:50: Failure\noutside any case\n"
        "[ RUN      ] S.E\n"
        "src/s.cpp:60: Failure\nValue of: ready()\n  Actual: false\n");  // then it hung
    const auto& ended = report.ended();
    ASSERT_EQ(ended.size(), 4U);
    ASSERT_EQ(ended[0].failures.size(), 2U);
    EXPECT_EQ(ended[0].failures[0].file, "src/s.cpp");
    EXPECT_EQ(ended[0].failures[0].line, 30);
    EXPECT_EQ(ended[0].failures[0].text, "Expected equality of these values:\n  x\n    Which is: 1\n  2");
    EXPECT_EQ(ended[0].failures[1].line, 31);
    EXPECT_EQ(ended[0].failures[1].text, "Failed\n\nafter a blank line");
    EXPECT_TRUE(ended[1].failures.empty());  // a skip is no failure
    ASSERT_EQ(ended[2].failures.size(), 1U);
    EXPECT_EQ(ended[2].failures[0].file, "");
    EXPECT_EQ(ended[2].failures[0].text,
              "unknown file\nC++ exception with description \"boom\" thrown in the test body.");
    EXPECT_TRUE(ended[3].failures.empty());
    EXPECT_EQ(report.running(), "S.E");
    const auto running = report.running_failures();
    ASSERT_EQ(running.size(), 1U);
    EXPECT_EQ(running[0].line, 60);
    EXPECT_EQ(running[0].text, "Value of: ready()\n  Actual: false");

    // The program ended in S.E: it takes the outcome given, with its failure.
    const auto cases = station::cases_from_console({"S.A", "S.B", "S.C", "S.D", "S.E", "S.F"}, report, "ABORTED");
    ASSERT_EQ(names_in_order(cases), (Names{"S.A", "S.B", "S.C", "S.D", "S.E", "S.F"}));
    EXPECT_EQ(cases[0].outcome, "FAILED");
    EXPECT_EQ(cases[0].failures.size(), 2U);
    EXPECT_EQ(cases[2].failures.size(), 1U);
    EXPECT_EQ(cases[4].outcome, "ABORTED");
    ASSERT_EQ(cases[4].failures.size(), 1U);
    EXPECT_EQ(cases[4].failures[0].text, "Value of: ready()\n  Actual: false");
    EXPECT_EQ(cases[5].outcome, "NOT_RUN");
}

TEST(ConsoleFailures, AreBoundedPerCaseAndInAll) {
    station::ConsoleReport report;
    const std::string line(1000, 'x');
    report.add("[ RUN      ] S.A");
    report.add("s.cpp:1: Failure");
    for (int j = 0; j < 100; ++j) report.add(line);  // 100 kB
    for (int i = 1; i < 150; ++i) report.add("s.cpp:" + std::to_string(i + 1) + ": Failure");
    report.add("[  FAILED  ] S.A (0 ms)");
    ASSERT_EQ(report.ended().size(), 1U);
    const auto& failures = report.ended()[0].failures;
    EXPECT_EQ(failures.size(), 100U);
    EXPECT_EQ(failures.back().line, 100);
    EXPECT_GT(failures[0].text.size(), 63U * 1024);
    EXPECT_LE(failures[0].text.size(), 65U * 1024);
    // Case after case of them: what is kept in all stays within 8 MiB.
    for (int c = 0; c < 3; ++c) {
        report.add("[ RUN      ] S.N" + std::to_string(c));
        for (int i = 0; i < 100; ++i) {
            report.add("s.cpp:1: Failure");
            for (int j = 0; j < 65; ++j) report.add(line);
        }
        report.add("[  FAILED  ] S.N" + std::to_string(c) + " (0 ms)");
    }
    std::size_t kept = 0;
    for (const auto& e : report.ended()) {
        for (const auto& f : e.failures) kept += f.text.size();
    }
    EXPECT_LE(kept, std::size_t{8} << 20);
    EXPECT_GT(kept, std::size_t{7} << 20);
    ASSERT_EQ(report.ended().size(), 4U);
    EXPECT_EQ(report.ended().back().outcome, "FAILED");
}

TEST(LibraryWarnings, AreTheLibrarysMessagesOnlyAndBounded) {
    const auto report = console_of(
        "[ RUN      ] S.A\n[tavrix_sim] aio#0 open -> 0\n"
        "tavrix_sim: scenario s.json: faults[0] never matched a call\n"
        " tavrix_sim: indented is the program's\n"
        "[  PASSED  ] 1 test.\n");
    EXPECT_EQ(report.warnings(), "tavrix_sim: scenario s.json: faults[0] never matched a call\n");
    std::string many;
    for (int i = 0; i < 1000; ++i) many += "tavrix_sim: warning " + std::to_string(i) + "\n";
    const auto flooded = console_of(many);
    EXPECT_EQ(std::count(flooded.warnings().begin(), flooded.warnings().end(), '\n'), 101);
    EXPECT_NE(flooded.warnings().find("tavrix_sim: warning 99\n"), std::string::npos);
    EXPECT_EQ(flooded.warnings().find("tavrix_sim: warning 100\n"), std::string::npos);
}

// ---- the device library's trace ----

TEST(TraceLines, AreTheLinesOfTheLibraryOnly) {
    EXPECT_TRUE(station::is_trace_line("[tavrix_sim] aio#0 open -> 0"));
    EXPECT_FALSE(station::is_trace_line("[tavrix_sim]"));
    EXPECT_FALSE(station::is_trace_line(" [tavrix_sim] aio#0 open -> 0"));
    EXPECT_FALSE(station::is_trace_line("[ RUN      ] S.A"));
    EXPECT_FALSE(station::is_trace_line(""));

    const std::string console =
        "[ RUN      ] S.A\r\n[tavrix_sim] aio#0 open -> 0\r\nsome output [tavrix_sim] x\n"
        "[tavrix_sim] aio#0 read reg=1 -> 0\n[       OK ] S.A (0 ms)";
    EXPECT_EQ(station::trace_lines(console), "[tavrix_sim] aio#0 open -> 0\n[tavrix_sim] aio#0 read reg=1 -> 0\n");
    EXPECT_EQ(station::trace_lines("[ RUN      ] S.A\n[       OK ] S.A (0 ms)\n"), "");
}

TEST(FailingCall, IsTheLastTracedCallBeforeTheCasesFirstFailure) {
    const std::string console =
        "[ RUN      ] S.A\n"
        "[tavrix_sim] aio#0 open -> 0\n"
        "[       OK ] S.A (0 ms)\n"
        "[ RUN      ] S.B\n"
        "[tavrix_sim] aio#0 read reg=1 -> 0\n"
        "[tavrix_sim] aio#0 write reg=2 value=5 -> -3\n"
        "x.cpp:12: Failure\n"
        "Expected equality of these values:\n"
        "[tavrix_sim] aio#0 write reg=3 -> 0\n"
        "x.cpp:14: Failure\n"
        "[  FAILED  ] S.B (0 ms)\n"
        "[ RUN      ] S.BB\n"
        "x.cpp:20: Failure\n"
        "[  FAILED  ] S.BB (0 ms)\n"
        "[ RUN      ] S.C\n"
        "[tavrix_sim] aio#0 read reg=9 -> 0\n"
        "[  FAILED  ] S.C (0 ms)\n"
        "x.cpp:30: Failure\n"
        "[ RUN      ] S.D\n"
        "[tavrix_sim] aio#0 close -> 0\n"
        "unknown file: Failure\n"
        "[  FAILED  ] S.D (0 ms)\n";
    std::vector<CaseRecord> cases = {named("S", "A"),           named("S", "B", "FAILED"), named("S", "BB", "FAILED"),
                                     named("S", "C", "FAILED"), named("S", "D", "FAILED"), named("S", "E", "FAILED")};
    station::attach_failing_calls(cases, console);
    EXPECT_EQ(cases[0].failing_call, "");  // passed
    EXPECT_EQ(cases[1].failing_call, "[tavrix_sim] aio#0 write reg=2 value=5 -> -3");
    EXPECT_EQ(cases[2].failing_call, "");  // no call of its own: S.B's are not its
    EXPECT_EQ(cases[3].failing_call, "");  // its end came before any failure line
    EXPECT_EQ(cases[4].failing_call, "[tavrix_sim] aio#0 close -> 0");
    EXPECT_EQ(cases[5].failing_call, "");  // never started
}

}  // namespace
