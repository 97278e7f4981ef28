#include "serve/metrics.h"

#include <algorithm>

#include <charconv>
#include <ctime>
#include <map>
#include <set>

#include "station/input_check.h"
#include "station/outcome.h"
#include "station/store.h"
#include "station/utf8.h"
#include "station/util.h"

namespace station::serve {
namespace {

// A label value: backslash, double quote and line feed escaped. The format
// is UTF-8: a name recorded with other bytes would make the whole scrape
// unreadable, so those bytes become '?'.
std::string label(const std::string& value) {
    const bool utf8 = valid_utf8(value);
    std::string escaped;
    for (char c : value) {
        if (!utf8 && static_cast<unsigned char>(c) >= 0x80) {
            escaped += '?';
        } else if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '"') {
            escaped += "\\\"";
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// The shortest text that reads back as the same double.
std::string number(double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

class Writer {
public:
    void family(const char* name, const char* type, const char* help) {
        text_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
        name_ = name;
    }
    void sample(const std::vector<std::pair<const char*, std::string>>& labels, const std::string& value) {
        sample(name_, labels, value);
    }
    // A sample of the family under a name of its own (a histogram's).
    void sample(const std::string& name, const std::vector<std::pair<const char*, std::string>>& labels,
                const std::string& value) {
        text_ += name;
        if (!labels.empty()) {
            text_ += '{';
            for (std::size_t i = 0; i < labels.size(); ++i) {
                if (i) text_ += ',';
                text_ += std::string(labels[i].first) + "=\"" + label(labels[i].second) + "\"";
            }
            text_ += '}';
        }
        text_ += " " + value + "\n";
    }
    std::string text() const { return text_; }

private:
    std::string text_;
    std::string name_;
};

double ratio(int part, int whole) { return whole ? static_cast<double>(part) / whole : 0.0; }

// Seconds since 1970 of a UTC time as the records write it
// (YYYY-MM-DDTHH:MM:SS[.mmm]Z); none when it does not read as one.
std::optional<double> epoch_seconds(const std::string& utc) {
    std::tm tm{};
    int millis = 0;
    char zone = 0;
    if (std::sscanf(utc.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec) != 6) {
        return std::nullopt;
    }
    if (utc.size() > 19 && utc[19] == '.') std::sscanf(utc.c_str() + 20, "%3d%c", &millis, &zone);
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<double>(timegm(&tm)) + millis / 1000.0;
}

using PlanKey = std::pair<std::string, std::string>;  // station, plan

// Every station and plan the figures name, and the station's own plans.
std::set<PlanKey> plans_of(const MetricsInput& input) {
    std::set<PlanKey> plans;
    for (const auto& r : input.runs) plans.insert({r.station, r.plan});
    if (input.durations) {
        for (const auto& d : *input.durations) plans.insert({d.station, d.plan});
    }
    if (!input.station.empty()) {
        for (const auto& p : input.plans) plans.insert({input.station, p});
    }
    return plans;
}

const Outcome kOutcomes[] = {Outcome::Pass, Outcome::Fail, Outcome::Error, Outcome::Timeout, Outcome::Aborted};

}  // namespace

std::vector<PlanYield> plan_yields(const std::vector<DayYield>& days) {
    std::map<std::string, PlanYield> by_plan;
    for (const auto& d : days) {
        PlanYield& y = by_plan[d.plan];
        y.plan = d.plan;
        y.units += d.units;
        y.first_pass += d.first_pass;
        y.final_pass += d.final_pass;
    }
    std::vector<PlanYield> yields;
    yields.reserve(by_plan.size());
    for (auto& [plan, y] : by_plan) yields.push_back(std::move(y));
    return yields;
}

std::string render_metrics(const MetricsInput& input) {
    Writer w;
    w.family("acceptance_build_info", "gauge", "1, with the version of the software that answers.");
    w.sample({{"version", software_version()}}, "1");
    // Every outcome of every plan from 0: a rate or increase() sees the first
    // TIMEOUT of a plan too.
    const std::set<PlanKey> plans = plans_of(input);
    std::map<std::pair<PlanKey, std::string>, long long> runs;
    for (const auto& r : input.runs) runs[{{r.station, r.plan}, r.outcome}] += r.count;
    w.family("acceptance_runs_total", "counter", "Finished runs in the records, by station, plan and outcome.");
    for (const auto& plan : plans) {
        for (const Outcome o : kOutcomes) {
            const auto found = runs.find({plan, to_string(o)});
            w.sample({{"station", plan.first}, {"plan", plan.second}, {"outcome", to_string(o)}},
                     std::to_string(found == runs.end() ? 0 : found->second));
        }
    }
    if (input.durations) {
        std::map<PlanKey, const DurationCount*> durations;
        for (const auto& d : *input.durations) durations[{d.station, d.plan}] = &d;
        w.family("acceptance_run_duration_seconds", "histogram",
                 "Duration of the runs that judged a unit (PASS, FAIL, TIMEOUT), by station and plan.");
        for (const auto& plan : plans) {
            const auto found = durations.find(plan);
            const DurationCount* d = found == durations.end() ? nullptr : found->second;
            const std::vector<std::pair<const char*, std::string>> labels = {{"station", plan.first},
                                                                             {"plan", plan.second}};
            long long cumulative = 0;
            for (int i = 0; i < kRunDurationBuckets; ++i) {
                if (d && i < static_cast<int>(d->runs.size())) cumulative += d->runs[i];
                auto bucket = labels;
                bucket.emplace_back("le", i + 1 < kRunDurationBuckets ? std::to_string(kRunDurationBounds[i]) : "+Inf");
                w.sample("acceptance_run_duration_seconds_bucket", bucket, std::to_string(cumulative));
            }
            const double seconds = d ? static_cast<double>(d->total_ms) / 1000.0 : 0.0;
            w.sample("acceptance_run_duration_seconds_sum", labels, number(seconds));
            w.sample("acceptance_run_duration_seconds_count", labels, std::to_string(cumulative));
        }
    }
    w.family("acceptance_last_run_timestamp_seconds", "gauge",
             "When the latest finished run of the station and plan ended, in seconds since 1970 (UTC).");
    for (const auto& last : input.last_runs) {
        if (auto at = epoch_seconds(last.finished_at)) {
            w.sample({{"station", last.station}, {"plan", last.plan}}, number(*at));
        }
    }
    w.family("acceptance_units_24h", "gauge", "Units first tested in the last 24 h, by plan.");
    for (const auto& y : input.yields) w.sample({{"plan", y.plan}}, std::to_string(y.units));
    w.family("acceptance_first_pass_yield_ratio", "gauge",
             "Share of the units first tested in the last 24 h that passed at their first attempt, by plan.");
    for (const auto& y : input.yields) w.sample({{"plan", y.plan}}, number(ratio(y.first_pass, y.units)));
    w.family("acceptance_final_yield_ratio", "gauge",
             "Share of the units first tested in the last 24 h whose latest attempt passed, by plan.");
    for (const auto& y : input.yields) w.sample({{"plan", y.plan}}, number(ratio(y.final_pass, y.units)));
    // The same family on a station (its own outbox) and on the central
    // records (each station's, as it last reported).
    const auto reported = [&](auto has) {
        return std::any_of(input.states.begin(), input.states.end(), has);
    };
    if (input.outbox_waiting || reported([](const StationState& s) { return s.waiting.has_value(); })) {
        w.family("acceptance_outbox_waiting", "gauge",
                 "Finished runs in the station's outbox, not yet acknowledged by the central records (on the "
                 "central records: as the station last reported).");
        if (input.outbox_waiting) w.sample({{"station", input.station}}, std::to_string(*input.outbox_waiting));
        for (const auto& s : input.states) {
            if (s.waiting) w.sample({{"station", s.station}}, std::to_string(*s.waiting));
        }
    }
    if (!input.states.empty()) {
        w.family("acceptance_station_state", "gauge", "1 for the state the station is in, 0 for the others.");
        for (const auto& s : input.states) {
            for (const auto& state : input.state_names) {
                w.sample({{"station", s.station}, {"state", state}}, s.state == state ? "1" : "0");
            }
        }
    }
    if (reported([](const StationState& s) { return s.heard_s_ago.has_value(); })) {
        w.family("acceptance_heartbeat_age_seconds", "gauge",
                 "Seconds since the station's last report to the central records.");
        for (const auto& s : input.states) {
            if (s.heard_s_ago) w.sample({{"station", s.station}}, number(*s.heard_s_ago));
        }
    }
    if (reported([](const StationState& s) { return s.clashes.has_value(); })) {
        w.family("acceptance_run_id_clashes", "gauge",
                 "Run ids of the station that another station's runs in the central records have too.");
        for (const auto& s : input.states) {
            if (s.clashes) w.sample({{"station", s.station}}, std::to_string(*s.clashes));
        }
    }
    if (reported([](const StationState& s) { return s.runs_left_out.has_value(); })) {
        w.family("acceptance_runs_left_out", "gauge",
                 "Runs of the station's plans beyond the first 64, counted here and in no other figure.");
        for (const auto& s : input.states) {
            if (s.runs_left_out) w.sample({{"station", s.station}}, std::to_string(*s.runs_left_out));
        }
        w.family("acceptance_programs_left_out", "gauge",
                 "Programs of the station's runs beyond its first 64 program names, in no failure figure.");
        for (const auto& s : input.states) {
            if (s.programs_left_out) w.sample({{"station", s.station}}, std::to_string(*s.programs_left_out));
        }
    }
    if (input.cfx_waiting) {
        w.family("acceptance_cfx_waiting", "gauge", "CFX messages not yet accepted by the plant's broker.");
        w.sample({}, std::to_string(*input.cfx_waiting));
        w.family("acceptance_cfx_last_error", "gauge",
                 "1 when the last attempt to send to the CFX broker failed (why: /api/status), else 0.");
        w.sample({}, input.cfx_failing ? "1" : "0");
    }
    if (input.tls_days_left) {
        w.family("acceptance_tls_certificate_days_left", "gauge",
                 "Whole days until the panel's TLS certificate expires; negative: expired.");
        w.sample({}, std::to_string(*input.tls_days_left));
    }
    w.family("acceptance_fixture_alarm", "gauge",
             "Different units in a row that failed first at this test case; absent: no alarm.");
    for (const auto& a : input.alarms) {
        w.sample({{"station", a.station}, {"case", a.test_case}}, std::to_string(a.count));
    }
    if (!input.plans_blocked.empty()) {
        w.family("acceptance_plan_blocked", "gauge",
                 "1 while a known-bad limit sample that the station did not catch blocks the plan, until unblocked.");
        for (const auto& b : input.plans_blocked) w.sample({{"station", b.station}, {"plan", b.plan}}, b.blocked ? "1" : "0");
    }
    if (input.spool_unreadable) {
        w.family("acceptance_spool_unreadable_files", "gauge",
                 "Spool files beside the records that cannot be read as runs (set aside, nothing recorded from them).");
        w.sample({}, std::to_string(*input.spool_unreadable));
    }
    return w.text();
}

}  // namespace station::serve
