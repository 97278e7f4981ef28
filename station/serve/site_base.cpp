#include "site_base.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>

#include "assets.h"
#include "html.h"
#include "serve/certificate.h"
#include "station/complain.h"
#include "station/export.h"
#include "station/input_check.h"
#include "station/store.h"
#include "station/util.h"

namespace station::serve {
namespace {

using nlohmann::json;
using http::Request;
using http::Response;

constexpr int kPageLimit = 200;

// An id that several stations' runs have (a clash): which run is meant,
// each station's a link of its own; none is shown as the run.
std::string ambiguous_run_page(const std::string& id, const std::vector<std::string>& stations) {
    std::string body = "<h1>Run " + escape(id) + " is recorded by " + std::to_string(stations.size()) +
                       " stations</h1><p class=\"clash\">A run id clash: each station's run is its own. "
                       "Choose the station:</p><ul class=\"clash-stations\">";
    for (const auto& station : stations) {
        body += "<li><a href=\"/runs/" + url_encode(id) + "?station=" + url_encode(station) + "\">" + escape(station) +
                "</a></li>";
    }
    return page("Run " + id + " - which station?", body + "</ul>");
}

const char* const kSecurityHeaders[][2] = {
    {"Content-Security-Policy",
     "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
     "frame-ancestors 'none'; base-uri 'none'; form-action 'self'"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    // Same-origin requests keep their referrer: with "no-referrer" a browser
    // posts the login form with "Origin: null".
    {"Referrer-Policy", "same-origin"},
    {"Cache-Control", "no-store"},
};

std::string today_minus(int days) {
    const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}

// What anyone who reaches the port may fetch: the login and what its page
// needs, and the metrics (counts per plan and outcome, no serial or
// operator).
bool open_to_all(const std::string& path) {
    return path == "/login" || path == "/metrics" || path.rfind("/assets/", 0) == 0;
}

// Whether a refused read is a page's (sent to the login) or a program's.
bool wants_page(const std::string& path) {
    return path.rfind("/api/", 0) != 0 && path.rfind("/export/", 0) != 0 && path != "/events";
}

// Whether the query of a request's target names a "token" parameter.
bool url_names_token(const Request& req) { return req.has_param("token"); }

json stats_json(const RunSearch& s, const Stats& stats) {
    json days = json::array();
    for (const auto& d : stats.days) {
        days.push_back(json{{"plan", d.plan}, {"day", d.day}, {"units", d.units}, {"first_pass", d.first_pass},
                            {"final_pass", d.final_pass}, {"retests", d.retests},
                            {"first_pass_yield", d.units ? static_cast<double>(d.first_pass) / d.units : 0.0},
                            {"final_yield", d.units ? static_cast<double>(d.final_pass) / d.units : 0.0}});
    }
    json failures = json::array();
    for (const auto& f : stats.first_failures) {
        failures.push_back(json{{"program", f.program}, {"case", f.test_case}, {"count", f.count}});
    }
    const Totals t = totals_of(stats);
    json totals{{"units", t.units}, {"first_pass", t.first_pass}, {"final_pass", t.final_pass},
                {"first_pass_yield", t.units ? static_cast<double>(t.first_pass) / t.units : 0.0},
                {"final_yield", t.units ? static_cast<double>(t.final_pass) / t.units : 0.0},
                {"station_faults", t.station_faults}, {"stops", t.stops}, {"top_failure", nullptr},
                {"last_run", nullptr}};
    if (t.top_failure) {
        totals["top_failure"] = json{{"program", t.top_failure->program}, {"case", t.top_failure->test_case},
                                     {"count", t.top_failure->count}};
    }
    if (stats.last_run) totals["last_run"] = run_to_json(*stats.last_run, false);
    return json{{"since", s.period.since}, {"until", s.period.until}, {"station", s.station},
                {"plan", s.plan}, {"totals", totals}, {"days", days}, {"first_failures", failures}};
}

}  // namespace

SiteBase::SiteBase(std::string title, const ListenAddress& listen, ReadModel& records, int alarm_after)
    : title_(std::move(title)), listen_(listen), records_(records), alarm_after_(alarm_after) {}

void SiteBase::shut_down(int /*sig*/) { stopping_ = true; }

void SiteBase::send_json(Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(dump_json(body), "application/json");
}

void SiteBase::send_error(Response& res, int status, const std::string& message) {
    send_json(res, status, json{{"error", message}});
}

void SiteBase::send_page(Response& res, int status, const std::string& html) {
    res.status = status;
    res.set_content(html, "text/html; charset=utf-8");
}

void SiteBase::send_events(Response& res, const std::string& event, std::function<StreamState(std::uint64_t seen)> next,
                           std::function<bool()> ended, bool operators, bool beat_events) {
    // Anyone's pool first; an operator's page, once that is full, its own.
    std::atomic<int>* pool = &streams_;
    if (++streams_ > kMaxStreams) {
        --streams_;
        pool = nullptr;
        if (operators && ++operator_streams_ <= kOperatorStreams) {
            pool = &operator_streams_;
        } else if (operators) {
            --operator_streams_;
        }
    }
    if (!pool) {
        res.status = 503;
        res.set_header("Retry-After", "5");
        res.set_content("too many open event streams\n", "text/plain");
        return;
    }
    auto seen = std::make_shared<std::uint64_t>(0);
    res.set_header("Cache-Control", "no-store");
    res.stream(
        "text/event-stream",
        [seen, event, beat_events, next = std::move(next), ended = std::move(ended)](std::size_t,
                                                                                    http::DataSink& sink) {
            const StreamState state = next(*seen);
            if (ended() || !sink.writable()) return false;
            std::string message;
            if (state.version != *seen) {
                // One line: an event's data ends at its first line break.
                message = "event: " + event + "\ndata: " +
                          state.data.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
                *seen = state.version;
            } else {
                // An event is seen by a page (a comment is not).
                message = beat_events ? "event: beat\ndata: {}\n\n" : ": beat\n\n";
            }
            return sink.write(message.data(), message.size());
        },
        [pool](bool) { --*pool; });
}

void SiteBase::login(const Request& /*req*/, Response& res) {
    send_page(res, 200, message_page("Login", "No login is needed on this address."));
}

MetricsInput SiteBase::metrics_input() {
    MetricsInput input;
    input.runs = records_.run_counts();
    input.durations = records_.run_durations();
    input.last_runs = records_.last_runs();
    const auto day_ago = std::chrono::system_clock::now() - std::chrono::hours(24);
    input.yields = plan_yields(records_.stats(StatsQuery{Period{utc_time(day_ago), ""}, "", ""}).days);
    add_metrics(input);
    if (listen_.tls) input.tls_days_left = days_left(listen_.tls_not_after, std::time(nullptr));
    return input;
}

SearchChoices SiteBase::choices(const Stats& stats) {
    SearchChoices c;
    c.title = title_;
    c.stations = records_.stations();
    if (auto plans = configured_plans()) {
        c.plans = std::move(*plans);
    } else {
        for (const auto& d : stats.days) {
            if (c.plans.empty() || c.plans.back() != d.plan) c.plans.push_back(d.plan);
        }
    }
    return c;
}

RunSearch SiteBase::search_from(const Request& req, bool default_period) {
    RunSearch s;
    s.serial = req.param("serial");
    s.outcome = req.param("outcome");
    s.plan = req.param("plan");
    s.station = req.param("station");
    s.period.since = req.param("since");
    s.period.until = req.param("until");
    s.failed_case = req.param("case");
    s.failed_program = req.param("program");
    s.limit = kPageLimit;
    if (!s.outcome.empty() && !outcome_from_string(s.outcome)) throw BadRequest("outcome: \"" + s.outcome + "\" is not an outcome");
    for (const auto* date : {&s.period.since, &s.period.until}) {
        if (!date->empty() && !is_date(*date)) throw BadRequest("\"" + *date + "\" is not a date (YYYY-MM-DD)");
    }
    if (s.serial.size() > 128 || s.plan.size() > 128 || s.station.size() > 128 || s.failed_case.size() > 512 ||
        s.failed_program.size() > 256) {
        throw BadRequest("search text too long");
    }
    if (default_period && !req.has_param("since") && !req.has_param("until")) s.period.since = today_minus(29);
    return s;
}

void SiteBase::export_runs(const Request& req, Response& res, const std::string& name) {
    const auto format = export_format(name);
    if (!format) return send_error(res, 404, "no export format " + name);
    RunSearch search;
    std::string run_id;
    std::string run_station;
    if (req.has_param("run")) {
        run_id = req.param("run");
        run_station = req.param("station");
        try {
            records_.load_run_at(run_id, run_station);  // an id of several stations: which is meant
        } catch (const AmbiguousRun& e) {
            return send_json(res, 409, json{{"error", e.what()}, {"stations", e.stations}});
        }
    } else {
        search = search_from(req, false);
        // Records that cannot be read are said with a status, as on every
        // page, while one can still be sent.
        RunSearch probe = search;
        probe.limit = 1;
        records_.search(probe);
    }
    res.set_header("Content-Disposition", std::string("attachment; filename=\"") + format->file_name + "\"");
    // Written run by run as the client reads: every run found, in memory that
    // does not grow with their number. A failure once the answer has begun
    // ends it without its last chunk, which a client sees as cut short.
    res.stream(
        format->content_type, [this, format = *format, search, run_id, run_station](std::size_t, http::DataSink& sink) {
            ExportStream stream(format);
            // Runs go out in chunks of some 64 KiB, not one each.
            std::string block;
            const auto send = [&](const std::string& text, bool last = false) {
                block += text;
                if (block.size() < 65536 && !last) return true;
                const bool sent = sink.write(block.data(), block.size());
                block.clear();
                return sent;
            };
            try {
                bool sent = send(stream.begin());
                if (!run_id.empty()) {
                    if (auto run = records_.load_run_at(run_id, run_station)) sent = sent && send(stream.run(*run));
                } else {
                    records_.each_run(search, [&](const RunRecord& run) { return sent = send(stream.run(run)); });
                }
                if (!sent || !send(stream.end(), true)) return false;
            } catch (const std::exception& e) {
                warn(std::string("export cut short: ") + e.what());
                return false;
            }
            sink.done();
            return true;
        });
}

void SiteBase::install(http::Server& server) {
    http::Fields headers;
    for (const auto& h : kSecurityHeaders) headers.emplace_back(h[0], h[1]);
    server.set_default_headers(headers);

    server.before_routing([this](const Request& req, Response& res) {
        const std::string host = req.header("Host");
        if (!host_allowed(host, listen_)) {
            send_error(res, 403, "this panel answers to its loopback address only");
            return http::Server::Routing::Handled;
        }
        // A URL is kept in histories, logs and Referer headers: never the
        // place of a secret.
        if (url_names_token(req)) {
            send_error(res, 400, "the access token is never taken from a URL; send it in the login form or an "
                                 "Authorization header");
            return http::Server::Routing::Handled;
        }
        if (req.method != "GET" && req.method != "HEAD" &&
            !same_origin(req.header("Origin"), req.header("Sec-Fetch-Site"), host, listen_.tls)) {
            send_error(res, 403, "refused: the request comes from another site's page");
            return http::Server::Routing::Handled;
        }
        if ((req.method == "GET" || req.method == "HEAD") && !open_to_all(req.path) && !may_view(req)) {
            if (wants_page(req.path)) {
                res.status = 303;
                res.set_header("Location", "/login");
            } else {
                res.set_header("WWW-Authenticate", "Bearer");
                send_error(res, 401, "viewing the records of this station needs its access token (log in)");
            }
            return http::Server::Routing::Handled;
        }
        return http::Server::Routing::Unhandled;
    });
    server.on_exception([](const Request&, Response& res, std::exception_ptr ep) {
        try {
            std::rethrow_exception(std::move(ep));
        } catch (const BadRequest& e) {
            send_error(res, 400, e.what());
        } catch (const DatabaseError& e) {
            warn(e.what());
            send_error(res, 503, "the records cannot be read just now");
        } catch (const std::exception& e) {
            warn(std::string("unexpected failure: ") + e.what());
            send_error(res, 500, "unexpected failure");
        }
    });

    install_own(server);
    install_reads(server);
    install_pages(server);
}

// The API's reads, the line and the assets.
void SiteBase::install_reads(http::Server& server) {
    server.on_get("/line", [this](const Request&, Response& res) { send_page(res, 200, line_page(title_, line_tiles())); });
    server.on_get("/api/line", [this](const Request&, Response& res) { send_json(res, 200, line_json(line_tiles())); });
    server.on_get(R"(/assets/([a-z0-9_.-]+))", [](const Request& req, Response& res) {
        const Asset* asset = panel_asset(req.matches[1].str());
        if (!asset) {
            res.status = 404;
            return;
        }
        const std::string name(asset->name);
        const char* type = name.size() > 4 && name.substr(name.size() - 4) == ".css" ? "text/css; charset=utf-8"
                                                                                       : "text/javascript; charset=utf-8";
        res.set_content(std::string(asset->content), type);
    });
    server.on_get(R"(/api/runs/([^/]+))", [this](const Request& req, Response& res) {
        try {
            const auto run = records_.load_run_at(req.matches[1], req.param("station"));
            if (!run) return send_error(res, 404, "no run " + req.matches[1].str());
            send_json(res, 200, run_to_json(*run));
        } catch (const AmbiguousRun& e) {
            send_json(res, 409, json{{"error", e.what()}, {"stations", e.stations}});
        }
    });
    server.on_get("/api/runs", [this](const Request& req, Response& res) {
        RunSearch s = search_from(req, false);
        if (req.has_param("limit")) {
            const std::string limit = req.param("limit");
            if (limit.empty() || limit.size() > 4 || limit.find_first_not_of("0123456789") != std::string::npos) {
                throw BadRequest("limit: 1 to 1000");
            }
            s.limit = std::clamp(std::stoi(limit), 1, 1000);
        }
        json list = json::array();
        for (const auto& r : records_.search(s)) list.push_back(run_to_json(r, false));
        send_json(res, 200, list);
    });
    server.on_get("/api/stats", [this](const Request& req, Response& res) {
        const RunSearch s = search_from(req, true);
        json stats = stats_json(s, records_.stats(StatsQuery{s.period, s.station, s.plan}));
        stats["sent_to_repair"] = json::array();
        for (const auto& h : records_.repair_holds()) {
            stats["sent_to_repair"].push_back({{"serial", h.serial}, {"plan", h.plan}, {"failed", h.failed}, {"since", h.since}});
        }
        send_json(res, 200, stats);
    });
    server.on_get("/api/stations", [this](const Request&, Response& res) { send_json(res, 200, records_.stations()); });
    server.on_get("/metrics", [this](const Request&, Response& res) {
        res.set_content(render_metrics(metrics_input()), kMetricsType);
    });
}

// The pages of units and runs, the dashboard, the exports and the login.
void SiteBase::install_pages(http::Server& server) {
    server.on_get(R"(/units/(.+))", [this](const Request& req, Response& res) {
        const std::string serial = req.matches[1];
        auto runs = records_.history(serial);
        std::reverse(runs.begin(), runs.end());
        send_page(res, runs.empty() ? 404 : 200, unit_page(serial, runs));
    });
    server.on_get(R"(/runs/([^/]+))", [this](const Request& req, Response& res) {
        const std::string id = req.matches[1];
        try {
            const auto run = records_.load_run_at(id, req.param("station"));
            if (!run) return send_page(res, 404, message_page("No such run", "No run " + id + " here."));
            send_page(res, 200, run_detail_page(*run));
        } catch (const AmbiguousRun& e) {
            send_page(res, 409, ambiguous_run_page(id, e.stations));
        }
    });
    server.on_get("/stats", [this](const Request& req, Response& res) {
        RunSearch s;
        try {
            s = search_from(req, true);
        } catch (const BadRequest& e) {
            return send_page(res, 400, message_page("Bad search", e.what()));
        }
        const Stats stats = records_.stats(StatsQuery{s.period, s.station, s.plan});
        const auto runs = records_.search(s);
        // The plans to choose from come from the figures of every plan.
        const bool every_plan = configured_plans() || s.plan.empty();
        send_page(res, 200, stats_page(choices(every_plan ? stats : records_.stats(StatsQuery{s.period, s.station, ""})),
                                       s, stats, runs, records_.repair_holds()));
    });
    server.on_get(R"(/export/(junit|json|csv))",
               [this](const Request& req, Response& res) { export_runs(req, res, req.matches[1]); });
    server.on_get("/login", [this](const Request& req, Response& res) { login(req, res); });
    server.on_post("/login", [this](const Request& req, Response& res) { login(req, res); });
}

}  // namespace station::serve
