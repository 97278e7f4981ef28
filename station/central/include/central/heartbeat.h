// A station's report of itself to the central records: whether it is idle,
// running (which unit, how far) or stopped, its software, its outbox, its
// last verdict and its verification (blocked plans, samples due). One row
// per station, written with the station's role; the server stamps the time. Reports go from background threads and
// processes only: a run never waits for one.
#ifndef STATION_CENTRAL_HEARTBEAT_H
#define STATION_CENTRAL_HEARTBEAT_H

#include <nlohmann/json.hpp>
#include <optional>
#include <pqxx/connection>
#include <string>
#include <vector>

#include "station/config.h"
#include "station/store.h"

namespace station::central {

// A plan whose limit samples are due in the current window.
struct VerificationDue {
    std::string plan;
    std::string since;             // the window's start (UTC)
    std::vector<std::string> due;  // the samples still to test

    bool operator==(const VerificationDue& o) const { return plan == o.plan && since == o.since && due == o.due; }
};

// At most so many blocked plans, plans due and samples due of a plan in a
// report (far more than a station has; the central records bound its size).
constexpr std::size_t kReportedPlans = 32;

struct StationReport {
    std::string state = "idle";  // idle, running or stopped
    std::string serial;          // running: the unit, its plan, since when (UTC)
    std::string plan;
    std::string since;
    std::optional<int> cases_done;  // running, where known: cases done of listed
    std::optional<int> cases_listed;
    std::string software_version;
    long long waiting = 0;       // runs in the outbox
    std::string oldest_waiting;  // UTC, when the oldest of them finished; empty: none waits
    std::string last_outcome;    // of the station's latest finished run; empty: none yet
    bool last_limit_sample = false;                 // that run was a limit sample's
    std::vector<VerificationBlock> blocked;         // plans a known-bad limit sample blocked
    std::vector<VerificationDue> verification_due;  // plans (not blocked) whose samples are due

    bool operator==(const StationReport& other) const;
    bool operator!=(const StationReport& other) const { return !(*this == other); }
};

// The blocked plans and the samples due as the central records keep them
// (JSON arrays of objects of the structs' fields).
nlohmann::json blocked_json(const std::vector<VerificationBlock>& blocked);
nlohmann::json due_json(const std::vector<VerificationDue>& due);

// The station as its records and its run lock say (a run of any of its
// processes counts as running; how far it is, only its own process knows).
// Throws DatabaseError.
StationReport station_report(const Config& config, Store& store);

// Writes the report as the station's row. Throws CentralUnreachable when
// the connection failed, CentralError when the server refused.
void send_report(pqxx::connection& connection, const std::string& station, const StationReport& report);

// Connects with the settings' timeouts, sends, disconnects; throws as
// send_report and connect().
void report_once(const Config& config, const StationReport& report, const std::string& application);

// A session that ends what the server leaves hanging (also the sync's).
void limit_session(pqxx::connection& connection);

}  // namespace station::central

#endif
