#include "records_only_site.h"

#include <utility>

namespace station::serve {

using http::Request;
using http::Response;

RecordsOnlySite::RecordsOnlySite(std::string title, const ListenAddress& listen, ReadModel& records, int alarm_after,
                                 LineReader line)
    : SiteBase(std::move(title), listen, records, alarm_after),
      line_(std::move(line)),
      line_feed_(line_ ? std::make_unique<LineFeed>(line_) : nullptr) {}

void RecordsOnlySite::install_own(http::Server& server) {
    server.on_get("/", [](const Request&, Response& res) {
        res.status = 303;
        res.set_header("Location", "/stats");
    });
    const auto no_run_control = [](const Request&, Response& res) {
        res.set_header("Allow", "GET");
        send_error(res, 405, "runs are started and stopped on a station's own panel, not on these records");
    };
    server.on_post("/api/runs", no_run_control);
    server.on_post(R"(/api/runs/([^/]+)/stop)", no_run_control);
    if (line_feed_) server.on_get("/events", [this](const Request&, Response& res) { line_events(res); });
}

std::vector<LineTile> RecordsOnlySite::line_tiles() {
    if (line_) return line_();
    return {};
}

void RecordsOnlySite::add_metrics(MetricsInput& input) {
    for (const auto& station : records().stations()) {
        if (auto alarm = records().alarm(station, alarm_after())) input.alarms.push_back(std::move(*alarm));
    }
    // The line's stations as their reports say (the line view's tiles).
    if (line_) {
        input.state_names = {"idle", "running", "stopped", "offline"};
        for (const auto& t : line_()) {
            input.states.push_back(StationState{t.station, t.state, t.heard_s_ago, t.waiting, t.clashes,
                                                t.runs_left_out, t.programs_left_out});
            // The plans a station reported blocked; its others are not known here.
            for (const auto& b : t.blocked) {
                if (b.contains("plan") && b["plan"].is_string()) {
                    input.plans_blocked.push_back(PlanBlocked{t.station, b["plan"].get<std::string>(), true});
                }
            }
        }
    }
}

// The line's tiles as they change.
void RecordsOnlySite::line_events(Response& res) {
    send_events(
        res, "line",
        [this](std::uint64_t seen) {
            auto snap = line_feed_->wait_newer(seen, kStreamBeat);
            return StreamState{snap.version, std::move(snap.tiles)};
        },
        [this] { return stopping(); });
}

}  // namespace station::serve
