#include "pages.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "charts.h"
#include "html.h"
#include "station/export.h"
#include "station/util.h"

namespace station::serve {
namespace {

std::string outcome_text(const RunRecord& run) { return run.outcome ? to_string(*run.outcome) : "RUNNING"; }

// A limit sample's run proves the station: said as such, beside its outcome.
std::string outcome_cell(const RunRecord& run) {
    const std::string text = outcome_text(run);
    return "<td class=\"outcome " + escape(text) + "\">" + escape(text) +
           (run.limit_sample ? " <span class=\"limit-sample\">limit sample</span>" : "") + "</td>";
}

std::string run_link(const RunRecord& run, const std::string& text) {
    return "<a href=\"/runs/" + url_encode(run.id) + "\">" + escape(text) + "</a>";
}

std::string unit_link(const std::string& serial) {
    return "<a href=\"/units/" + url_encode(serial) + "\">" + escape(serial) + "</a>";
}

std::string runs_table(const std::vector<RunRecord>& runs, bool with_serial) {
    std::string html = "<table class=\"runs\"><thead><tr><th>started (UTC)</th>";
    if (with_serial) html += "<th>serial</th>";
    html += "<th>plan</th><th>attempt</th><th>operator</th><th>outcome</th><th>detail</th><th>run</th></tr></thead><tbody>";
    for (const auto& r : runs) {
        html += "<tr><td>" + escape(r.started_at) + "</td>";
        if (with_serial) html += "<td>" + unit_link(r.serial) + "</td>";
        html += "<td>" + escape(r.plan) + "</td><td>" + std::to_string(r.attempt) + "</td><td>" +
                escape(r.operator_id) + "</td>" + outcome_cell(r) + "<td>" + escape(r.detail) + "</td><td>" +
                run_link(r, r.id.substr(0, 8)) + "</td></tr>";
    }
    html += "</tbody></table>";
    if (runs.empty()) html += "<p>No runs.</p>";
    return html;
}

std::string percent(int part, int whole) {
    if (whole == 0) return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.1f%%", 100.0 * part / whole);
    return text;
}

std::string export_links(const std::string& query) {
    std::string html = "<p class=\"exports\">Export: ";
    for (const auto& f : export_formats()) {
        const char* format = f.name;
        html += "<a href=\"/export/" + std::string(format) + "?" + escape(query) + "\">" + format + "</a> ";
    }
    return html + "</p>";
}

std::string option(const std::string& value, const std::string& selected, const std::string& label) {
    return "<option value=\"" + escape(value) + "\"" + (value == selected ? " selected" : "") + ">" + escape(label) +
           "</option>";
}

}  // namespace

std::string search_query(const RunSearch& s) {
    std::string q;
    auto add = [&](const char* key, const std::string& value) {
        if (value.empty()) return;
        q += (q.empty() ? "" : "&") + std::string(key) + "=" + url_encode(value);
    };
    add("serial", s.serial);
    add("outcome", s.outcome);
    add("plan", s.plan);
    add("station", s.station);
    add("since", s.period.since);
    add("until", s.period.until);
    add("program", s.failed_program);
    add("case", s.failed_case);
    return q;
}

namespace {

// What run.js reads before its first snapshot: the page's texts and
// settings, as JSON in a block the browser does not run. "<" is escaped so
// that no text can close the block.
std::string page_settings(const Config& config) {
    // The serials of the plans and the badge's form: a badge field that a
    // scanner filled with a unit's label is refused on the page at once
    // (and by the server, whose rule this is).
    nlohmann::json serials = nlohmann::json::array();
    // Each plan's instructions: a verdict read back from the records (the
    // station was gone) says what to do with the unit too.
    nlohmann::json instructions = nlohmann::json::object();
    for (const auto& p : config.plans) {
        if (!p.serial_pattern.empty()) serials.push_back(p.serial_pattern);
        const Instructions& i = p.instructions;
        instructions[p.name] = {{"PASS", i.pass}, {"FAIL", i.fail}, {"TIMEOUT", i.timeout}, {"ERROR", i.error},
                                {"ABORTED", i.aborted}};
    }
    const nlohmann::json settings{{"texts", config.texts},
                                  {"sound", config.panel.sound},
                                  {"serial_patterns", serials},
                                  {"operator_pattern", config.operator_pattern},
                                  {"instructions", instructions}};
    std::string out;
    for (const char c : settings.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) {
        if (c == '<') {
            out += "\\u003c";
        } else {
            out += c;
        }
    }
    return "<script id=\"page-settings\" type=\"application/json\">" + out + "</script>";
}

}  // namespace

std::string run_page(const Config& config, bool needs_login) {
    const auto text = [&config](const char* key) { return escape(fill_text(config.texts, key)); };
    std::string body = "<h1>" + text("title") + " <span class=\"station\">" + escape(config.station) + "</span></h1>";
    if (needs_login) body += "<p class=\"login-note\"><a href=\"/login\">" + text("login_note") + "</a></p>";
    // novalidate: what is missing is said by the page, in the station's words.
    body += "<form id=\"start\" autocomplete=\"off\" novalidate>"
            "<label>" + text("serial") + " <input id=\"serial\" name=\"serial\" autofocus></label>";
    if (config.plan_by_serial()) {
        // Each plan has its serials: the operator chooses nothing.
        body += "<p id=\"plan-rule\">" + text("plan_from_serial") + "</p>";
    } else {
        body += "<label>" + text("plan") + " <select id=\"plan\" name=\"plan\">";
        for (const auto& p : config.plans) body += option(p.name, "", p.name);
        body += "</select></label>";
    }
    body += "<label>" + text("operator") + " <input id=\"operator\" name=\"operator\"></label>"
            "<button id=\"start-button\" type=\"submit\">" + text("start") + "</button>"
            "<button id=\"stop\" type=\"button\" disabled>" + text("stop") + "</button></form>"
            "<p id=\"lock\"></p>"
            "<p id=\"message\" role=\"alert\"></p>"
            "<p id=\"scan-refused\" role=\"alert\"></p>"
            "<p id=\"central\"></p>"
            "<p id=\"alarm\" class=\"alarm\" role=\"alert\"></p>"
            "<section id=\"live\">"
            "<div id=\"verdict-serial\"></div>"
            "<div id=\"verdict\" class=\"verdict\"></div>"
            "<p id=\"owner\" class=\"verdict-line\"></p>"
            "<p id=\"scanned\" class=\"verdict-line\"></p>"
            "<p id=\"reason\" class=\"verdict-line\"></p>"
            "<p id=\"instruction\" class=\"verdict-line\"></p>"
            "<p id=\"unit\"></p>"
            "<p id=\"attempt\"></p>"
            "<div class=\"progress\"><progress id=\"progress\" max=\"1\" value=\"0\"></progress>"
            " <span id=\"count\"></span> <span id=\"time\"></span></div>"
            "<div id=\"failures\"></div>"
            "<ol id=\"cases\"></ol>"
            "</section>"
            "<noscript>" + text("no_script") + "</noscript>" + page_settings(config);
    return page(fill_text(config.texts, "title") + " - " + config.station, body, "run.js");
}

std::string unit_page(const std::string& serial, const std::vector<RunRecord>& runs) {
    std::string body = "<h1>Unit " + escape(serial) + "</h1><p>" + std::to_string(runs.size()) +
                       " attempt(s), newest first.</p>" + runs_table(runs, false);
    RunSearch s;
    s.serial = serial;
    body += export_links(search_query(s));
    return page("Unit " + serial, body);
}

std::string run_detail_page(const RunRecord& run) {
    std::string body = "<h1>Run of " + unit_link(run.serial) + " <span class=\"outcome " + escape(outcome_text(run)) +
                       "\" id=\"run-outcome\">" + escape(outcome_text(run)) + "</span></h1>";
    if (run.limit_sample) {
        body +=
            "<p class=\"limit-sample-note\">A limit sample's run: it proves the station and counts in no yield, "
            "Pareto or alarm.</p>";
    }
    body += "<table class=\"fields\">";
    const std::pair<const char*, std::string> fields[] = {
        {"run", run.id},          {"station", run.station},        {"plan", run.plan},
        {"attempt", std::to_string(run.attempt)}, {"operator", run.operator_id}, {"started (UTC)", run.started_at},
        {"finished (UTC)", run.finished_at}, {"detail", run.detail}, {"software", run.software_version}};
    for (const auto& [name, value] : fields) body += "<tr><th>" + escape(name) + "</th><td>" + escape(value) + "</td></tr>";
    body += "</table>";
    body += "<p class=\"exports\">Export: ";
    for (const auto& f : export_formats()) {
        const char* format = f.name;
        body += "<a href=\"/export/" + std::string(format) + "?run=" + url_encode(run.id) + "\">" + format + "</a> ";
    }
    body += "</p>";
    for (const auto& p : run.programs) {
        const std::string name = std::filesystem::path(p.path).filename().string();
        body += "<section class=\"program\"><h2>" + escape(name) + " <span class=\"outcome " +
                escape(to_string(p.outcome)) + "\">" + escape(to_string(p.outcome)) + "</span></h2>";
        std::string status = p.exit_status ? "exit status " + std::to_string(*p.exit_status)
                                           : p.signal ? "signal " + std::to_string(*p.signal) : "not run";
        body += "<p>" + escape(p.path) + " &middot; " + escape(status) + " &middot; " + std::to_string(p.duration_ms) +
                " ms &middot; sha256 <code>" + escape(p.sha256) + "</code></p>";
        if (!p.detail.empty()) body += "<p class=\"detail\">" + escape(p.detail) + "</p>";
        if (!p.warnings.empty()) {
            body += "<p class=\"warnings-head\">The device library warned:</p><ul class=\"warnings\">";
            for (const auto& line : lines_of(p.warnings)) body += "<li>" + escape(line) + "</li>";
            body += "</ul>";
        }
        body += "<table class=\"cases\"><thead><tr><th>#</th><th>test case</th><th>outcome</th><th>ms</th></tr></thead><tbody>";
        for (const auto& c : p.cases) {
            body += "<tr class=\"" + escape(c.outcome) + "\"><td>" + std::to_string(c.order + 1) + "</td><td>" +
                    escape(c.suite + "." + c.name) + "</td><td>" + escape(c.outcome) + "</td><td>" +
                    std::to_string(c.duration_ms) + "</td></tr>";
            if (c.failures.empty() && c.failing_call.empty() && c.symptom_code.empty()) continue;
            body += "<tr class=\"failure\"><td></td><td colspan=\"3\">";
            if (!c.symptom_code.empty()) {
                body += "<p class=\"symptom\"><span class=\"symptom-code\">" + escape(c.symptom_code) + "</span> " +
                        escape(c.symptom_text) + "</p>";
                if (!c.symptom_next.empty()) body += "<p class=\"symptom-next\">Next: " + escape(c.symptom_next) + "</p>";
            }
            for (const auto& f : c.failures) {
                body += "<pre class=\"failure-text\">" +
                        escape((f.file.empty() ? "" : f.file + ":" + std::to_string(f.line) + "\n") + f.text) + "</pre>";
            }
            if (!c.failing_call.empty()) {
                body += "<p class=\"failing-call\">failing library call: <code>" + escape(c.failing_call) + "</code></p>";
            }
            body += "</td></tr>";
        }
        body += "</tbody></table>";
        body += "<details><summary>console output</summary><pre class=\"console\">" + escape(p.console) + "</pre></details>";
        if (!p.trace.empty()) {
            body += "<details><summary>call trace</summary><pre class=\"trace\">" + escape(p.trace) + "</pre></details>";
        }
        body += "</section>";
    }
    return page("Run " + run.id, body);
}

namespace {

// A select of the search form: "any" and the choices, the selected one
// kept even when it is not among them.
std::string choice_select(const char* label, const char* name, const std::vector<std::string>& choices,
                          const std::string& selected) {
    std::string html = std::string("<label>") + label + " <select name=\"" + name + "\">" + option("", selected, "any");
    for (const auto& c : choices) html += option(c, selected, c);
    if (!selected.empty() && std::find(choices.begin(), choices.end(), selected) == choices.end()) {
        html += option(selected, selected, selected);
    }
    return html + "</select></label>";
}

std::string tile(const char* figure, const std::string& value_html, const std::string& label,
                 const std::string& sub = "") {
    return std::string("<div class=\"tile\" data-figure=\"") + figure + "\"><span class=\"tile-value\">" + value_html +
           "</span><span class=\"tile-label\">" + escape(label) + "</span>" +
           (sub.empty() ? "" : "<span class=\"tile-sub\">" + escape(sub) + "</span>") + "</div>";
}

// The figures at a glance, for the period and filter of the page.
std::string tiles(const Stats& stats) {
    const Totals t = totals_of(stats);
    const std::string units = std::to_string(t.units);
    std::string html = "<section class=\"tiles\" id=\"tiles\">";
    html += tile("units", units, "units tested");
    html += tile("first-pass", percent(t.first_pass, t.units), "first-pass yield",
                 std::to_string(t.first_pass) + " of " + units);
    html += tile("final", percent(t.final_pass, t.units), "final yield", std::to_string(t.final_pass) + " of " + units);
    html += tile("faults", std::to_string(t.station_faults), "station faults (ERROR)");
    html += tile("stops", std::to_string(t.stops), "stops (ABORTED)");
    if (t.top_failure) {
        html += tile("top-failure", escape(t.top_failure->test_case), "top failing case",
                     t.top_failure->program + ", " + std::to_string(t.top_failure->count) + " runs");
    } else {
        html += tile("top-failure", "none", "top failing case");
    }
    if (stats.last_run) {
        const RunRecord& r = *stats.last_run;
        html += tile("last", "<a class=\"outcome " + escape(outcome_text(r)) + "\" href=\"/runs/" + url_encode(r.id) +
                                 "\">" + escape(outcome_text(r)) + "</a>",
                     "last verdict", r.serial + ", " + r.started_at);
    }
    html += "</section>";
    html += "<p class=\"note\" id=\"tiles-note\">Yields count units (serial and plan) by their attempts that ended "
            "PASS, FAIL or TIMEOUT; first-pass yield is over each unit's first such attempt. ERROR is a station "
            "fault and ABORTED a stop, counted apart, not against the unit.</p>";
    return html;
}

// The figures of one program's Pareto, in its order.
std::string pareto_table(const std::vector<FirstFailure>& failures,
                         const std::function<std::string(const FirstFailure&)>& link) {
    const auto shares = cumulative_percent(failures);
    std::string html = "<table class=\"pareto-table\"><thead><tr><th>test case</th><th>runs</th>"
                       "<th>cumulative</th></tr></thead><tbody>";
    for (std::size_t i = 0; i < failures.size(); ++i) {
        const auto& f = failures[i];
        char share[16];
        std::snprintf(share, sizeof share, "%.1f%%", shares[i]);
        html += "<tr><td><a href=\"" + escape(link(f)) + "\">" + escape(f.test_case) + "</a></td><td class=\"count\">" +
                std::to_string(f.count) + "</td><td class=\"cumulative\">" + share + "</td></tr>";
    }
    return html + "</tbody></table>";
}

}  // namespace

std::string stats_page(const SearchChoices& choices, const RunSearch& search, const Stats& stats,
                       const std::vector<RunRecord>& runs, const std::vector<RepairHold>& holds) {
    std::string body = "<h1>Production dashboard <span class=\"station\">" + escape(choices.title) + "</span></h1>";
    body += "<form class=\"search\" method=\"get\" action=\"/stats\">";
    body += "<label>Since <input type=\"date\" name=\"since\" value=\"" + escape(search.period.since) + "\"></label>";
    body += "<label>Until <input type=\"date\" name=\"until\" value=\"" + escape(search.period.until) + "\"></label>";
    body += "<label>Serial <input name=\"serial\" value=\"" + escape(search.serial) + "\"></label>";
    body += choice_select("Station", "station", choices.stations, search.station);
    body += choice_select("Plan", "plan", choices.plans, search.plan);
    body += choice_select("Outcome", "outcome", {"PASS", "FAIL", "ERROR", "TIMEOUT", "ABORTED"}, search.outcome);
    // A Pareto bar's list stays chosen while the period or filter changes.
    for (const auto& [name, value] : {std::pair{"program", &search.failed_program}, std::pair{"case", &search.failed_case}}) {
        if (!value->empty()) body += std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" + escape(*value) + "\">";
    }
    body += "<button type=\"submit\">Show</button></form>";
    body += tiles(stats);
    if (!holds.empty()) {
        body += "<h2>Sent to repair</h2><p class=\"note\">Units at their plan's retest limit: refused until a repair "
                "is recorded (acceptance-station release).</p><table class=\"repairs\"><thead><tr><th>serial</th>"
                "<th>plan</th><th>failed attempts</th><th>since</th></tr></thead><tbody>";
        for (const auto& h : holds) {
            body += "<tr><td>" + unit_link(h.serial) + "</td><td>" + escape(h.plan) + "</td><td>" +
                    std::to_string(h.failed) + "</td><td>" + escape(h.since) + "</td></tr>";
        }
        body += "</tbody></table>";
    }

    body += "<h2>Yield per plan per day</h2><p class=\"note\">Units by the day of their first attempt that ended PASS, "
            "FAIL or TIMEOUT. First-pass yield: those attempts that passed; final yield: units whose latest such "
            "attempt passed; retests: further such attempts of those units." +
            std::string(search.station.empty() ? "" : " Units first tested at the station chosen.") + "</p>";
    std::map<std::string, std::vector<DayYield>> by_plan;
    for (const auto& d : stats.days) by_plan[d.plan].push_back(d);
    if (by_plan.empty()) body += "<p>No finished runs in this period.</p>";
    for (const auto& [plan, days] : by_plan) {
        body += "<div class=\"plan-yield\">" + yield_chart(plan, days);
        body += "<table class=\"yield\" data-plan=\"" + escape(plan) +
                "\"><thead><tr><th>day</th><th>units</th><th>first-pass yield</th><th>final yield</th><th>retests</th>"
                "</tr></thead><tbody>";
        for (const auto& d : days) {
            body += "<tr data-day=\"" + escape(d.day) + "\"><td>" + escape(d.day) + "</td><td class=\"units\">" +
                    std::to_string(d.units) + "</td><td class=\"fpy\">" + percent(d.first_pass, d.units) +
                    "</td><td class=\"final\">" + percent(d.final_pass, d.units) + "</td><td class=\"retests\">" +
                    std::to_string(d.retests) + "</td></tr>";
        }
        body += "</tbody></table></div>";
    }

    body += "<h2>First failing test case per program</h2><p class=\"note\">Runs that ended FAIL or TIMEOUT, by the "
            "first failed test case of each program; a bar lists its runs.</p>";
    std::map<std::string, std::vector<FirstFailure>> by_program;
    for (const auto& f : stats.first_failures) by_program[f.program].push_back(f);
    if (by_program.empty()) body += "<p>No failed test case in this period.</p>";
    RunSearch unfiltered = search;
    unfiltered.serial.clear();
    unfiltered.outcome.clear();
    unfiltered.failed_program.clear();
    unfiltered.failed_case.clear();
    const auto runs_of = [&](const FirstFailure& f) {
        RunSearch s = unfiltered;
        s.failed_program = f.program;
        s.failed_case = f.test_case;
        return "/stats?" + search_query(s) + "#runs";
    };
    for (const auto& [program, failures] : by_program) {
        body += "<div class=\"pareto\" data-program=\"" + escape(program) + "\">" +
                pareto_chart(program, failures, runs_of) + pareto_table(failures, runs_of) + "</div>";
    }

    body += "<h2 id=\"runs\">Runs</h2>";
    if (!search.failed_case.empty()) {
        RunSearch all = search;
        all.failed_program.clear();
        all.failed_case.clear();
        body += "<p class=\"runs-filter\">Runs that ended FAIL or TIMEOUT whose first failed test case" +
                (search.failed_program.empty() ? std::string() : " of " + escape(search.failed_program)) + " is " +
                escape(search.failed_case) + ". <a href=\"/stats?" + escape(search_query(all)) + "#runs\">All runs</a></p>";
    }
    body += "<p>" + std::to_string(runs.size()) + " run(s) found" + (runs.size() >= static_cast<std::size_t>(search.limit)
                                                                        ? " (the newest " + std::to_string(search.limit) + ")"
                                                                        : "") + ".</p>";
    body += export_links(search_query(search));
    body += runs_table(runs, true);
    return page("Dashboard - " + choices.title, body);
}

std::string login_page(const std::string& message) {
    std::string body = "<h1>Login</h1>";
    if (!message.empty()) body += "<p class=\"error\" role=\"alert\">" + escape(message) + "</p>";
    body +=
        "<form method=\"post\" action=\"/login\"><label>Access token <input type=\"password\" name=\"token\" "
        "autocomplete=\"off\" autofocus></label> <button type=\"submit\">Log in</button></form>";
    return page("Login", body);
}

std::string message_page(const std::string& title, const std::string& text) {
    return page(title, "<h1>" + escape(title) + "</h1><p>" + escape(text) + "</p>");
}

}  // namespace station::serve
