// How a scenario is used over a run: entries that never fire are named at
// exit (a warning: the status stays the report's), and counts restart at
// each init(), so every iteration of --gtest_repeat meets the same faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault_run.h"

namespace {

using namespace testsupport;

// Lines of standard error that hold `fragment`.
std::vector<std::string> lines_with(const std::string& text, const std::string& fragment) {
    std::vector<std::string> found;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.find(fragment) != std::string::npos) found.push_back(line);
        start = end + 1;
    }
    return found;
}

struct UnusedCase {
    std::string name;
    std::string program;
    std::string scenario;
    int exit_status;
    std::vector<std::string> warnings;  // after "scenario <path>: ", in order
};

void PrintTo(const UnusedCase& c, std::ostream* out) { *out << c.name; }

class UnusedEntries : public testing::TestWithParam<UnusedCase> {};

TEST_P(UnusedEntries, AreNamedAtExitWithoutChangingTheStatus) {
    const UnusedCase& c = GetParam();
    const FaultRun run = run_with_scenario(c.program, c.scenario);
    EXPECT_EQ(run.report.process.exit_status, c.exit_status) << run.report.process.out;
    std::vector<std::string> expected;
    for (const auto& w : c.warnings) expected.push_back("scenario.json: " + w);
    std::vector<std::string> seen;
    for (const auto& line : lines_with(run.report.process.err, "tavrix_sim:")) {
        const auto at = line.find("scenario.json: ");
        EXPECT_EQ(line.rfind("tavrix_sim: scenario /", 0), 0U) << line;
        seen.push_back(at == std::string::npos ? line : line.substr(at));
    }
    EXPECT_EQ(seen, expected) << run.report.process.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnusedEntries,
    testing::Values(
        // A relay fault under the aio program: it passes, and says so.
        UnusedCase{"relay_fault_under_aio", "aio_acceptance",
                   R"({"faults":[{"module":"relay","op":"set_OutputBit","bit":5,"value":true,"return":1}]})", 0,
                   {"faults[0] never matched a call"}},
        UnusedCase{"register_99", "aio_acceptance",
                   R"({"faults":[{"module":"aio","op":"get_InputRegister","register":99,"return":1}]})", 0,
                   {"faults[0] never matched a call"}},
        UnusedCase{"some_fire_some_not", "relay_acceptance",
                   R"({"faults":[{"module":"relay","op":"get_OutputRegister","register":7,"return":1},
                                 {"module":"relay","op":"set_OutputBit","bit":5,"value":true,"return":1},
                                 {"module":"relay","op":"set_OutputBit","bit":5,"value":true,"return":2}],
                       "module_faults":{"pwm":{"init":1},"relay":{"config_mask":"0x0F"}}})",
                   1,
                   {"faults[0] never matched a call",
                    "faults[2] never fired: an earlier fault decided every call it matched",
                    "module_faults.relay.config_mask never changed what a call kept",
                    "module_faults.pwm.init never matched a call"}},
        UnusedCase{"every_entry_fires", "relay_acceptance",
                   R"({"module_faults":{"relay":{"config_mask":"0xFF","connection_test":0}}})", 1, {}}),
    [](const testing::TestParamInfo<UnusedCase>& info) { return info.param.name; });

int count(const std::vector<std::string>& lines, const std::string& fragment) {
    int n = 0;
    for (const auto& line : lines) n += line.find(fragment) != std::string::npos;
    return n;
}

// Repeated, each iteration fails the same test case at the same call.
TEST(RepeatedRun, EveryIterationMeetsTheSameFaults) {
    const FaultRun run = run_with_scenario(
        "aio_acceptance",
        R"({"faults":[{"module":"aio","op":"get_OutputRegister","register":9,"mode":3,"occurrence":1,"store":9998}]})",
        {"--gtest_repeat=3"});
    EXPECT_EQ(run.report.process.exit_status, 1);
    EXPECT_EQ(count(run.trace, "get_OutputRegister reg=9 -> 0 stored=9998 fault=faults[0]"), 3)
        << joined_lines(run.trace);
    const auto failed = lines_with(run.report.process.out, "[  FAILED  ] mA_OUT_0_20.Write_Read_Output_Register (");
    EXPECT_EQ(failed.size(), 3U) << run.report.process.out;
    EXPECT_EQ(run.report.process.err, "");
    // googletest's record holds the last iteration only.
    EXPECT_EQ(run.report.failed_names(), std::vector<std::string>{"mA_OUT_0_20.Write_Read_Output_Register"});
}

// init() restarts the counts and is counted after: a rule on the second
// init() of a run never fires, and the run says so.
TEST(RepeatedRun, RuleOnASecondInitNeverFires) {
    const FaultRun run = run_with_scenario(
        "pwm_acceptance", R"({"faults":[{"module":"pwm","op":"init","occurrence":2,"return":1}]})",
        {"--gtest_repeat=2"});
    EXPECT_EQ(run.report.process.exit_status, 0) << run.report.process.out;
    EXPECT_EQ(count(run.trace, "pwm#0 init -> 0"), 2) << joined_lines(run.trace);
    const auto warnings = lines_with(run.report.process.err, "tavrix_sim:");
    ASSERT_EQ(warnings.size(), 1U) << run.report.process.err;
    EXPECT_NE(warnings[0].find("scenario.json: faults[0] never fired: occurrence 2, but at most 1 matching calls"),
              std::string::npos)
        << warnings[0];
}

}  // namespace
