#include "fault_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "tavrix_sim/settings.h"

namespace testsupport {

FaultRun run_with_scenario(const std::string& program, const std::string& scenario,
                           const std::vector<std::string>& args) {
    TempDir dir;
    RunOptions options;
    options.args = args;
    options.set_env[tavrix_sim::kTraceSetting] = dir.file("trace");
    if (!scenario.empty()) {
        write_file(dir.file("scenario.json"), scenario);
        options.set_env[tavrix_sim::kScenarioSetting] = dir.file("scenario.json");
    }
    FaultRun run;
    run.report = run_with_report(program_path(program), options);
    run.trace_text = read_file(dir.file("trace"));
    std::istringstream in(run.trace_text);
    for (std::string line; std::getline(in, line);) run.trace.push_back(line);
    return run;
}

bool shows_check(const std::string& failure, const std::string& lhs, const std::string& rhs,
                 const std::string& shown) {
    const std::string equality =
        "Expected equality of these values:\n  " + lhs + "\n    Which is: " + shown + "\n  " + rhs;
    const auto at = failure.find(equality);
    if (at != std::string::npos) {
        const auto after = at + equality.size();
        return after == failure.size() || failure[after] == '\n';
    }
    return failure.find("The difference between " + lhs + " and " + rhs + " is ") != std::string::npos &&
           failure.find("\n" + lhs + " evaluates to " + shown + ",") != std::string::npos;
}

int find_in_trace(const std::vector<std::string>& trace, const std::string& fragment, int from) {
    for (int i = from; i < static_cast<int>(trace.size()); ++i) {
        if (trace[static_cast<std::size_t>(i)].find(fragment) != std::string::npos) return i;
    }
    return -1;
}

std::string joined_lines(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    return all;
}

std::string without_timings(const std::string& console) {
    // "(<digits> ms" becomes "(T ms"; std::regex is left out for GCC 12's
    // false warnings on it in sanitizer builds.
    std::string masked;
    std::size_t at = 0;
    while (true) {
        const std::size_t open = console.find('(', at);
        if (open == std::string::npos) break;
        std::size_t end = open + 1;
        while (end < console.size() && std::isdigit(static_cast<unsigned char>(console[end])) != 0) ++end;
        masked.append(console, at, open + 1 - at);
        if (end > open + 1 && console.compare(end, 3, " ms") == 0) {
            masked += "T";
        } else {
            masked.append(console, open + 1, end - open - 1);
        }
        at = end;
    }
    masked.append(console, at, std::string::npos);
    return masked;
}

void check_replay_repeats(const std::string& program, const FaultRun& recorded, const std::vector<std::string>& args) {
    SCOPED_TRACE("replayed from:\n" + recorded.trace_text);
    TempDir dir;
    write_file(dir.file("recorded.trace"), recorded.trace_text);
    RunOptions options;
    options.args = args;
    options.set_env[tavrix_sim::kReplaySetting] = dir.file("recorded.trace");
    options.set_env[tavrix_sim::kTraceSetting] = dir.file("replay.trace");
    const ReportedRun replay = run_with_report(program_path(program), options);
    EXPECT_EQ(replay.process.exit_status, recorded.report.process.exit_status) << replay.process.err;
    EXPECT_EQ(without_timings(replay.process.out), without_timings(recorded.report.process.out));
    EXPECT_EQ(replay.process.err, recorded.report.process.err);
    // The recorded answers with their fault marks: the same trace again.
    EXPECT_EQ(read_file(dir.file("replay.trace")), recorded.trace_text);
}

void check_fault_case(const Program& program, const FaultCase& row) {
    const FaultRun run = run_with_scenario(program.name, row.scenario);
    {
        SCOPED_TRACE("replay");
        check_replay_repeats(program.name, run);
    }
    const ReportedRun& report = run.report;
    SCOPED_TRACE("stdout:\n" + report.process.out + "stderr:\n" + report.process.err);

    ASSERT_EQ(report.tests.size(), program.tests.size());
    for (const auto& t : report.tests) EXPECT_TRUE(t.ran) << t.name << " did not run";

    if (row.failing.empty()) {
        EXPECT_EQ(report.process.exit_status, 0);
        EXPECT_TRUE(report.failed_names().empty()) << "failed: " << joined_lines(report.failed_names());
    } else {
        EXPECT_EQ(report.process.exit_status, 1);
        const TestResult* failed = report.find(row.failing);
        ASSERT_NE(failed, nullptr) << row.failing << " is not in the report";
        EXPECT_FALSE(failed->passed) << row.failing << " passed";
        // A fatal check ends its test case: exactly one failure.
        ASSERT_EQ(failed->failures.size(), 1U) << joined_lines(failed->failures);
        EXPECT_TRUE(shows_check(failed->failures[0], row.lhs, row.rhs, row.shown))
            << "expected " << row.lhs << " (" << row.shown << ") against " << row.rhs << ", got:\n"
            << failed->failures[0];
        for (const auto& t : report.tests) {
            if (t.name == row.failing) continue;
            if (row.others_fail_uninitialised) {
                EXPECT_FALSE(t.passed) << t.name << " passed on an uninitialised module";
            } else {
                EXPECT_TRUE(t.passed) << t.name << " failed:\n" << joined_lines(t.failures);
            }
        }
    }

    // A row whose scenario holds an entry that never fired tests less than it says.
    EXPECT_EQ(report.process.err.find("tavrix_sim: scenario"), std::string::npos) << report.process.err;

    int at = 0;
    for (const auto& fragment : row.traced) {
        const int found = find_in_trace(run.trace, fragment, at);
        EXPECT_GE(found, 0) << "no trace line, in order, holds \"" << fragment << "\"\n" << joined_lines(run.trace);
        if (found < 0) break;
        at = found + 1;
    }
    for (const auto& fragment : row.not_traced) {
        const int found = find_in_trace(run.trace, fragment);
        EXPECT_LT(found, 0) << "trace line " << found << " holds \"" << fragment
                            << "\": " << run.trace[static_cast<std::size_t>(std::max(found, 0))];
    }
}

}  // namespace testsupport
