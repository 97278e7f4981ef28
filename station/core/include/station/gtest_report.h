// Reading what a googletest program says of itself: its list of test cases,
// its JSON result, and its console report.
#ifndef STATION_GTEST_REPORT_H
#define STATION_GTEST_REPORT_H

#include <optional>
#include <string>
#include <vector>

#include "station/record.h"

namespace station {

// "Suite.Name" for each case of --gtest_list_tests' output, in order.
std::vector<std::string> parse_test_list(const std::string& output);

struct GtestResult {
    std::vector<CaseRecord> cases;  // in the order the program ran them
    int failures = 0;               // the result's own count of failed cases
    std::string error;              // why the text is not a usable result; empty if it is
};

GtestResult parse_gtest_json(const std::string& text);

// The finished test case named by a console line of googletest's report
// ("[       OK ] Suite.Name (3 ms)"), with whether it passed; none otherwise.
struct FinishedCase {
    std::string name;
    bool passed = false;
};
std::optional<FinishedCase> finished_case(const std::string& line);

// What the console report showed of the cases (with the failures each
// showed: file, line and text, as the JSON result would give them), and the
// device library's warnings, taken line by line as the program writes them
// (so also beyond what the stored console keeps).
class ConsoleReport {
public:
    void add(const std::string& line);

    struct Ended {
        std::string name;     // "Suite.Name"
        std::string outcome;  // PASSED, FAILED or SKIPPED
        long long duration_ms = 0;
        std::vector<FailureRecord> failures;
    };
    // The cases whose end line followed their "[ RUN ]" line, in that order.
    const std::vector<Ended>& ended() const { return ended_; }
    // Whether the case's "[ RUN ]" and then its "[       OK ]" were shown.
    bool shown_passed(const std::string& name) const;
    // The case started last whose end never came; empty if none.
    const std::string& running() const { return running_; }
    // The failures that case showed so far.
    std::vector<FailureRecord> running_failures() const;
    // The device library's warnings, one a line.
    const std::string& warnings() const { return warnings_; }

private:
    void end_failure();

    std::vector<Ended> ended_;
    std::string running_;
    std::vector<FailureRecord> failures_;  // of the running case
    std::string failure_;                  // the failure being shown: "file:line\ntext"
    bool in_failure_ = false;
    std::size_t failure_bytes_ = 0;        // of all the failures kept
    std::string warnings_;
    int warning_lines_ = 0;
};

// The device library's messages on the program's output ("tavrix_sim: ...").
bool is_library_message(const std::string& line);

// A case the JSON result calls passed but whose run and pass the console
// never showed checked nothing (googletest 1.12 writes COMPLETED for the
// bodies it skipped after a skip in a global set-up): NOT_RUN.
void check_against_console(std::vector<CaseRecord>& cases, const ConsoleReport& console);

// The cases of a program that left no usable result (it hung, was stopped,
// crashed), from its console: those that ended as they ended, with their
// failures; the one running with running_outcome (how the program ended:
// TIMEOUT, ABORTED, ERROR) and the failures it showed; the rest of the
// listed (Suite.Name) as NOT_RUN; in that order.
std::vector<CaseRecord> cases_from_console(const std::vector<std::string>& listed, const ConsoleReport& console,
                                           const std::string& running_outcome = "TIMEOUT");

// The JSON result groups cases by suite; a shuffled run ran them in the
// order its console report started them. Sets each case's order.
void order_as_run(std::vector<CaseRecord>& cases, const std::string& console);

// Lines of the device library's call trace in the console output.
bool is_trace_line(const std::string& line);
std::string trace_lines(const std::string& console);

// For each failed case (and each with a failure that never ended): the last
// traced library call before its first failure, taken from the console
// where the trace went between the lines.
void attach_failing_calls(std::vector<CaseRecord>& cases, const std::string& console);

}  // namespace station

#endif
