// The outcome of a program and of a run, and the exit status it gives.
#ifndef STATION_OUTCOME_H
#define STATION_OUTCOME_H

#include <optional>
#include <string_view>

namespace station {

// In rising order of severity: a run's outcome is the worst of its programs'.
enum class Outcome { Pass, Fail, Error, Timeout, Aborted };

const char* to_string(Outcome outcome);
std::optional<Outcome> outcome_from_string(std::string_view text);
Outcome worst(Outcome a, Outcome b);

// The outcomes that judge a unit. An ABORTED run is no attempt on the unit,
// an ERROR no verdict on it (the station could not judge): both are counted
// apart, as stops and station faults. As SQL, for both kinds of records.
constexpr const char* kJudgingOutcomes = "('PASS', 'FAIL', 'TIMEOUT')";
// The outcomes of a unit that failed: the runs whose failed cases count.
constexpr const char* kUnitFailedOutcomes = "('FAIL', 'TIMEOUT')";
// A program's first failed case, as the figures count it: one that failed
// or the one running when the timeout came.
constexpr const char* kCaseFailedOutcomes = "('FAILED', 'TIMEOUT')";

// Exit statuses of acceptance-station.
constexpr int kExitPass = 0;
constexpr int kExitFail = 1;
constexpr int kExitError = 2;       // ERROR, TIMEOUT or ABORTED
constexpr int kExitUsage = 64;      // bad command line or argument (serial, operator, plan, date)
constexpr int kExitOldSchema = 65;  // history, show, export: records of a schema too old to read as they are
constexpr int kExitNoRun = 66;      // show: no run with that id
constexpr int kExitHeldForRepair = 67; // run: the unit reached its plan's max_attempts; nothing run
constexpr int kExitNotVerified = 68; // run: the plan's limit samples are due, or a sample blocked it; nothing run
constexpr int kExitCantListen = 69; // serve: the address cannot be listened on
constexpr int kExitMissingPart = 72; // serve, sync, db: the station's on-demand library cannot be loaded
constexpr int kExitCantCreate = 73; // the output file of an export cannot be written
constexpr int kExitNotRegular = 77; // export -o: the target exists and is not a regular file
constexpr int kExitDatabase = 74;   // the records cannot be read or written (history, show, export)
constexpr int kExitUnreachable = 75; // the central records cannot be reached (sync: runs still wait)
constexpr int kExitBusy = 75;       // run: another run is in progress on this station
constexpr int kExitConfig = 78;     // the configuration file is unusable

int exit_status_for(Outcome outcome);

}  // namespace station

#endif
