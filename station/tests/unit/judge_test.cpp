// The verdict on one finished program, from what it left behind: every way
// a program can end, and every way its googletest result can disagree with
// its list of test cases.
#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "station/runner.h"

namespace {

using station::CaseRecord;
using station::Outcome;
using station::ProgramEvidence;
using station::ProgramRecord;

const std::string kPath = "/opt/acceptance/bin/aio_acceptance";
const std::vector<std::string> kListed = {"S.A", "S.B", "S.C"};

// "Suite.Name" with the outcome parse_gtest_json gives, and failure texts.
CaseRecord test_case(const std::string& full_name, const std::string& outcome,
                     const std::vector<std::string>& failures = {}) {
    CaseRecord c;
    const auto dot = full_name.find('.');
    c.suite = full_name.substr(0, dot);
    c.name = full_name.substr(dot + 1);
    c.outcome = outcome;
    for (const auto& text : failures) c.failures.push_back({"x.cpp", 12, text});
    return c;
}

std::vector<CaseRecord> all_passed(const std::vector<std::string>& names = kListed) {
    std::vector<CaseRecord> cases;
    cases.reserve(names.size());
    for (const auto& n : names) cases.push_back(test_case(n, "PASSED"));
    return cases;
}

// A program that listed kListed, ran and wrote its JSON result.
ProgramEvidence ran(int exit_status) {
    ProgramEvidence e;
    e.listed = kListed;
    e.exit_status = exit_status;
    e.has_json = true;
    return e;
}

template <typename Change>
ProgramEvidence with(ProgramEvidence e, Change change) {
    change(e);
    return e;
}

struct JudgeCase {
    std::string name;
    ProgramEvidence evidence;
    std::vector<CaseRecord> cases;
    Outcome outcome;
    std::string detail;  // after "aio_acceptance: "; none for a PASS
};

void PrintTo(const JudgeCase& row, std::ostream* out) { *out << row.name; }

class Judge : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(Judge, GivesOutcomeAndDetail) {
    const JudgeCase& row = GetParam();
    ProgramRecord p;
    p.path = kPath;
    p.cases = row.cases;
    // What an earlier judgement left must not survive this one.
    p.outcome = row.outcome == Outcome::Pass ? Outcome::Error : Outcome::Pass;
    p.detail = "left over";
    station::judge(p, row.evidence, 30);
    EXPECT_EQ(station::to_string(p.outcome), std::string(station::to_string(row.outcome)));
    EXPECT_EQ(p.detail, row.outcome == Outcome::Pass ? "" : "aio_acceptance: " + row.detail);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Judge,
    ::testing::Values(
        // How the program ended comes first, in this order.
        JudgeCase{"stopped_although_ended_by_signal",
                  with(ran(-1), [](auto& e) { e.stopped = true; e.signal = SIGTERM; e.has_json = false; }), {},
                  Outcome::Aborted, "stopped by the operator"},
        JudgeCase{"stopped_by_the_station_end",
                  with(ran(-1), [](auto& e) { e.stopped = true; e.station_stopped = true; e.has_json = false; }), {},
                  Outcome::Aborted, "the station was stopped"},
        JudgeCase{"timed_out_although_killed",
                  with(ran(-1), [](auto& e) { e.timed_out = true; e.signal = SIGKILL; e.has_json = false; }), {},
                  Outcome::Timeout, "no end within the timeout of 30 s"},
        JudgeCase{"timed_out_in_a_case",
                  with(ran(-1), [](auto& e) { e.timed_out = true; e.running = "S.B"; e.has_json = false; }), {},
                  Outcome::Timeout, "no end within the timeout of 30 s; S.B was running"},
        // A program that ended in a case names it, however it ended.
        JudgeCase{"stopped_in_a_case",
                  with(ran(-1), [](auto& e) { e.stopped = true; e.running = "S.B"; e.has_json = false; }), {},
                  Outcome::Aborted, "stopped by the operator; S.B was running"},
        JudgeCase{"station_stopped_in_a_case",
                  with(ran(-1), [](auto& e) {
                      e.stopped = e.station_stopped = true;
                      e.running = "S.A";
                      e.has_json = false;
                  }),
                  {}, Outcome::Aborted, "the station was stopped; S.A was running"},
        JudgeCase{"signal_in_a_case",
                  with(ran(-1), [](auto& e) { e.signal = SIGABRT; e.running = "S.C"; e.has_json = false; }), {},
                  Outcome::Error, "ended by SIGABRT; S.C was running"},
        JudgeCase{"exit_in_a_case",
                  with(ran(3), [](auto& e) {
                      e.running = "S.B";
                      e.premature_exit_file = true;
                      e.has_json = false;
                  }),
                  {}, Outcome::Error, "exit status 3; S.B was running"},
        JudgeCase{"premature_exit_in_a_case",
                  with(ran(0), [](auto& e) {
                      e.running = "S.B";
                      e.premature_exit_file = true;
                      e.has_json = false;
                  }),
                  {}, Outcome::Error, "exited before googletest finished (premature-exit file left); S.B was running"},
        JudgeCase{"work_folder_removed_under_it",
                  with(ran(-1), [](auto& e) {
                      e.signal = SIGSEGV;
                      e.lost_work_folder = "/tmp/acceptance-station-x";
                      e.has_json = false;
                  }),
                  {}, Outcome::Error,
                  "its work folder /tmp/acceptance-station-x was removed while it ran (ended by SIGSEGV)"},
        JudgeCase{"listing_failed",
                  with(ProgramEvidence{}, [](auto& e) { e.list_error = "listing its test cases failed (exit status 3)"; }),
                  {}, Outcome::Error, "listing its test cases failed (exit status 3)"},
        JudgeCase{"could_not_start", with(ran(-1), [](auto& e) { e.start_failed = true; e.has_json = false; }), {},
                  Outcome::Error, "could not be started"},
        JudgeCase{"signal_although_all_cases_passed", with(ran(-1), [](auto& e) { e.signal = SIGSEGV; }),
                  all_passed(), Outcome::Error, "ended by SIGSEGV"},
        JudgeCase{"exit_status_2", ran(2), all_passed(), Outcome::Error, "exit status 2"},
        JudgeCase{"exit_status_255", ran(255), all_passed(), Outcome::Error, "exit status 255"},
        JudgeCase{"premature_exit_file", with(ran(0), [](auto& e) { e.premature_exit_file = true; }), all_passed(),
                  Outcome::Error, "exited before googletest finished (premature-exit file left)"},
        JudgeCase{"premature_exit_file_before_a_failure", with(ran(1), [](auto& e) { e.premature_exit_file = true; }),
                  {test_case("S.A", "FAILED", {"bad"}), test_case("S.B", "PASSED"), test_case("S.C", "PASSED")},
                  Outcome::Error, "exited before googletest finished (premature-exit file left)"},
        JudgeCase{"no_json", with(ran(0), [](auto& e) { e.has_json = false; }), {}, Outcome::Error,
                  "wrote no JSON result"},
        JudgeCase{"bad_json", with(ran(1), [](auto& e) { e.json_error = "the JSON result is not JSON"; }), {},
                  Outcome::Error, "the JSON result is not JSON"},
        // The result must hold exactly the listed cases.
        JudgeCase{"names_differ", ran(0), all_passed({"S.A", "S.B", "S.D"}), Outcome::Error,
                  "3 test cases listed, 3 in the result"},
        JudgeCase{"a_case_twice", ran(0), all_passed({"S.A", "S.B", "S.C", "S.C"}), Outcome::Error,
                  "3 test cases listed, 4 in the result"},
        JudgeCase{"a_case_missing", ran(0), all_passed({"S.A", "S.C"}), Outcome::Error,
                  "3 test cases listed, 2 in the result"},
        JudgeCase{"no_case_in_the_result", ran(0), {}, Outcome::Error, "3 test cases listed, 0 in the result"},
        // Then the failures.
        JudgeCase{"exit_1_names_the_first_failed_case",
                  ran(1),
                  {test_case("S.A", "PASSED"),
                   test_case("S.B", "FAILED", {"Expected equality of these values:\n  1\n\t 2\r\n", "second"}),
                   test_case("S.C", "FAILED", {"later"})},
                  Outcome::Fail, "S.B failed: Expected equality of these values: 1 2"},
        JudgeCase{"exit_1_failed_case_without_text", ran(1),
                  {test_case("S.A", "PASSED"), test_case("S.B", "FAILED"), test_case("S.C", "PASSED")}, Outcome::Fail,
                  "S.B failed"},
        JudgeCase{"exit_1_failed_and_skipped", ran(1),
                  {test_case("S.A", "SKIPPED"), test_case("S.B", "FAILED", {"bad"}), test_case("S.C", "PASSED")},
                  Outcome::Fail, "S.B failed: bad"},
        JudgeCase{"exit_1_without_failed_case", ran(1), all_passed(), Outcome::Error,
                  "exit status 1 but no failed test case in the result"},
        JudgeCase{"exit_0_but_a_case_failed", ran(0),
                  {test_case("S.A", "PASSED"), test_case("S.B", "FAILED", {"bad"}), test_case("S.C", "NOT_RUN")},
                  Outcome::Error, "exit status 0 but S.B failed"},
        // A case that did not run checked nothing: never a PASS.
        JudgeCase{"not_run_case", ran(0),
                  {test_case("S.A", "PASSED"), test_case("S.B", "NOT_RUN"), test_case("S.C", "PASSED")},
                  Outcome::Error, "1 listed test case did not pass or fail: S.B (NOT_RUN)"},
        JudgeCase{"skipped_case", ran(0),
                  {test_case("S.A", "SKIPPED"), test_case("S.B", "PASSED"), test_case("S.C", "PASSED")},
                  Outcome::Error, "1 listed test case did not pass or fail: S.A (SKIPPED)"},
        JudgeCase{"skipped_and_not_run", ran(0),
                  {test_case("S.A", "SKIPPED"), test_case("S.B", "PASSED"), test_case("S.C", "NOT_RUN")},
                  Outcome::Error, "2 listed test cases did not pass or fail: S.A (SKIPPED), S.C (NOT_RUN)"},
        JudgeCase{"unknown_outcome", ran(0),
                  {test_case("S.A", "PASSED"), test_case("S.B", "ERRORED"), test_case("S.C", "")}, Outcome::Error,
                  "2 listed test cases did not pass or fail: S.B (ERRORED), S.C (no outcome)"},
        // A failure the result counts but no case carries.
        JudgeCase{"failure_counted_but_no_case_failed", with(ran(0), [](auto& e) { e.reported_failures = 2; }),
                  all_passed(), Outcome::Error,
                  "exit status 0 but the JSON result counts 2 failed test cases and names none"},
        JudgeCase{"failure_counted_with_a_failed_case", with(ran(1), [](auto& e) { e.reported_failures = 1; }),
                  {test_case("S.A", "FAILED", {"bad"}), test_case("S.B", "PASSED"), test_case("S.C", "PASSED")},
                  Outcome::Fail, "S.A failed: bad"},
        JudgeCase{"pass", ran(0), all_passed(), Outcome::Pass, ""}),
    [](const ::testing::TestParamInfo<JudgeCase>& info) { return info.param.name; });

ProgramRecord judged(std::vector<CaseRecord> cases, const ProgramEvidence& evidence) {
    ProgramRecord p;
    p.path = kPath;
    p.cases = std::move(cases);
    station::judge(p, evidence, 30);
    return p;
}

TEST(JudgeDetail, LongFailureTextIsOneShortenedLine) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "word\n\t ";
    const ProgramRecord p = judged({test_case("S.A", "FAILED", {text}), test_case("S.B", "PASSED"),
                                    test_case("S.C", "PASSED")},
                                   ran(1));
    EXPECT_EQ(p.outcome, Outcome::Fail);
    const std::string head = "aio_acceptance: S.A failed: word word";
    EXPECT_EQ(p.detail.rfind(head, 0), 0U) << p.detail;
    EXPECT_EQ(p.detail.find_first_of("\n\t\r"), std::string::npos) << p.detail;
    EXPECT_EQ(p.detail.size(), std::string("aio_acceptance: S.A failed: ").size() + 200 + 3) << p.detail;
    EXPECT_EQ(p.detail.substr(p.detail.size() - 3), "...");
}

TEST(JudgeDetail, ShorteningNeverCutsACharacterInTwo) {
    // 199 bytes, then a two-byte character across the limit of 200.
    const std::string text = std::string(199, 'x') + "\xC2\xB0" "C out of range";
    const ProgramRecord p = judged({test_case("S.A", "FAILED", {text}), test_case("S.B", "PASSED"),
                                    test_case("S.C", "PASSED")},
                                   ran(1));
    EXPECT_EQ(p.detail, "aio_acceptance: S.A failed: " + std::string(199, 'x') + "...");
    // A whole character at the limit stays.
    const std::string whole = std::string(198, 'x') + "\xC2\xB0" "C out of range";
    const ProgramRecord q = judged({test_case("S.A", "FAILED", {whole}), test_case("S.B", "PASSED"),
                                    test_case("S.C", "PASSED")},
                                   ran(1));
    EXPECT_EQ(q.detail, "aio_acceptance: S.A failed: " + std::string(198, 'x') + "\xC2\xB0...");
    EXPECT_NO_THROW((void)nlohmann::json(q.detail).dump());
}

TEST(JudgeDetail, ManyCasesNotRunStayOneShortLine) {
    std::vector<std::string> names;
    std::vector<CaseRecord> cases;
    for (int i = 0; i < 40; ++i) {
        names.push_back("Suite_with_a_long_name.Case_" + std::to_string(i));
        cases.push_back(test_case(names.back(), i % 2 ? "NOT_RUN" : "SKIPPED"));
    }
    ProgramEvidence e = ran(0);
    e.listed = names;
    const ProgramRecord p = judged(cases, e);
    EXPECT_EQ(p.outcome, Outcome::Error);
    EXPECT_EQ(p.detail.rfind("aio_acceptance: 40 listed test cases did not pass or fail: "
                             "Suite_with_a_long_name.Case_0 (SKIPPED), Suite_with_a_long_name.Case_1 (NOT_RUN)",
                             0),
              0U)
        << p.detail;
    EXPECT_EQ(p.detail.find('\n'), std::string::npos);
    EXPECT_LE(p.detail.size(), 300U) << p.detail;
    EXPECT_EQ(p.detail.find("Case_39"), std::string::npos) << p.detail;
}

}  // namespace
