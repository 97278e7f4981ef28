// The exports' text as units: what XML 1.0 and CSV may carry, a failure in
// one line, and every run in every format whatever it left.
#include "station/export.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace station {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

struct TextRow {
    const char* name;
    std::string raw;
    std::string exported;
};

class ExportText : public ::testing::TestWithParam<TextRow> {};

TEST_P(ExportText, KeepsWhatXmlAllowsReplacesTheRest) { EXPECT_EQ(export_text(GetParam().raw), GetParam().exported); }

INSTANTIATE_TEST_SUITE_P(
    Characters, ExportText,
    ::testing::Values(
        TextRow{"plain", "a<b>&\"c\"", "a<b>&\"c\""},
        TextRow{"tab_and_line_ends", "a\tb\nc\r\n", "a\tb\nc\r\n"},
        TextRow{"c0_controls", std::string("a\x00" "b\x01\x08\x0b\x0c\x1b\x1f" "c", 10),
                "a" + kReplacement + "b" + kReplacement + kReplacement + kReplacement + kReplacement + kReplacement +
                    kReplacement + "c"},
        TextRow{"del_and_c1_are_xml", "\x7f\xC2\x85", "\x7f\xC2\x85"},
        TextRow{"fffe_ffff", "\xEF\xBF\xBE\xEF\xBF\xBF", kReplacement + kReplacement},
        TextRow{"fffd_and_the_last_plane", "\xEF\xBF\xBD\xF4\x8F\xBF\xBD", "\xEF\xBF\xBD\xF4\x8F\xBF\xBD"},
        TextRow{"lone_surrogates", "\xED\xA0\x80x\xED\xBF\xBF", std::string() + kReplacement + kReplacement +
                                                                   kReplacement + "x" + kReplacement + kReplacement +
                                                                   kReplacement},
        TextRow{"overlong", "\xC0\xAF", kReplacement + kReplacement},
        TextRow{"cut_short", "ab\xE2\x82", "ab" + kReplacement + kReplacement},
        TextRow{"beyond_unicode", "\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
        TextRow{"stray_bytes", "\xFF\xFEok\x80", kReplacement + kReplacement + "ok" + kReplacement},
        TextRow{"four_bytes", "\xF0\x9F\x94\xA7", "\xF0\x9F\x94\xA7"}),
    [](const ::testing::TestParamInfo<TextRow>& info) { return std::string(info.param.name); });

struct MessageRow {
    const char* name;
    FailureRecord failure;
    std::string failing_call;
    std::string message;
};

class FailureMessage : public ::testing::TestWithParam<MessageRow> {};

TEST_P(FailureMessage, IsOneLineWithWhereTheCheckAndItsValues) {
    const std::string message = failure_message(GetParam().failure, GetParam().failing_call);
    EXPECT_EQ(message, GetParam().message);
    EXPECT_EQ(message.find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    GoogletestTexts, FailureMessage,
    ::testing::Values(
        MessageRow{"equality_both_values",
                   {"src/aio.cpp", 78, "Expected equality of these values:\n  read(1)\n    Which is: 0\n  limit\n    Which is: 3\n"},
                   "",
                   "src/aio.cpp:78: read(1) == limit (0 vs 3)"},
        MessageRow{"equality_literal",
                   {"src/aio.cpp", 78, "Expected equality of these values:\n  Testmodul0.set_OutputRegister(i,Data)\n"
                                       "    Which is: 0\n  3"},
                   "[tavrix_sim] aio#0 set_OutputRegister reg=1 value=10001 -> 0 fault=faults[0]",
                   "src/aio.cpp:78: Testmodul0.set_OutputRegister(i,Data) == 3 (0 vs 3) (failing call: [tavrix_sim] "
                   "aio#0 set_OutputRegister reg=1 value=10001 -> 0 fault=faults[0])"},
        MessageRow{"equality_with_the_checks_message",
                   {"t.cpp", 9, "Expected equality of these values:\n  a\n    Which is: 1\n  b\n    Which is: 2\nregister 7"},
                   "",
                   "t.cpp:9: a == b (1 vs 2) register 7"},
        MessageRow{"boolean",
                   {"t.cpp", 12, "Value of: ready()\n  Actual: false\nExpected: true"},
                   "",
                   "t.cpp:12: Value of: ready() Actual: false Expected: true"},
        MessageRow{"comparison", {"t.cpp", 14, "Expected: (a) < (b), actual: 5 vs 4"}, "",
                   "t.cpp:14: Expected: (a) < (b), actual: 5 vs 4"},
        MessageRow{"no_file", {"", 0, "Failed\nthe module did not answer"}, "",
                   "Failed the module did not answer"},
        MessageRow{"empty", {"t.cpp", 3, ""}, "", "t.cpp:3"}),
    [](const ::testing::TestParamInfo<MessageRow>& info) { return std::string(info.param.name); });

RunRecord run_of(const std::string& id, std::optional<Outcome> outcome) {
    RunRecord run;
    run.id = id;
    run.station = "s";
    run.serial = "SN-1";
    run.plan = "p";
    run.outcome = outcome;
    run.detail = outcome ? "the station stopped before the run finished (killed or power lost)" : "";
    return run;
}

ProgramRecord ended(const std::string& path, Outcome outcome, const std::string& detail) {
    ProgramRecord p;
    p.path = path;
    p.outcome = outcome;
    p.detail = detail;
    return p;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Runs that left no case, or no program at all, are in CSV and JUnit.
TEST(EveryRun, LeavesALineAndAnErrorEachWhateverItLeft) {
    std::vector<RunRecord> runs = {run_of("r-aborted", Outcome::Aborted), run_of("r-open", std::nullopt),
                                   run_of("r-timeout", Outcome::Timeout), run_of("r-pass", Outcome::Pass)};
    runs[2].programs.push_back(ended("/opt/hang", Outcome::Timeout, "hang: no end within the timeout of 1 s"));
    runs[3].programs.push_back(ended("/opt/ok", Outcome::Pass, "ok: 1 of 1 test cases passed"));
    runs[3].programs[0].cases.push_back(CaseRecord{"S", "c", 0, "PASSED", 1, {}, "", "", "", ""});

    const std::string csv = export_csv(runs);
    EXPECT_EQ(count(csv, "\r\n"), 1U + 1 + 1 + 1 + 2);
    EXPECT_NE(csv.find("r-aborted,s,SN-1,,p,0,,ABORTED,,,(run),,ABORTED,0.000,the station stopped"), std::string::npos)
        << csv;
    EXPECT_NE(csv.find("r-open,s,SN-1,,p,0,,,,,(run),,RUNNING,0.000,\"the run has not finished"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",/opt/hang,,(program),,TIMEOUT,0.000,hang: no end within the timeout of 1 s,\r\n"),
              std::string::npos) << csv;
    EXPECT_NE(csv.find(",/opt/ok,S,c,0,PASSED,0.001,,\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",/opt/ok,,(program),,PASS,0.000,ok: 1 of 1 test cases passed,\r\n"), std::string::npos) << csv;

    const std::string junit = export_junit(runs);
    EXPECT_EQ(count(junit, "<testsuite "), 4U);
    EXPECT_EQ(count(junit, "<error "), 3U);
    EXPECT_NE(junit.find("<testsuite name=\"SN-1 (no program) run r-aborted\""), std::string::npos) << junit;
    EXPECT_NE(junit.find("name=\"(run r-open)\""), std::string::npos) << junit;
    EXPECT_NE(junit.find("type=\"RUNNING\""), std::string::npos) << junit;
    EXPECT_NE(junit.find("<error message=\"hang: no end within the timeout of 1 s\" type=\"TIMEOUT\"/>"),
              std::string::npos) << junit;
}

// Each case of every outcome is one element of the kind its suite counts:
// a reader that counts elements finds the suite's counts, and a failed case
// is a failure even when no text of it was kept.
TEST(JunitCounts, AreTheElementsAReaderFinds) {
    RunRecord run = run_of("r", Outcome::Error);
    run.programs.push_back(ended("/opt/x", Outcome::Error, "x: ended by SIGSEGV; S.crash was running"));
    auto& cases = run.programs[0].cases;
    const FailureRecord first{"x.cpp", 7, "Expected equality of these values:\n  a\n    Which is: 1\n  2"};
    const FailureRecord second{"x.cpp", 9, "Failed\nagain"};
    cases.push_back(CaseRecord{"S", "pass", 0, "PASSED", 1, {}, "", "", "", ""});
    cases.push_back(CaseRecord{"S", "two_failures", 1, "FAILED", 1, {first, second}, "", "", "", ""});
    cases.push_back(CaseRecord{"S", "no_text", 2, "FAILED", 1, {}, "", "", "", ""});
    cases.push_back(CaseRecord{"S", "skip", 3, "SKIPPED", 0, {}, "", "", "", ""});
    cases.push_back(CaseRecord{"S", "crash", 4, "ERROR", 0, {second}, "", "", "", ""});
    cases.push_back(CaseRecord{"S", "stopped", 5, "ABORTED", 0, {}, "", "", "", ""});
    cases.push_back(CaseRecord{"S", "hung", 6, "TIMEOUT", 0, {}, "", "", "", ""});
    cases.push_back(CaseRecord{"S", "never", 7, "NOT_RUN", 0, {}, "", "", "", ""});
    cases.push_back(CaseRecord{"S", "odd", 8, "SOMETHING", 0, {}, "", "", "", ""});
    const std::string junit = export_junit({run});
    // The program's own error besides the three cases that never ended.
    EXPECT_NE(junit.find(" tests=\"10\" failures=\"2\" errors=\"4\" skipped=\"3\" "), std::string::npos) << junit;
    EXPECT_EQ(count(junit, "<failure "), 2U);
    EXPECT_EQ(count(junit, "<error "), 4U);
    EXPECT_EQ(count(junit, "<skipped/>"), 3U);
    // Two failures of one case: one element, the first's message, both texts.
    EXPECT_NE(junit.find("<failure message=\"x.cpp:7: a == 2 (1 vs 2)\" type=\"failure\">x.cpp:7\nExpected equality"
                         " of these values:\n  a\n    Which is: 1\n  2\n\nx.cpp:9\nFailed\nagain</failure>"),
              std::string::npos)
        << junit;
    EXPECT_NE(junit.find("<failure message=\"failed; no failure text was recorded\" type=\"failure\"/>"),
              std::string::npos) << junit;
    EXPECT_NE(junit.find("<error message=\"running when the program ended; it had failed: x.cpp:9: Failed again\" "
                         "type=\"ERROR\">x.cpp:9\nFailed\nagain</error>"),
              std::string::npos) << junit;
    EXPECT_NE(junit.find("<error message=\"running when the program was stopped\" type=\"ABORTED\"/>"),
              std::string::npos) << junit;
    EXPECT_NE(junit.find("<error message=\"running when the timeout ran out\" type=\"TIMEOUT\"/>"), std::string::npos)
        << junit;
}

// Written run by run, the JSON export is the very text of the whole
// document dumped at once, for none, one and several runs.
TEST(JsonStream, IsTheWholeDocumentsText) {
    std::vector<RunRecord> runs = {run_of("r-1", Outcome::Pass), run_of("r-2", Outcome::Fail),
                                   run_of("r-3", std::nullopt)};
    runs[1].programs.push_back(ended("/opt/x", Outcome::Fail, "line one\nline two"));
    for (std::size_t n = 0; n <= runs.size(); ++n) {
        const std::vector<RunRecord> some(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(n));
        nlohmann::json whole = {{"runs", nlohmann::json::array()}};
        for (const auto& r : some) whole["runs"].push_back(run_to_json(r));
        EXPECT_EQ(export_json(some), dump_json(whole) + "\n") << n << " run(s)";
    }
}

struct CsvCell {
    const char* name;
    std::string raw;
    std::string written;
};

class CsvCellText : public ::testing::TestWithParam<CsvCell> {};

// RFC 4180 as a strict reader takes it: a cell is quoted whole, the
// apostrophe that defuses a formula inside its quotes.
TEST_P(CsvCellText, IsQuotedWholeWithItsApostropheInside) {
    RunRecord run = run_of("r", Outcome::Pass);
    run.operator_id = GetParam().raw;
    const std::string csv = export_csv({run});
    EXPECT_NE(csv.find(",SN-1," + GetParam().written + ",p,"), std::string::npos) << csv;
}

INSTANTIATE_TEST_SUITE_P(
    Cells, CsvCellText,
    ::testing::Values(CsvCell{"plain", "op 7", "op 7"}, CsvCell{"empty", "", ""},
                      CsvCell{"comma", "a,b", "\"a,b\""}, CsvCell{"quotes", "say \"hi\"", "\"say \"\"hi\"\"\""},
                      CsvCell{"line_ends", "a\r\nb", "\"a\r\nb\""}, CsvCell{"formula", "=1+1", "'=1+1"},
                      CsvCell{"formula_with_quotes", "=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
                      CsvCell{"formula_with_a_comma", "@SUM(1,2)", "\"'@SUM(1,2)\""},
                      CsvCell{"tab_first", "\tx", "'\tx"}, CsvCell{"cr_first", "\rx", "\"'\rx\""},
                      CsvCell{"not_utf8", "=\xFF,", "\"'=\xEF\xBF\xBD,\""}),
    [](const ::testing::TestParamInfo<CsvCell>& info) { return std::string(info.param.name); });

struct AwkwardText {
    const char* name;
    std::string text;
};

// A run carrying the text in every field that holds text, with programs,
// cases and failures of every shape around it.
RunRecord awkward_run(const std::string& text) {
    RunRecord run = run_of(text, Outcome::Fail);
    run.station = run.serial = run.operator_id = run.plan = run.detail = run.software_version = text;
    run.started_at = text;
    run.finished_at = text;
    run.attempt = -3;
    ProgramRecord full = ended(text, Outcome::Fail, text);
    full.index = 2;
    full.sha256 = full.console = full.result_json = full.trace = text;
    full.exit_status = 1;
    full.signal = 9;
    full.duration_ms = -12;
    full.listed_cases = 7;
    full.warnings = text + "\n  \n" + text + "\nlast";
    full.cases.push_back(CaseRecord{text, text, 0, text, 5, {{text, 3, text}, {"", 0, ""}}, text, text, text, text});
    full.cases.push_back(CaseRecord{"", "", 1, "PASSED", 0, {}, "", "", "", ""});
    run.programs = {ended("", Outcome::Error, ""), full};
    return run;
}

class JsonStreamText : public ::testing::TestWithParam<AwkwardText> {};

// The run-by-run text equals the whole document's dump whatever the text:
// escapes, controls, text that is not UTF-8 (replaced the same way).
TEST_P(JsonStreamText, IsTheWholeDocumentsText) {
    const std::vector<RunRecord> runs = {awkward_run(GetParam().text), run_of("r-open", std::nullopt)};
    nlohmann::json whole = {{"runs", nlohmann::json::array()}};
    for (const auto& r : runs) whole["runs"].push_back(run_to_json(r));
    EXPECT_EQ(export_json(runs), dump_json(whole) + "\n");
}

std::string every_control() {
    std::string text;
    for (char c = 1; c < 0x20; ++c) text += c;
    return std::string(1, '\0') + text + "\x7f";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonStreamText,
    ::testing::Values(AwkwardText{"empty", ""}, AwkwardText{"quotes_and_backslashes", "a\"b\\c\\\"/"},
                      AwkwardText{"controls", every_control()},
                      AwkwardText{"multibyte", "Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x94\xA7 \xEF\xBF\xBE"},
                      AwkwardText{"stray_bytes", "\xFF\xFEok\x80"}, AwkwardText{"cut_short", "ab\xE2\x82"},
                      AwkwardText{"surrogate", "\xED\xA0\x80x"}, AwkwardText{"overlong", "\xC0\xAF\xE0\x80\xAF"},
                      AwkwardText{"beyond_unicode", "\xF4\x90\x80\x80"},
                      AwkwardText{"lines", "one\r\ntwo\n\n  three\t"}),
    [](const ::testing::TestParamInfo<AwkwardText>& info) { return std::string(info.param.name); });

// Line ends in an attribute are kept as references: a parser would fold
// them into spaces.
TEST(JunitText, AttributesKeepLineEndsAndEscapeMarkup) {
    RunRecord run = run_of("r", Outcome::Error);
    run.serial = "a\nb\tc\r<&>'\"";
    run.programs.push_back(ended("/opt/x", Outcome::Error, "why\nbecause"));
    const std::string junit = export_junit({run});
    EXPECT_NE(junit.find("<property name=\"serial\" value=\"a&#10;b&#9;c&#13;&lt;&amp;&gt;&apos;&quot;\"/>"),
              std::string::npos) << junit;
    EXPECT_NE(junit.find("message=\"why&#10;because\""), std::string::npos) << junit;
}

}  // namespace
}  // namespace station
