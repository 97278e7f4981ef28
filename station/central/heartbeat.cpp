#include "central/heartbeat.h"

#include <nlohmann/json.hpp>
#include <pqxx/pqxx>

#include "central/central_error.h"
#include "central/connection.h"
#include "station/one_line.h"
#include "station/run_lock.h"
#include "station/utf8.h"
#include "station/util.h"
#include "station/verification.h"

namespace station::central {
namespace {

std::optional<std::string> text_or_null(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// As the server keeps text: UTF-8 without NUL (a station's texts are bytes).
std::string json_text(const nlohmann::json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

nlohmann::json blocked_json(const std::vector<VerificationBlock>& blocked) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& b : blocked) {
        // The server's JSON holds no NUL, and a case's name is bytes as its program gave them.
        list.push_back({{"plan", utf8_without_nul(b.plan)},
                        {"serial", utf8_without_nul(b.serial)},
                        {"run_id", b.run_id},
                        {"since", b.since},
                        {"why", utf8_without_nul(b.why)}});
    }
    return list;
}

nlohmann::json due_json(const std::vector<VerificationDue>& due) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& d : due) {
        nlohmann::json serials = nlohmann::json::array();
        for (const auto& s : d.due) serials.push_back(utf8_without_nul(s));
        list.push_back({{"plan", utf8_without_nul(d.plan)}, {"since", d.since}, {"due", serials}});
    }
    return list;
}

bool StationReport::operator==(const StationReport& o) const {
    return state == o.state && serial == o.serial && plan == o.plan && since == o.since && cases_done == o.cases_done &&
           cases_listed == o.cases_listed && software_version == o.software_version && waiting == o.waiting &&
           oldest_waiting == o.oldest_waiting && last_outcome == o.last_outcome &&
           last_limit_sample == o.last_limit_sample && blocked_json(blocked) == blocked_json(o.blocked) &&
           verification_due == o.verification_due;
}

StationReport station_report(const Config& config, Store& store) {
    StationReport report;
    report.software_version = software_version();
    if (const auto holder = run_in_progress(config.database)) {
        report.state = "running";
        report.serial = holder->serial;
        report.plan = holder->plan;
        report.since = holder->since;
    }
    const auto summary = store.outbox_summary();
    report.waiting = summary.waiting;
    report.oldest_waiting = summary.oldest_queued_at;
    if (const auto last = store.last_finished(); last && last->outcome) {
        report.last_outcome = to_string(*last->outcome);
        report.last_limit_sample = last->limit_sample;
    }
    // The first kReportedPlans of each: a report stays within what the
    // central records take of it.
    report.blocked = store.verification_blocks();
    if (report.blocked.size() > kReportedPlans) report.blocked.resize(kReportedPlans);
    for (const auto& plan : config.plans) {
        if (report.verification_due.size() == kReportedPlans) break;
        VerificationState state = verification_state(config, plan, store);
        if (state.block || state.due.empty()) continue;
        if (state.due.size() > kReportedPlans) state.due.resize(kReportedPlans);
        report.verification_due.push_back({plan.name, state.since, state.due});
    }
    return report;
}

// A connection cut without the server noticing leaves its transaction
// open, holding the locks the next try needs: the server ends such a
// session itself, and a try waits on a lock only so long.
void limit_session(pqxx::connection& connection) {
    try {
        pqxx::nontransaction tx(connection);
        tx.exec("SET idle_in_transaction_session_timeout = '30s'; SET lock_timeout = '20s'; "
                "SET statement_timeout = '120s'");
    } catch (const pqxx::broken_connection& e) {
        throw CentralUnreachable(std::string("the connection to the central records was lost: ") + e.what());
    } catch (const pqxx::failure& e) {
        throw CentralError(std::string("cannot set up the session on the central records: ") + e.what());
    }
}

void send_report(pqxx::connection& connection, const std::string& station, const StationReport& r) {
    try {
        pqxx::work tx(connection);
        tx.exec_params0(
            "INSERT INTO station_states (station, state, serial, plan, since, cases_done, cases_listed, "
            "software_version, waiting, oldest_waiting, last_outcome, station_clock, blocked, verification_due, "
            "last_limit_sample) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13::jsonb, $14::jsonb, $15) "
            "ON CONFLICT (station) DO UPDATE SET state = EXCLUDED.state, serial = EXCLUDED.serial, "
            "plan = EXCLUDED.plan, since = EXCLUDED.since, cases_done = EXCLUDED.cases_done, "
            "cases_listed = EXCLUDED.cases_listed, software_version = EXCLUDED.software_version, "
            "waiting = EXCLUDED.waiting, oldest_waiting = EXCLUDED.oldest_waiting, "
            "last_outcome = EXCLUDED.last_outcome, station_clock = EXCLUDED.station_clock, "
            "blocked = EXCLUDED.blocked, verification_due = EXCLUDED.verification_due, "
            "last_limit_sample = EXCLUDED.last_limit_sample",
            station, r.state, text_or_null(r.serial), text_or_null(r.plan), text_or_null(r.since), r.cases_done,
            r.cases_listed, r.software_version, r.waiting, text_or_null(r.oldest_waiting), text_or_null(r.last_outcome),
            utc_now(),  // the station's clock: the server says how far off it is
            json_text(blocked_json(r.blocked)), json_text(due_json(r.verification_due)), r.last_limit_sample);
        tx.commit();
    } catch (const pqxx::broken_connection& e) {
        throw CentralUnreachable("the connection to the central records was lost while reporting the station's "
                                 "state: " + one_line(e.what()));
    } catch (const pqxx::in_doubt_error& e) {
        throw CentralUnreachable("the connection was lost while the station's state was being committed");
    } catch (const pqxx::sql_error& e) {
        throw CentralError("the central records refuse the station's state: " + one_line(e.what()));
    }
}

void report_once(const Config& config, const StationReport& report, const std::string& application) {
    if (!config.central) return;
    const auto connection = connect(*config.central, application);
    limit_session(*connection);
    send_report(*connection, config.station, report);
}

}  // namespace station::central
