// googletest's own flags on the module programs, seen through the call
// trace: what each flag makes the programs do with their module.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fault_run.h"

namespace {

using testsupport::FaultRun;
using testsupport::run_with_scenario;

// Runs each acceptance program as a process of its own with one googletest flag and holds its exit
// status, test report and call trace against what the flag should cause. Every row of kPrograms
// goes through all four parameterised tests. Listing and a filter that matches nothing share one
// expected trace, built by construct_and_destroy and checked by expect_only, because the module is
// made and destroyed even when no test case runs. Repeating and shuffling look instead at how
// often, and how early, the connection test case initialises the module.
struct ProgramCase {
    std::string program;
    std::string module;  // as the trace names it
    int tests;
    bool traces_destroy;  // the relay module's destructor is the header's own
};

const std::vector<ProgramCase> kPrograms = {
    {"aio_acceptance", "aio#0", 20, true},
    {"relay_acceptance", "relay#0", 7, false},
    {"pwm_acceptance", "pwm#0", 1, true},
    {"temp_acceptance", "temperature#0", 1, true},
};

void PrintTo(const ProgramCase& c, std::ostream* out) { *out << c.program; }

// The destructor's line is expected only when the row says so: aio gives {"aio#0 construct",
// "aio#0 destroy -> 0"}, relay just {"relay#0 construct"}.
std::vector<std::string> construct_and_destroy(const ProgramCase& p) {
    std::vector<std::string> calls = {p.module + " construct"};
    if (p.traces_destroy) calls.push_back(p.module + " destroy -> 0");
    return calls;
}

void expect_only(const std::vector<std::string>& trace, const std::vector<std::string>& fragments) {
    // Stops on a length mismatch, since the loop indexes both vectors by the trace's size. ASSERT
    // leaves only this helper, not the calling test.
    ASSERT_EQ(trace.size(), fragments.size()) << testsupport::lines(trace);
    for (std::size_t i = 0; i < trace.size(); ++i) {
        EXPECT_NE(trace[i].find(fragments[i]), std::string::npos) << trace[i];
    }
}

class ProgramFlags : public testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramFlags, ListTestsOnlyConstructsAndDestroysTheModule) {
    const FaultRun run = run_with_scenario(GetParam().program, "", {"--gtest_list_tests"});
    EXPECT_EQ(run.report.process.exit_status, 0);
    EXPECT_NE(run.report.process.out.find("Connection_Test."), std::string::npos) << run.report.process.out;
    EXPECT_EQ(run.report.process.out.find("[ RUN"), std::string::npos);
    expect_only(run.trace, construct_and_destroy(GetParam()));
}

TEST_P(ProgramFlags, FilterMatchingNothingRunsNothingAndPasses) {
    const FaultRun run = run_with_scenario(GetParam().program, "", {"--gtest_filter=No_Such_Suite.*"});
    EXPECT_EQ(run.report.process.exit_status, 0);
    for (const auto& t : run.report.tests) EXPECT_FALSE(t.ran) << t.name;
    expect_only(run.trace, construct_and_destroy(GetParam()));
}

TEST_P(ProgramFlags, RepeatTwiceInitialisesTwice) {
    const FaultRun run = run_with_scenario(GetParam().program, "", {"--gtest_repeat=2"});
    EXPECT_EQ(run.report.process.exit_status, 0) << run.report.process.out;
    int inits = 0;
    // Adds 1 for each line that holds a successful init; an init that returned another code would
    // not count.
    for (const auto& line : run.trace) inits += line.find(" init -> 0") != std::string::npos;
    EXPECT_EQ(inits, 2) << testsupport::lines(run.trace);
    EXPECT_EQ(testsupport::find_in_trace(run.trace, " construct"), 0);
}

// Shuffled, a test case that runs before the connection test case meets a
// module nobody initialised, which refuses every access: those fail, and
// only those, since every later test case sets up its own mode.
TEST_P(ProgramFlags, ShuffleFailsOnlyTheTestCasesBeforeInitialisation) {
    int seeds_with_failures = 0;
    for (int seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const FaultRun run =
            run_with_scenario(GetParam().program, "", {"--gtest_shuffle", "--gtest_random_seed=" + std::to_string(seed)});
        const auto order = testsupport::run_order(run.report.process.out);
        ASSERT_EQ(order.size(), static_cast<std::size_t>(GetParam().tests));
        std::set<std::string> before_init;
        for (const auto& name : order) {
            // Prefix test: the order A.x, B.y, Connection_Test.Legal_Modul0, C.z leaves A.x and
            // B.y in before_init, and exactly those must have failed.
            if (name.rfind("Connection_Test.", 0) == 0) break;
            before_init.insert(name);
        }
        const auto failed = run.report.failed_names();
        EXPECT_EQ(std::set<std::string>(failed.begin(), failed.end()), before_init);
        EXPECT_EQ(run.report.process.exit_status, before_init.empty() ? 0 : 1);
        seeds_with_failures += !before_init.empty();
    }
    // Programs with a single test case (pwm, temp) have nothing to shuffle. For the others, six
    // seeds that all kept the connection test case first would leave the checks above proving
    // nothing.
    if (GetParam().tests > 1) {
        EXPECT_GT(seeds_with_failures, 0) << "no seed put a test case before the connection test";
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramFlags, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<ProgramCase>& info) { return info.param.program; });

}  // namespace
