#include "serve/metrics.h"

#include <algorithm>

#include <charconv>
#include <map>

#include "station/input_check.h"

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
        text_ += name_;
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
    w.family("acceptance_runs_total", "counter", "Finished runs in the records, by station, plan and outcome.");
    for (const auto& r : input.runs) {
        w.sample({{"station", r.station}, {"plan", r.plan}, {"outcome", r.outcome}}, std::to_string(r.count));
    }
    w.family("acceptance_units_24h", "gauge", "Units first tested in the last 24 h, by plan.");
    for (const auto& y : input.yields) w.sample({{"plan", y.plan}}, std::to_string(y.units));
    w.family("acceptance_first_pass_yield", "gauge",
             "Share of the units first tested in the last 24 h that passed at their first attempt, by plan.");
    for (const auto& y : input.yields) w.sample({{"plan", y.plan}}, number(ratio(y.first_pass, y.units)));
    w.family("acceptance_final_yield", "gauge",
             "Share of the units first tested in the last 24 h whose latest attempt passed, by plan.");
    for (const auto& y : input.yields) w.sample({{"plan", y.plan}}, number(ratio(y.final_pass, y.units)));
    if (input.outbox_waiting) {
        w.family("acceptance_outbox_waiting", "gauge", "Finished runs not yet acknowledged by the central records.");
        w.sample({}, std::to_string(*input.outbox_waiting));
    }
    if (!input.states.empty()) {
        w.family("acceptance_station_state", "gauge", "1 for the state the station is in, 0 for the others.");
        for (const auto& s : input.states) {
            for (const auto& state : input.state_names) {
                w.sample({{"station", s.station}, {"state", state}}, s.state == state ? "1" : "0");
            }
        }
    }
    const auto reported = [&](auto has) {
        return std::any_of(input.states.begin(), input.states.end(), has);
    };
    if (reported([](const StationState& s) { return s.heard_s_ago.has_value(); })) {
        w.family("acceptance_heartbeat_age_seconds", "gauge",
                 "Seconds since the station's last report to the central records.");
        for (const auto& s : input.states) {
            if (s.heard_s_ago) w.sample({{"station", s.station}}, number(*s.heard_s_ago));
        }
    }
    if (reported([](const StationState& s) { return s.waiting.has_value(); })) {
        w.family("acceptance_station_outbox_waiting", "gauge",
                 "Finished runs waiting in the station's outbox, as it last reported.");
        for (const auto& s : input.states) {
            if (s.waiting) w.sample({{"station", s.station}}, std::to_string(*s.waiting));
        }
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
    return w.text();
}

}  // namespace station::serve
