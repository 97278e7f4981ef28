// The symptom catalogue as the runner asks it: which entry a failed case
// gets from its program, case and failing call, and the cases it names
// that a program does not list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "station/config.h"
#include "station/record.h"
#include "station/symptoms.h"
#include "unit_files.h"

namespace {

const char* const kCatalogue = R"(
[[symptom]]
program = "relay_acceptance"
case = "Write_Output_Coil.Write_1"
code = "REL-COIL"
text = "a relay coil does not switch"

[[symptom]]
program = "relay_acceptance"
case = "Write_Output_Coil.Write_1"
call = "set_OutputBit bit=5"
code = "REL-C5"
text = "relay coil 5 does not switch"
next = "reseat the relay module and test once more"

[[symptom]]
program = "relay_acceptance"
case = "Write_Output_Coil.Write_1"
call = "set_OutputBit bit=1"
code = "REL-C1"
text = "relay coil 1 does not switch"
)";

station::SymptomCatalogue catalogue(const unittest::TempDir& dir) {
    return station::load_symptoms(dir.write("symptoms.toml", kCatalogue), {"relay_acceptance", "aio_acceptance"});
}

struct MatchRow {
    const char* name;
    const char* program;
    const char* test_case;
    const char* failing_call;
    const char* code;  // "" for none
};

void PrintTo(const MatchRow& row, std::ostream* out) { *out << row.name; }

class Match : public ::testing::TestWithParam<MatchRow> {};

TEST_P(Match, TheCallsEntryElseTheCasesElseNone) {
    const MatchRow& row = GetParam();
    unittest::TempDir dir;
    const auto symptoms = catalogue(dir);
    const station::Symptom* found = symptoms.match(row.program, row.test_case, row.failing_call);
    EXPECT_EQ(found ? found->code : "", row.code);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Match,
    ::testing::Values(
        MatchRow{"coil_5", "relay_acceptance", "Write_Output_Coil.Write_1",
                 "[tavrix_sim] relay#0 set_OutputBit bit=5 value=1 -> 1 fault=faults[0]", "REL-C5"},
        MatchRow{"coil_1", "relay_acceptance", "Write_Output_Coil.Write_1",
                 "[tavrix_sim] relay#0 set_OutputBit bit=1 value=1 -> 1", "REL-C1"},
        // bit=5 is a word, not a prefix: bit=50 is another coil.
        MatchRow{"coil_50_is_not_5", "relay_acceptance", "Write_Output_Coil.Write_1",
                 "[tavrix_sim] relay#0 set_OutputBit bit=50 value=1 -> 1", "REL-COIL"},
        MatchRow{"other_call", "relay_acceptance", "Write_Output_Coil.Write_1",
                 "[tavrix_sim] relay#0 get_OutputBit bit=5 -> 1", "REL-COIL"},
        MatchRow{"no_trace", "relay_acceptance", "Write_Output_Coil.Write_1", "", "REL-COIL"},
        MatchRow{"other_case", "relay_acceptance", "Write_Output_Coil.Write_0",
                 "[tavrix_sim] relay#0 set_OutputBit bit=5 value=0 -> 1", ""},
        MatchRow{"other_program", "aio_acceptance", "Write_Output_Coil.Write_1",
                 "[tavrix_sim] relay#0 set_OutputBit bit=5 value=1 -> 1", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Describe, OnlyAFailedCaseGetsItsSymptom) {
    unittest::TempDir dir;
    const auto symptoms = catalogue(dir);
    station::CaseRecord failed;
    failed.suite = "Write_Output_Coil";
    failed.name = "Write_1";
    failed.outcome = "FAILED";
    failed.failing_call = "[tavrix_sim] relay#0 set_OutputBit bit=5 value=1 -> 1";
    station::CaseRecord passed = failed;
    passed.outcome = "PASSED";
    symptoms.describe("relay_acceptance", failed);
    symptoms.describe("relay_acceptance", passed);
    EXPECT_EQ(failed.symptom_code, "REL-C5");
    EXPECT_EQ(failed.symptom_text, "relay coil 5 does not switch");
    EXPECT_EQ(failed.symptom_next, "reseat the relay module and test once more");
    EXPECT_EQ(passed.symptom_code, "");
    EXPECT_EQ(passed.symptom_text, "");
}

TEST(Unlisted, NamesTheFileTheEntryAndTheCase) {
    unittest::TempDir dir;
    const auto symptoms = catalogue(dir);
    EXPECT_EQ(symptoms.unlisted_case("relay_acceptance", {"Connection_Test.Modul_1", "Write_Output_Coil.Write_1"}), "");
    EXPECT_EQ(symptoms.unlisted_case("relay_acceptance", {"Connection_Test.Modul_1"}),
              dir.file("symptoms.toml") + ": symptom[0].case: relay_acceptance has no test case "
                                          "\"Write_Output_Coil.Write_1\"");
    EXPECT_EQ(symptoms.unlisted_case("aio_acceptance", {}), "") << "no entry of its own";
}

}  // namespace
