// Runs an acceptance program against a faulty simulated module and judges
// the result: which test cases failed, what their failure message shows,
// and which library calls the call trace holds.
#ifndef TESTS_SUPPORT_FAULT_RUN_H
#define TESTS_SUPPORT_FAULT_RUN_H

#include <ostream>
#include <string>
#include <vector>

#include "catalogue.h"
#include "program_run.h"

namespace testsupport {

struct FaultRun {
    ReportedRun report;
    std::vector<std::string> trace;  // the call trace, one entry per line
    std::string trace_text;          // the call trace as written
};

// Runs `program` with the scenario text (none when empty) and a call trace.
FaultRun run_with_scenario(const std::string& program, const std::string& scenario,
                           const std::vector<std::string>& args = {});

// Whether a googletest failure message is that of the check with these two
// expression texts whose first operand had the value `shown`. Knows the
// equality message and the near-equality one.
bool shows_check(const std::string& failure, const std::string& lhs, const std::string& rhs,
                 const std::string& shown);

// The first trace line at or after `from` that holds `fragment`, or -1.
int find_in_trace(const std::vector<std::string>& trace, const std::string& fragment, int from = 0);

// One row of a program's fault table.
struct FaultCase {
    std::string name;      // the row's name in the test report
    std::string scenario;  // scenario JSON
    std::string failing;   // the one test case that must fail; empty: none may
    std::string lhs, rhs, shown;
    std::vector<std::string> traced = {};      // trace lines holding these, in this order
    std::vector<std::string> not_traced = {};  // no trace line may hold any of these
    // The first test case fails to bring the module up, so every later one
    // meets an uninitialised module that refuses everything and fails too.
    bool others_fail_uninitialised = false;
};

// Rows show by name in googletest's messages.
inline void PrintTo(const FaultCase& row, std::ostream* out) { *out << row.name; }

// googletest checks of one row against a run of `program`, and of that run
// replayed from its own trace (check_replay_repeats).
void check_fault_case(const Program& program, const FaultCase& row);

// Replays a recorded run of `program` from its trace, with no scenario: the
// console report (timings masked), the exit status and the trace must be
// the recording's.
void check_replay_repeats(const std::string& program, const FaultRun& recorded,
                          const std::vector<std::string>& args = {});

// A console report with googletest's timings ("(12 ms)", "(40 ms total)")
// masked, for comparing two runs.
std::string without_timings(const std::string& console);

// The lines joined, each ended by a newline, for messages.
std::string joined_lines(const std::vector<std::string>& lines);

}  // namespace testsupport

#endif
