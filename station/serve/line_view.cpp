#include "serve/line_view.h"

#include <cmath>

#include "html.h"
#include "station/util.h"

namespace station::serve {

using nlohmann::json;

namespace {

json text_or_null(const std::string& text) { return text.empty() ? json() : json(text); }

std::string progress_text(const LineTile& t) {
    if (!t.cases_done || !t.cases_listed) return t.state == "running" ? "started" : "";
    return std::to_string(*t.cases_done) + " of " + std::to_string(*t.cases_listed) + " cases";
}

std::string waiting_text(const LineTile& t) {
    if (!t.waiting) return "";
    if (*t.waiting == 0) return "none waits";
    return std::to_string(*t.waiting) + (*t.waiting == 1 ? " run waits" : " runs wait") + " since " +
           t.oldest_waiting;
}

std::string field(const char* name, const char* label, const std::string& value) {
    return std::string("<dt>") + label + "</dt><dd class=\"" + name + "\">" + escape(value) + "</dd>";
}

}  // namespace

central::StationReport panel_report(const Config& config, Store& store, const LiveState& live) {
    auto report = central::station_report(config, store);
    const auto state = live.snapshot().state;
    if (state.value("state", "") == "running") {
        // This panel's own run: how far it is, too.
        report.state = "running";
        report.serial = state.value("serial", "");
        report.plan = state.value("plan", "");
        report.since = state.value("started_at", "");
        // Known once the cases are listed; not "0 of 0" before.
        if (state.value("phase", "") != "listing") {
            report.cases_done = state.value("done", 0);
            report.cases_listed = state.value("total", 0);
        }
    }
    return report;
}

LineTile own_tile(const std::string& station, const central::StationReport& r) {
    LineTile t;
    t.station = station;
    t.state = r.state;
    t.serial = r.serial;
    t.plan = r.plan;
    t.since = r.since;
    t.cases_done = r.cases_done;
    t.cases_listed = r.cases_listed;
    t.last_outcome = r.last_outcome;
    t.last_limit_sample = r.last_limit_sample;
    t.last_seen = utc_now();
    t.waiting = r.waiting;
    t.oldest_waiting = r.oldest_waiting;
    t.software = r.software_version;
    t.blocked = central::blocked_json(r.blocked);
    t.verification_due = central::due_json(r.verification_due);
    return t;
}

// As the station's run page says it.
std::string alarm_text(const json& alarm) {
    return std::to_string(alarm.value("count", 0)) + " units in a row failed " + alarm.value("case", std::string()) +
           " \xE2\x80\x93 check the fixture";
}

namespace {

// As line.js says it.
std::string clash_text(long long count, const std::vector<std::string>& ids) {
    std::string text = std::to_string(count) + (count == 1 ? " run id" : " run ids") +
                       " also recorded by another station (clash):";
    for (const auto& id : ids) text += " " + id;
    return text;
}

// As line.js says it: in minutes, in hours from two hours on.
std::string clock_text(double offset_s) {
    const double off = std::fabs(offset_s);
    const std::string amount = off >= 7200 ? std::to_string(static_cast<long long>(std::lround(off / 3600))) + " h"
                                           : std::to_string(static_cast<long long>(std::lround(off / 60))) + " min";
    return "clock " + amount + (offset_s > 0 ? " ahead of" : " behind") + " the server";
}

// As line.js says it: a limit sample's verdict proves the station, not a unit.
std::string last_text(const LineTile& t) {
    return t.last_outcome.empty() || !t.last_limit_sample ? t.last_outcome : t.last_outcome + " (limit sample)";
}

// As line.js says them.
std::string blocked_text(const json& b) {
    return "plan " + b.value("plan", std::string()) + " blocked since " + b.value("since", std::string()) +
           ": limit sample " + b.value("serial", std::string()) + " " + b.value("why", std::string()) + " (run " +
           b.value("run_id", std::string()) + ") \xE2\x80\x93 the line engineer checks the station and unblocks it";
}

std::string due_text(const json& d) {
    std::string samples;
    for (const auto& s : d.value("due", json::array())) {
        if (s.is_string()) samples += (samples.empty() ? "" : ", ") + s.get<std::string>();
    }
    return "verification due: plan " + d.value("plan", std::string()) + " (limit samples " + samples + ")";
}

std::string left_out_text(long long runs, long long programs) {
    return "not in the figures: " + std::to_string(runs) + " runs of plans and " + std::to_string(programs) +
           " programs beyond the station's first 64";
}

}  // namespace

json line_json(const std::vector<LineTile>& tiles) {
    json list = json::array();
    for (const auto& t : tiles) {
        const json progress = t.cases_done && t.cases_listed ? json{{"done", *t.cases_done}, {"listed", *t.cases_listed}}
                                                             : json();
        const json waiting = t.waiting ? json{{"runs", *t.waiting}, {"oldest", text_or_null(t.oldest_waiting)}} : json();
        list.push_back(json{{"station", t.station}, {"state", t.state}, {"serial", text_or_null(t.serial)},
                            {"plan", text_or_null(t.plan)}, {"since", text_or_null(t.since)},
                            {"progress", progress}, {"last_outcome", text_or_null(t.last_outcome)},
                            {"last_limit_sample", t.last_limit_sample},
                            {"last_seen", text_or_null(t.last_seen)}, {"waiting", waiting},
                            {"software", text_or_null(t.software)}, {"alarm", t.alarm},
                            {"blocked", t.blocked}, {"verification_due", t.verification_due},
                            {"clashes", t.clashes ? json{{"runs", t.clashes}, {"ids", t.clash_ids}} : json()},
                            {"left_out", t.runs_left_out || t.programs_left_out
                                             ? json{{"runs", t.runs_left_out}, {"programs", t.programs_left_out}}
                                             : json()},
                            {"clock_offset_s", t.clock_offset_s ? json(*t.clock_offset_s) : json()}});
    }
    return list;
}

std::string line_page(const std::string& title, const std::vector<LineTile>& tiles) {
    std::string body = "<h1>Line <span class=\"station\">" + escape(title) + "</span></h1>";
    body += "<div id=\"line\" class=\"line\">";
    for (const auto& t : tiles) {
        const bool blocked = t.blocked.is_array() && !t.blocked.empty();
        body += "<section class=\"station-tile " + escape(t.state) + (t.alarm.is_null() ? "" : " in-alarm") +
                (blocked ? " blocked" : "") + "\" data-station=\"" + escape(t.station) + "\"><h2>" +
                escape(t.station) + "</h2><p class=\"state\">" + escape(t.state) + "</p>";
        if (!t.alarm.is_null()) body += "<p class=\"tile-alarm\">" + escape(alarm_text(t.alarm)) + "</p>";
        if (blocked) {
            for (const auto& b : t.blocked) body += "<p class=\"tile-blocked\">" + escape(blocked_text(b)) + "</p>";
        }
        if (t.verification_due.is_array()) {
            for (const auto& d : t.verification_due) body += "<p class=\"tile-due\">" + escape(due_text(d)) + "</p>";
        }
        if (t.clashes) body += "<p class=\"tile-clash\">" + escape(clash_text(t.clashes, t.clash_ids)) + "</p>";
        if (t.clock_offset_s && std::fabs(*t.clock_offset_s) > kClockOffWarning_s) {
            body += "<p class=\"tile-clock\">" + escape(clock_text(*t.clock_offset_s)) + "</p>";
        }
        if (t.runs_left_out || t.programs_left_out) {
            body += "<p class=\"tile-left-out\">" + escape(left_out_text(t.runs_left_out, t.programs_left_out)) + "</p>";
        }
        body += "<dl>";
        body += field("serial", "unit", t.serial) + field("plan", "plan", t.plan) +
                field("progress", "progress", progress_text(t)) + field("last-outcome", "last verdict", last_text(t)) +
                field("waiting", "outbox", waiting_text(t)) +
                field("last-seen", "last contact (UTC)", t.last_seen.empty() ? "never" : t.last_seen);
        body += "</dl></section>";
    }
    body += "</div>";
    if (tiles.empty()) body += "<p id=\"no-stations\">No stations yet.</p>";
    return page("Line - " + title, body, "line.js");
}

}  // namespace station::serve
