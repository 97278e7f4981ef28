// A run of one plan for one unit: lists the plan's test cases, runs each
// program, judges it and records the run. The command line and the panel
// both drive it and watch it through RunEvents.
#ifndef STATION_RUNNER_H
#define STATION_RUNNER_H

#include <string>
#include <vector>

#include "station/child.h"
#include "station/config.h"
#include "station/record.h"

namespace station {

class Store;

// Called on the running thread, in this order per program.
class RunEvents {
public:
    virtual ~RunEvents() = default;
    // The run's start is in the records (its id names it), before its test
    // cases are listed: from here on it can be stopped by its id.
    virtual void run_recorded(const RunRecord& /*run*/) {}
    // Each program's test cases as it listed them ("Suite.Name"), before run_started.
    virtual void cases_listed(const RunRecord& /*run*/, const std::vector<std::vector<std::string>>& /*names*/) {}
    virtual void run_started(const RunRecord& /*run*/, int /*total_cases*/) {}
    virtual void program_started(const RunRecord& /*run*/, int /*program_index*/, const std::string& /*path*/) {}
    virtual void output_line(int /*program_index*/, const std::string& /*line*/) {}
    // done: cases finished so far in the whole run, of total.
    virtual void case_finished(int /*program_index*/, const std::string& /*name*/, bool /*passed*/, int /*done*/,
                               int /*total*/) {}
    virtual void program_finished(const ProgramRecord& /*program*/) {}
};

struct RunRequest {
    std::string plan;
    std::string serial;       // checked by the caller (serial_refusal)
    std::string operator_id;  // checked by the caller (operator_refusal)
    bool limit_sample = false;  // the serial is one of the plan's limit samples
};

struct RunResult {
    RunRecord record;      // outcome always set
    bool started = false;  // the record holds the run's start (record.id names a recorded run)
    bool recorded = false; // the record holds the run's result
    std::string record_error;  // why not, when the records failed (else see record.detail)
    std::string spool;     // the result is kept in this file until the records take it (spool.h)
    std::string spool_error;  // not recorded and not kept in the spool either: why it could not be kept
};

// Runs the plan (which must be in the configuration: std::invalid_argument
// otherwise). A record that cannot be written makes the run ERROR (and
// record_error says why); when even its start cannot be written, no program
// runs. Stop by stop.request() from a signal handler or another thread.
RunResult run_plan(const Config& config, const RunRequest& request, Store& store, RunEvents& events,
                   const StopSignal& stop);

// Judges one finished program from what it left (exposed for the tests of
// the judgement).
struct ProgramEvidence {
    std::vector<std::string> listed;  // --gtest_list_tests
    std::string list_error;           // listing failed: why
    std::string list_output;          // the listing's output, kept when it failed
    int exit_status = -1;
    int signal = 0;
    bool timed_out = false;
    std::string running;              // ended without a usable result: the case that was running, if any
    bool stopped = false;
    bool station_stopped = false;  // stopped by the station's end, not by the operator
    bool start_failed = false;
    std::string lost_work_folder;  // the folder of its result files, removed while it ran
    bool premature_exit_file = false;
    bool has_json = false;
    std::string json_error;
    int reported_failures = 0;        // the JSON result's own count of failed cases
};
void judge(ProgramRecord& program, const ProgramEvidence& evidence, int timeout_s);

}  // namespace station

#endif
