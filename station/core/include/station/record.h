// What the station keeps of a run: the run, each program it started, each
// test case those reported, and each failure of a test case.
#ifndef STATION_RECORD_H
#define STATION_RECORD_H

#include <optional>
#include <string>
#include <vector>

#include "station/outcome.h"

namespace station {

struct FailureRecord {
    std::string file;  // as googletest gives it; empty when it gave none
    int line = 0;
    std::string text;
};

struct CaseRecord {
    std::string suite;
    std::string name;
    int order = 0;            // 0, 1, ... in the order the program ran them
    // PASSED, FAILED, SKIPPED, NOT_RUN; or, for the case running when its
    // program ended without a result, the program's outcome: TIMEOUT (the
    // time ran out), ABORTED (stopped) or ERROR (a crash, an exit)
    std::string outcome;
    long long duration_ms = 0;
    std::vector<FailureRecord> failures;
    std::string failing_call; // with a trace: the last library call before the first failure
    // A failed case in the operator's words, from the symptom catalogue;
    // empty when it has no entry.
    std::string symptom_code;
    std::string symptom_text;
    std::string symptom_next;
};

struct ProgramRecord {
    int index = 0;  // place in the plan
    std::string path;
    std::string sha256;
    std::optional<int> exit_status;
    std::optional<int> signal;
    Outcome outcome = Outcome::Error;
    std::string detail;
    long long duration_ms = 0;
    std::string console;      // standard output and error as they came, bytes as given
    std::string result_json;  // googletest's JSON result; empty when none
    std::string trace;        // the device library's call trace, when the plan keeps it
    std::string warnings;     // the device library's warnings, one a line
    int listed_cases = 0;     // --gtest_list_tests before the run
    std::vector<CaseRecord> cases;
};

struct RunRecord {
    std::string id;  // UUID
    std::string station;
    std::string serial;
    std::string operator_id;
    std::string plan;
    std::string started_at;   // UTC, ISO 8601
    std::string finished_at;  // empty while running
    std::optional<Outcome> outcome;  // none while running
    std::string detail;
    std::string software_version;
    int attempt = 0;  // 1, 2, ... for this serial and plan
    // A limit sample's run: marked in limit_sample_runs when it starts (the
    // station's reads give it as a column), a column of the central runs.
    bool limit_sample = false;
    std::vector<ProgramRecord> programs;
};

}  // namespace station

#endif
