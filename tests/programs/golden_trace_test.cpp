// Each module program on a good simulated module makes exactly the library
// calls of its checked-in trace (tests/golden/<program>.trace): every call
// with its register or bit, the value written, the code and the value
// stored, in order, under the test case that makes it. Counting calls per test case would not see a loop that
// starts one register late or a value written one off.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fault_run.h"
#include "tavrix_sim/settings.h"

namespace {

using testsupport::Program;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The first line where the two differ, with a few lines before it for
// orientation; empty when they are equal.
std::string first_difference(const std::vector<std::string>& expected, const std::vector<std::string>& actual) {
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    if (at == expected.size() && at == actual.size()) return "";
    std::ostringstream out;
    out << "first difference at line " << at + 1 << " (expected " << expected.size() << " lines, got "
        << actual.size() << ")\n";
    for (std::size_t i = at >= 3 ? at - 3 : 0; i < at; ++i) out << "  " << expected[i] << "\n";
    out << "- " << (at < expected.size() ? expected[at] : "(end of the expected trace)") << "\n";
    out << "+ " << (at < actual.size() ? actual[at] : "(end of the trace)") << "\n";
    return out.str();
}

class GoldenTrace : public testing::TestWithParam<Program> {};

TEST_P(GoldenTrace, GoodRunMakesTheExpectedCallsInOrder) {
    const Program& program = GetParam();
    const std::string golden_file = std::string(TAVRIX_GOLDEN_DIR) + "/" + program.name + ".trace";
    const auto expected = lines_of(testsupport::read_file(golden_file));

    // On standard output the trace lines come between the report's lines,
    // so each call shows under the test case that made it.
    testsupport::RunOptions options;
    options.set_env[tavrix_sim::kTraceSetting] = "stdout";
    const auto run = testsupport::run_with_report(testsupport::program_path(program.name), options);
    std::vector<std::string> trace;
    for (const auto& line : lines_of(run.process.out)) {
        if (line.rfind("[tavrix_sim] ", 0) == 0 || line.rfind("[ RUN      ] ", 0) == 0) trace.push_back(line);
    }
    if (!testsupport::golden_output_dir().empty()) {
        testsupport::write_file(testsupport::golden_output_dir() + "/" + program.name + ".trace",
                                testsupport::joined_lines(trace));
    }
    EXPECT_EQ(run.process.exit_status, 0) << run.process.out;
    EXPECT_EQ(run.failed_names(), std::vector<std::string>{});
    ASSERT_FALSE(expected.empty()) << golden_file << " is missing or empty";
    const std::string difference = first_difference(expected, trace);
    EXPECT_TRUE(difference.empty()) << program.name << " against " << golden_file << ":\n" << difference;
}

INSTANTIATE_TEST_SUITE_P(AllModules, GoldenTrace, testing::ValuesIn(testsupport::programs()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
