// googletest's own flags on the module programs, seen through the call
// trace: what each flag makes the programs do with their module.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fault_run.h"

namespace {

using testsupport::FaultRun;
using testsupport::Program;
using testsupport::run_with_scenario;

std::vector<std::string> construct_and_destroy(const Program& p) {
    const std::string module = p.module + "#0";
    std::vector<std::string> calls = {module + " construct"};
    // The relay module's destructor is the header's own: it is not traced.
    if (p.module != "relay") calls.push_back(module + " destroy -> 0");
    return calls;
}

void expect_only(const std::vector<std::string>& trace, const std::vector<std::string>& fragments) {
    ASSERT_EQ(trace.size(), fragments.size()) << testsupport::joined_lines(trace);
    for (std::size_t i = 0; i < trace.size(); ++i) {
        EXPECT_NE(trace[i].find(fragments[i]), std::string::npos) << trace[i];
    }
}

class ProgramFlags : public testing::TestWithParam<Program> {};

TEST_P(ProgramFlags, ListTestsOnlyConstructsAndDestroysTheModule) {
    const FaultRun run = run_with_scenario(GetParam().name, "", {"--gtest_list_tests"});
    EXPECT_EQ(run.report.process.exit_status, 0);
    EXPECT_NE(run.report.process.out.find("Connection_Test."), std::string::npos) << run.report.process.out;
    EXPECT_EQ(run.report.process.out.find("[ RUN"), std::string::npos);
    expect_only(run.trace, construct_and_destroy(GetParam()));
}

TEST_P(ProgramFlags, FilterMatchingNothingRunsNothingAndPasses) {
    const FaultRun run = run_with_scenario(GetParam().name, "", {"--gtest_filter=No_Such_Suite.*"});
    EXPECT_EQ(run.report.process.exit_status, 0);
    for (const auto& t : run.report.tests) EXPECT_FALSE(t.ran) << t.name;
    expect_only(run.trace, construct_and_destroy(GetParam()));
}

TEST_P(ProgramFlags, RepeatTwiceInitialisesTwice) {
    const FaultRun run = run_with_scenario(GetParam().name, "", {"--gtest_repeat=2"});
    EXPECT_EQ(run.report.process.exit_status, 0) << run.report.process.out;
    int inits = 0;
    for (const auto& line : run.trace) inits += line.find(" init -> 0") != std::string::npos;
    EXPECT_EQ(inits, 2) << testsupport::joined_lines(run.trace);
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
            run_with_scenario(GetParam().name, "", {"--gtest_shuffle", "--gtest_random_seed=" + std::to_string(seed)});
        const auto order = testsupport::run_order(run.report.process.out);
        ASSERT_EQ(order.size(), GetParam().tests.size());
        std::set<std::string> before_init;
        for (const auto& name : order) {
            if (name.rfind("Connection_Test.", 0) == 0) break;
            before_init.insert(name);
        }
        const auto failed = run.report.failed_names();
        EXPECT_EQ(std::set<std::string>(failed.begin(), failed.end()), before_init);
        EXPECT_EQ(run.report.process.exit_status, before_init.empty() ? 0 : 1);
        seeds_with_failures += !before_init.empty();
    }
    if (GetParam().tests.size() > 1) {
        EXPECT_GT(seeds_with_failures, 0) << "no seed put a test case before the connection test";
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramFlags, testing::ValuesIn(testsupport::programs()),
                         [](const testing::TestParamInfo<Program>& info) { return info.param.name; });

}  // namespace
