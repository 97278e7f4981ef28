// The module programs run as an operator runs them, on the default
// simulated modules: what they list, what they report, how they exit.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "catalogue.h"
#include "program_run.h"

using testsupport::Program;
using testsupport::program_path;
using testsupport::run_order;
using testsupport::run_program;
using testsupport::run_with_report;
using testsupport::with_args;

namespace {

// Names as --gtest_list_tests prints them ("Suite." then "  Test" lines).
std::vector<std::string> listed_tests(const std::string& output) {
    std::vector<std::string> names;
    std::string suite;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("  ", 0) == 0) {
            names.push_back(suite + line.substr(2));
        } else if (!line.empty()) {
            suite = line;
        }
    }
    return names;
}

class ModuleProgram : public testing::TestWithParam<Program> {};

TEST_P(ModuleProgram, ListsItsTestCasesInOrder) {
    const auto run = run_program(program_path(GetParam().name), with_args({"--gtest_list_tests"}));
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(listed_tests(run.out), GetParam().tests);
}

TEST_P(ModuleProgram, GoodModulePassesEveryTestCaseInOrder) {
    const auto run = run_with_report(program_path(GetParam().name));
    EXPECT_EQ(run.process.exit_status, 0) << run.process.out;
    EXPECT_EQ(run_order(run.process.out), GetParam().tests);
    EXPECT_TRUE(run.failed_names().empty()) << run.process.out;
    EXPECT_EQ(run.tests.size(), GetParam().tests.size());
    EXPECT_NE(run.process.out.find("[  PASSED  ] " + std::to_string(GetParam().tests.size()) + " test"),
              std::string::npos);
    EXPECT_EQ(run.process.err, "") << "the programs print nothing of their own";
}

// The folder a program is started from is not where its libraries are
// looked for: files there named like them (here not libraries at all) are
// never opened.
TEST_P(ModuleProgram, RunsTheSameFromAFolderHoldingItsLibrariesNames) {
    const testsupport::TempDir folder;
    for (const char* name : {"libtavrix_sim.so.1", "libstdc++.so.6", "libm.so.6", "libgcc_s.so.1", "libc.so.6"}) {
        testsupport::write_file(folder.file(name), "not a library\n");
    }
    testsupport::RunOptions options;
    options.under_emulator = false;
    options.args = {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", folder.path()};
    for (const auto& word : testsupport::emulator_prefix()) options.args.push_back(word);
    options.args.push_back(program_path(GetParam().name));
    const auto run = run_program("/bin/sh", options);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run_order(run.out), GetParam().tests);
}

// The second iteration starts with the connection test again, so it passes too.
TEST_P(ModuleProgram, RepeatedRunPassesTwice) {
    const auto run = run_program(program_path(GetParam().name), with_args({"--gtest_repeat=2"}));
    EXPECT_EQ(run.exit_status, 0) << run.out;
    EXPECT_EQ(run_order(run.out).size(), 2 * GetParam().tests.size());
}

INSTANTIATE_TEST_SUITE_P(AllModules, ModuleProgram, testing::ValuesIn(testsupport::programs()),
                         [](const auto& info) { return info.param.name; });

// Before init() the simulated library reaches no module and answers 1 to
// every access, so a later test case run alone fails at its first call.
struct AloneCase {
    const char* program;
    const char* filter;
    std::vector<std::string> failing;
    const char* first_failure;  // expression text that fails first
};

void PrintTo(const AloneCase& c, std::ostream* out) { *out << c.program << " " << c.filter; }

class RunAlone : public testing::TestWithParam<AloneCase> {};

TEST_P(RunAlone, LaterTestCasesMeetAnUninitialisedModule) {
    const auto& c = GetParam();
    const auto run = run_with_report(program_path(c.program), with_args({std::string("--gtest_filter=") + c.filter}));
    EXPECT_EQ(run.process.exit_status, 1);
    EXPECT_EQ(run.failed_names(), c.failing);
    for (const auto& name : c.failing) {
        const auto* test = run.find(name);
        ASSERT_NE(test, nullptr);
        ASSERT_EQ(test->failures.size(), 1U);
        EXPECT_NE(test->failures[0].find(c.first_failure), std::string::npos) << test->failures[0];
        EXPECT_NE(test->failures[0].find("Which is: 1"), std::string::npos) << test->failures[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Filters, RunAlone,
    testing::Values(
        AloneCase{"aio_acceptance", "High_IMP_Mode.*",
                  {"High_IMP_Mode.Read_Input_Register", "High_IMP_Mode.Write_Read_Output_Register"},
                  "Testmodul0.set_OutputRegister(0,0x0)"},
        AloneCase{"aio_acceptance", "Read_Input_Coil.DigitalInput", {"Read_Input_Coil.DigitalInput"},
                  "Testmodul0.set_OutputRegister(0,0x8888)"},
        AloneCase{"relay_acceptance", "Write_Output_Coil.Write_1", {"Write_Output_Coil.Write_1"},
                  "Testmodul0.set_OutputBit(i,Status)"},
        AloneCase{"relay_acceptance", "*Set_Relais", {"Write_Read_Output_Register.Set_Relais"},
                  "Testmodul0.set_OutputRegister(1,0xFF)"}));

TEST(RunAlone, ConnectionTestAloneInitialisesAndPasses) {
    for (const auto& p : testsupport::programs()) {
        const auto run = run_program(program_path(p.name), with_args({"--gtest_filter=Connection_Test.*"}));
        EXPECT_EQ(run.exit_status, 0) << p.name << "\n" << run.out;
    }
}

}  // namespace
