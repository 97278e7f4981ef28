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

// The JSON result groups cases by suite; a shuffled run ran them in the
// order its console report started them. Sets each case's order.
void order_as_run(std::vector<CaseRecord>& cases, const std::string& console);

// Lines of the device library's call trace in the console output.
bool is_trace_line(const std::string& line);
std::string trace_lines(const std::string& console);

// For each failed case: the last traced library call before its first
// failure, taken from the console where the trace went between the lines.
void attach_failing_calls(std::vector<CaseRecord>& cases, const std::string& console);

}  // namespace station

#endif
