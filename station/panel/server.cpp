#include "server.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <tuple>

#include "access.h"
#include "assets.h"
#include "central_sync.h"
#include "html.h"
#include "http_front.h"
#include "line_view.h"
#include "live_state.h"
#include "metrics.h"
#include "pages.h"
#include "records_source.h"
#include "run_control.h"
#include "station_records.h"
#include "station/export.h"
#include "station/input_check.h"
#include "station/run_lock.h"
#include "station/secret_file.h"
#include "station/store.h"
#include "station/util.h"

namespace station::panel {
namespace {

using nlohmann::json;
using http::Request;
using http::Response;

// Event streams open at once; more are refused. Each has a thread of its
// own that writes it (the front's loop only sends). Sized for a line: a
// few screens per station, the engineers' dashboards, reloads (a reloaded
// page's old stream holds its thread until the next beat finds it gone).
constexpr int kMaxStreams = 100;
// Threads need little stack; a small one keeps a hundred of them well
// inside a 32-bit board's address space.
constexpr std::size_t kWorkerStack = 1u << 20;
// An idle stream writes a comment this often: a browser that left is found
// at the latest write after it, and its thread freed.
constexpr auto kStreamBeat = std::chrono::seconds(1);
constexpr int kPageLimit = 200;

const char* const kSecurityHeaders[][2] = {
    {"Content-Security-Policy",
     "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
     "frame-ancestors 'none'; base-uri 'none'; form-action 'self'"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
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

// A parser callback that names in `duplicate` the first key that an object
// of the text holds twice (the parser itself keeps the last silently).
json::parser_callback_t duplicate_key_finder(std::string& duplicate) {
    auto open = std::make_shared<std::vector<std::set<std::string>>>();
    return [open, &duplicate](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) {
            open->emplace_back();
        } else if (event == json::parse_event_t::object_end) {
            open->pop_back();
        } else if (event == json::parse_event_t::key && !open->back().insert(parsed.get<std::string>()).second &&
                   duplicate.empty()) {
            duplicate = parsed.get<std::string>();
        }
        return true;
    };
}

// Whether the query of a request's target names a "token" parameter.
bool url_names_token(const Request& req) { return req.has_param("token"); }

// The line's tiles as the central records have them, read every kLinePoll
// while the server runs; each change raises the version that event
// streams wait on. Unreadable: the last tiles stay (the pages say why).
class LineFeed {
public:
    explicit LineFeed(LineReader read) : read_(std::move(read)), thread_([this] { loop(); }) {}
    ~LineFeed() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    LineFeed(const LineFeed&) = delete;
    LineFeed& operator=(const LineFeed&) = delete;

    struct Snapshot {
        std::uint64_t version = 0;
        json tiles;
    };
    Snapshot wait_newer(std::uint64_t seen, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, timeout, [&] { return version_ > seen || stop_; });
        return Snapshot{version_, tiles_};
    }

private:
    static constexpr auto kLinePoll = std::chrono::milliseconds(1500);
    void loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            lock.unlock();
            json tiles;
            try {
                tiles = line_json(read_());
            } catch (const std::exception&) {
            }
            lock.lock();
            if (!tiles.is_null() && tiles != tiles_) {
                tiles_ = std::move(tiles);
                ++version_;
                cv_.notify_all();
            }
            cv_.wait_for(lock, kLinePoll, [this] { return stop_; });
        }
    }

    LineReader read_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::uint64_t version_ = 0;
    json tiles_;
    bool stop_ = false;
    std::thread thread_;  // last: starts once the rest is there
};

class BadRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Panel {
public:
    // A station's panel: its runs started and stopped, its records shown,
    // its finished runs sent to the central records when it has them.
    Panel(const Config& config, const ListenAddress& listen, std::string token, Store& store, RecordsSource& records)
        : config_(&config), title_(config.station), listen_(listen), token_(std::move(token)),
          alarm_after_(config.alarm_after),
          control_(std::make_unique<RunControl>(config, store, live_, [this] { recorded(); })),
          records_(records), central_sync_(std::make_unique<CentralSync>(config, live_)) {
        refresh_alarm();
    }
    // Records alone (those of many stations): no run is started here.
    Panel(std::string title, const ListenAddress& listen, RecordsSource& records, int alarm_after, LineReader line)
        : title_(std::move(title)), listen_(listen), alarm_after_(alarm_after), records_(records),
          line_(std::move(line)), line_feed_(line_ ? std::make_unique<LineFeed>(line_) : nullptr) {}

    void install(http::Server& server);
    // Ctrl-C is the operator's stop; SIGTERM and SIGHUP the station's end.
    void shut_down(int sig) {
        if (control_) control_->halt(sig == SIGINT ? StopSignal::By::Operator : StopSignal::By::Station);
        live_.shutdown();
    }

private:
    void send_json(Response& res, int status, const json& body) {
        res.status = status;
        res.set_content(dump_json(body), "application/json");
    }
    void send_error(Response& res, int status, const std::string& message) {
        send_json(res, status, json{{"error", message}});
    }
    void send_page(Response& res, int status, const std::string& html) {
        res.status = status;
        res.set_content(html, "text/html; charset=utf-8");
    }

    // Whether the request may start or stop runs; a token given is a guess,
    // counted by the throttle (retry_after_s > 0: refused unchecked).
    struct Access {
        bool allowed = false;
        int retry_after_s = 0;
    };
    Access access(const Request& req) {
        if (token_.empty()) return {true, 0};
        if (sessions_.valid(cookie_value(req.get_header_value("Cookie"), Sessions::kCookie))) return {true, 0};
        const std::string auth = req.get_header_value("Authorization");
        if (auth.compare(0, 7, "Bearer ") != 0) return {};
        return check_token(req, auth.substr(7));
    }
    Access check_token(const Request& req, const std::string& given) {
        const auto attempt = throttle_.admit(req.remote_addr);
        if (attempt.retry_after_s > 0) return {false, attempt.retry_after_s};
        if (!same_secret(given, token_)) return {};
        throttle_.succeeded(req.remote_addr, attempt);
        return {true, 0};
    }
    // 401, or 429 while the client's (or all clients') guesses are throttled.
    void refuse_access(Response& res, const Access& access, const std::string& what) {
        if (access.retry_after_s > 0) {
            res.set_header("Retry-After", std::to_string(access.retry_after_s));
            return send_error(res, 429, too_many_guesses(access.retry_after_s));
        }
        res.set_header("WWW-Authenticate", "Bearer");
        send_error(res, 401, what + " on this station needs its access token (log in)");
    }
    static std::string too_many_guesses(int retry_after_s) {
        return "too many wrong access tokens; try again in " + std::to_string(retry_after_s) + " s";
    }

    RunSearch search_from(const Request& req, bool default_period);
    // Counts an event stream in, or answers 503 when kMaxStreams are open.
    bool admit_stream(Response& res);
    void events(const Request& req, Response& res);
    void line_events(Response& res);
    std::vector<LineTile> line_tiles();
    void start_run(const Request& req, Response& res);
    void stop_run(const Request& req, Response& res);
    void export_runs(const Request& req, Response& res, const std::string& format);
    void login(const Request& req, Response& res);
    void install_run_control(http::Server& server);
    SearchChoices choices(const Stats& stats);
    void refresh_alarm();
    // A run of this panel is recorded, its verdict not yet shown.
    void recorded();
    MetricsInput metrics_input();

    const Config* config_ = nullptr;  // none: records alone
    std::string title_;
    ListenAddress listen_;
    std::string token_;  // empty: none needed (loopback, or no run control)
    int alarm_after_ = kAlarmAfter;
    LiveState live_;
    std::unique_ptr<RunControl> control_;  // none: records alone
    RecordsSource& records_;
    Sessions sessions_;
    TokenThrottle throttle_;
    std::atomic<int> streams_{0};
    LineReader line_;                     // records alone: the stations' tiles; none: no line here
    std::unique_ptr<LineFeed> line_feed_;
    std::unique_ptr<CentralSync> central_sync_;  // last: ends first, before what it shows in; none: records alone
};

// The run page's banner follows the records: read again when the panel
// starts and after each run it records.
void Panel::recorded() {
    refresh_alarm();
    // The run just recorded waits to be sent: said with its verdict, not
    // when the sync thread next looks (until then the page would say
    // every run was sent).
    if (!config_->central) return;
    try {
        Store records(config_->database, Store::ReadOnly{});
        live_.set_central(central_status(records));
    } catch (const DatabaseError& e) {
        std::fprintf(stderr, "acceptance-station: %s\n", printable(e.what()).c_str());
    }
}

void Panel::refresh_alarm() {
    try {
        live_.set_alarm(alarm_json(records_.alarm(config_->station, alarm_after_)));
    } catch (const DatabaseError& e) {
        std::fprintf(stderr, "acceptance-station: %s\n", printable(e.what()).c_str());
    }
}

MetricsInput Panel::metrics_input() {
    MetricsInput input;
    input.runs = records_.run_counts();
    const auto day_ago = std::chrono::system_clock::now() - std::chrono::hours(24);
    input.yields = plan_yields(records_.stats(StatsQuery{Period{utc_time(day_ago), ""}, "", ""}).days);
    if (config_) {
        // Without central records the outbox is never emptied: no backlog.
        if (config_->central) input.outbox_waiting = Store(config_->database, Store::ReadOnly{}).outbox_summary().waiting;
        const bool running = control_->running() || run_in_progress(config_->database).has_value();
        input.states.push_back(StationState{config_->station, running ? "running" : "idle", std::nullopt, std::nullopt});
        if (auto alarm = records_.alarm(config_->station, alarm_after_)) input.alarms.push_back(std::move(*alarm));
    } else {
        for (const auto& station : records_.stations()) {
            if (auto alarm = records_.alarm(station, alarm_after_)) input.alarms.push_back(std::move(*alarm));
        }
        // The line's stations as their reports say (the line view's tiles).
        if (line_) {
            input.state_names = {"idle", "running", "stopped", "offline"};
            for (const auto& t : line_()) input.states.push_back(StationState{t.station, t.state, t.heard_s_ago, t.waiting});
        }
    }
    return input;
}

SearchChoices Panel::choices(const Stats& stats) {
    SearchChoices c;
    c.title = title_;
    c.stations = records_.stations();
    if (config_) {
        for (const auto& p : config_->plans) c.plans.push_back(p.name);
    } else {
        // Without a configuration: the plans with units in the period shown.
        for (const auto& d : stats.days) {
            if (c.plans.empty() || c.plans.back() != d.plan) c.plans.push_back(d.plan);
        }
    }
    return c;
}

RunSearch Panel::search_from(const Request& req, bool default_period) {
    RunSearch s;
    s.serial = req.get_param_value("serial");
    s.outcome = req.get_param_value("outcome");
    s.plan = req.get_param_value("plan");
    s.station = req.get_param_value("station");
    s.period.since = req.get_param_value("since");
    s.period.until = req.get_param_value("until");
    s.failed_case = req.get_param_value("case");
    s.failed_program = req.get_param_value("program");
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

std::vector<LineTile> Panel::line_tiles() {
    if (line_) return line_();
    if (!config_) return {};
    // The station's own tile, from its own state.
    Store store(config_->database, Store::ReadOnly{});
    LineTile own = own_tile(config_->station, panel_report(*config_, store, live_));
    own.alarm = alarm_json(records_.alarm(config_->station, alarm_after_));
    return {own};
}

bool Panel::admit_stream(Response& res) {
    if (++streams_ <= kMaxStreams) return true;
    --streams_;
    res.status = 503;
    res.set_header("Retry-After", "5");
    res.set_content("too many open event streams\n", "text/plain");
    return false;
}

void Panel::events(const Request& /*req*/, Response& res) {
    if (!admit_stream(res)) return;
    auto seen = std::make_shared<std::uint64_t>(0);
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, seen](std::size_t, http::DataSink& sink) {
            // The first call sends the snapshot at once (a page opened or
            // reloaded mid-run); later ones each change, or a beat.
            const auto snap = *seen == 0 ? live_.snapshot() : live_.wait_newer(*seen, kStreamBeat);
            if (live_.shutting_down() || !sink.is_writable()) return false;
            std::string message;
            if (snap.version != *seen) {
                // One line: an event's data ends at its first line break.
                message = "event: snapshot\ndata: " +
                          snap.state.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
                *seen = snap.version;
            } else {
                message = ": beat\n\n";
            }
            return sink.write(message.data(), message.size());
        },
        [this](bool) { --streams_; });
}

// The line's tiles as they change (records alone).
void Panel::line_events(Response& res) {
    if (!admit_stream(res)) return;
    auto seen = std::make_shared<std::uint64_t>(0);
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, seen](std::size_t, http::DataSink& sink) {
            const auto snap = line_feed_->wait_newer(*seen, kStreamBeat);
            if (live_.shutting_down() || !sink.is_writable()) return false;
            std::string message;
            if (snap.version != *seen) {
                message = "event: line\ndata: " + snap.tiles.dump(-1, ' ', false, json::error_handler_t::replace) +
                          "\n\n";
                *seen = snap.version;
            } else {
                message = ": beat\n\n";
            }
            return sink.write(message.data(), message.size());
        },
        [this](bool) { --streams_; });
}

void Panel::start_run(const Request& req, Response& res) {
    if (const Access a = access(req); !a.allowed) return refuse_access(res, a, "starting a run");
    json body;
    std::string duplicate;
    try {
        body = json::parse(req.body, duplicate_key_finder(duplicate));
    } catch (const json::exception&) {
        return send_error(res, 400, "the request is not JSON");
    }
    if (!body.is_object()) return send_error(res, 400, "the request is not a JSON object");
    // Which of two values counts is not for the parser to decide.
    if (!duplicate.empty()) return send_error(res, 400, duplicate + ": given twice");
    RunRequest request;
    // Without a plan (or an empty one) the serial chooses it.
    for (const auto& [key, field, required] :
         {std::tuple{"plan", &request.plan, false}, std::tuple{"serial", &request.serial, true},
          std::tuple{"operator", &request.operator_id, true}}) {
        const auto it = body.find(key);
        if (it == body.end() && !required) continue;
        if (it == body.end() || !it->is_string()) return send_error(res, 400, std::string(key) + ": a text is needed");
        *field = it->get<std::string>();
    }
    const auto started = control_->start(request);
    switch (started.status) {
        case RunControl::Start::Started:
            return send_json(res, 202, json{{"id", started.run_id}});
        case RunControl::Start::Busy:
            return send_error(res, 409, started.message);
        case RunControl::Start::Refused:
            return send_error(res, 400, started.message);
        case RunControl::Start::Failed:
            return send_error(res, 503, started.message);
    }
}

void Panel::stop_run(const Request& req, Response& res) {
    if (const Access a = access(req); !a.allowed) return refuse_access(res, a, "stopping a run");
    const std::string id = req.matches[1];
    switch (control_->stop(id)) {
        case RunControl::Stop::Stopping:
            return send_json(res, 202, json{{"id", id}, {"stopping", true}});
        case RunControl::Stop::NotRunning:
            return send_error(res, 409, "run " + id + " has already ended");
        case RunControl::Stop::Unknown:
            break;
    }
    if (records_.load_run(id)) return send_error(res, 409, "run " + id + " is not running on this panel");
    send_error(res, 404, "no run " + id);
}

void Panel::export_runs(const Request& req, Response& res, const std::string& name) {
    const auto format = export_format(name);
    if (!format) return send_error(res, 404, "no export format " + name);
    RunSearch search;
    std::string run_id;
    if (req.has_param("run")) {
        run_id = req.get_param_value("run");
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
    res.set_chunked_content_provider(
        format->content_type, [this, format = *format, search, run_id](std::size_t, http::DataSink& sink) {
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
                    if (auto run = records_.load_run(run_id)) sent = sent && send(stream.run(*run));
                } else {
                    records_.each_run(search, [&](const RunRecord& run) { return sent = send(stream.run(run)); });
                }
                if (!sent || !send(stream.end(), true)) return false;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "acceptance-station: export cut short: %s\n", e.what());
                return false;
            }
            sink.done();
            return true;
        });
}

void Panel::login(const Request& req, Response& res) {
    if (token_.empty()) return send_page(res, 200, message_page("Login", "No login is needed on this address."));
    if (req.method == "GET") return send_page(res, 200, login_page(""));
    // From the form alone: a token in a URL is refused before this.
    http::Fields form;
    if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0) {
        form = http::parse_form(req.body);
    }
    const auto given = std::find_if(form.begin(), form.end(), [](const auto& f) { return f.first == "token"; });
    const Access a = check_token(req, given == form.end() ? std::string() : given->second);
    if (a.retry_after_s > 0) {
        res.set_header("Retry-After", std::to_string(a.retry_after_s));
        return send_page(res, 429, login_page(too_many_guesses(a.retry_after_s) + "."));
    }
    if (!a.allowed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // slows guessing
        return send_page(res, 403, login_page("That is not this station's access token."));
    }
    res.set_header("Set-Cookie", std::string(Sessions::kCookie) + "=" + sessions_.create() +
                                     "; HttpOnly; SameSite=Strict; Path=/; Max-Age=43200" +
                                     (listen_.tls ? "; Secure" : ""));
    res.status = 303;
    res.set_header("Location", "/");
}

void Panel::install(http::Server& server) {
    http::Fields headers;
    for (const auto& h : kSecurityHeaders) headers.emplace_back(h[0], h[1]);
    server.set_default_headers(headers);

    server.set_pre_routing_handler([this](const Request& req, Response& res) {
        const std::string host = req.get_header_value("Host");
        if (!host_allowed(host, listen_)) {
            send_error(res, 403, "this panel answers to its loopback address only");
            return http::Server::HandlerResponse::Handled;
        }
        // A URL is kept in histories, logs and Referer headers: never the
        // place of a secret.
        if (url_names_token(req)) {
            send_error(res, 400, "the access token is never taken from a URL; send it in the login form or an "
                                 "Authorization header");
            return http::Server::HandlerResponse::Handled;
        }
        if (req.method != "GET" && req.method != "HEAD" &&
            !same_origin(req.get_header_value("Origin"), req.get_header_value("Sec-Fetch-Site"), host)) {
            send_error(res, 403, "refused: the request comes from another site's page");
            return http::Server::HandlerResponse::Handled;
        }
        return http::Server::HandlerResponse::Unhandled;
    });
    server.set_exception_handler([this](const Request&, Response& res, std::exception_ptr ep) {
        try {
            std::rethrow_exception(std::move(ep));
        } catch (const BadRequest& e) {
            send_error(res, 400, e.what());
        } catch (const DatabaseError& e) {
            std::fprintf(stderr, "acceptance-station: %s\n", printable(e.what()).c_str());
            send_error(res, 503, "the records cannot be read just now");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "acceptance-station: unexpected failure: %s\n", printable(e.what()).c_str());
            send_error(res, 500, "unexpected failure");
        }
    });

    if (control_) {
        install_run_control(server);
    } else {
        server.Get("/", [](const Request&, Response& res) {
            res.status = 303;
            res.set_header("Location", "/stats");
        });
        const auto no_run_control = [this](const Request&, Response& res) {
            res.set_header("Allow", "GET");
            send_error(res, 405, "runs are started and stopped on a station's own panel, not on these records");
        };
        server.Post("/api/runs", no_run_control);
        server.Post(R"(/api/runs/([^/]+)/stop)", no_run_control);
        if (line_feed_) server.Get("/events", [this](const Request&, Response& res) { line_events(res); });
    }
    server.Get("/line", [this](const Request&, Response& res) { send_page(res, 200, line_page(title_, line_tiles())); });
    server.Get("/api/line", [this](const Request&, Response& res) { send_json(res, 200, line_json(line_tiles())); });
    server.Get(R"(/assets/([a-z0-9_.-]+))", [](const Request& req, Response& res) {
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
    server.Get(R"(/api/runs/([^/]+))", [this](const Request& req, Response& res) {
        const auto run = records_.load_run(req.matches[1]);
        if (!run) return send_error(res, 404, "no run " + req.matches[1].str());
        send_json(res, 200, run_to_json(*run));
    });
    server.Get("/api/runs", [this](const Request& req, Response& res) {
        RunSearch s = search_from(req, false);
        if (req.has_param("limit")) {
            const std::string limit = req.get_param_value("limit");
            if (limit.empty() || limit.size() > 4 || limit.find_first_not_of("0123456789") != std::string::npos) {
                throw BadRequest("limit: 1 to 1000");
            }
            s.limit = std::clamp(std::stoi(limit), 1, 1000);
        }
        json list = json::array();
        for (const auto& r : records_.search(s)) list.push_back(run_to_json(r, false));
        send_json(res, 200, list);
    });
    server.Get("/api/stats", [this](const Request& req, Response& res) {
        const RunSearch s = search_from(req, true);
        const Stats stats = records_.stats(StatsQuery{s.period, s.station, s.plan});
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
        send_json(res, 200, json{{"since", s.period.since}, {"until", s.period.until}, {"station", s.station},
                                 {"plan", s.plan}, {"totals", totals}, {"days", days}, {"first_failures", failures}});
    });
    server.Get("/api/stations", [this](const Request&, Response& res) { send_json(res, 200, records_.stations()); });
    server.Get("/metrics", [this](const Request&, Response& res) {
        res.set_content(render_metrics(metrics_input()), kMetricsType);
    });
    server.Get(R"(/units/(.+))", [this](const Request& req, Response& res) {
        const std::string serial = req.matches[1];
        auto runs = records_.history(serial);
        std::reverse(runs.begin(), runs.end());
        send_page(res, runs.empty() ? 404 : 200, unit_page(serial, runs));
    });
    server.Get(R"(/runs/([^/]+))", [this](const Request& req, Response& res) {
        const auto run = records_.load_run(req.matches[1]);
        if (!run) return send_page(res, 404, message_page("No such run", "No run " + req.matches[1].str() + " here."));
        send_page(res, 200, run_detail_page(*run));
    });
    server.Get("/stats", [this](const Request& req, Response& res) {
        RunSearch s;
        try {
            s = search_from(req, true);
        } catch (const BadRequest& e) {
            return send_page(res, 400, message_page("Bad search", e.what()));
        }
        const Stats stats = records_.stats(StatsQuery{s.period, s.station, s.plan});
        const auto runs = records_.search(s);
        // The plans to choose from come from the figures of every plan.
        const bool every_plan = config_ || s.plan.empty();
        send_page(res, 200, stats_page(choices(every_plan ? stats : records_.stats(StatsQuery{s.period, s.station, ""})),
                                       s, stats, runs));
    });
    server.Get(R"(/export/(junit|json|csv))",
               [this](const Request& req, Response& res) { export_runs(req, res, req.matches[1]); });
    server.Get("/login", [this](const Request& req, Response& res) { login(req, res); });
    server.Post("/login", [this](const Request& req, Response& res) { login(req, res); });
}

// The operator's page, the live run and starting and stopping runs.
void Panel::install_run_control(http::Server& server) {
    server.Get("/", [this](const Request&, Response& res) { send_page(res, 200, run_page(*config_, !token_.empty())); });
    server.Get("/events", [this](const Request& req, Response& res) { events(req, res); });
    server.Get("/api/live", [this](const Request&, Response& res) { send_json(res, 200, live_.snapshot().state); });
    server.Get("/api/status", [this](const Request&, Response& res) {
        // A run of this panel or of another process of the station (the
        // command line).
        const auto holder = run_in_progress(config_->database);
        const json run = holder ? json{{"serial", holder->serial}, {"plan", holder->plan}, {"since", holder->since},
                                       {"pid", holder->pid}}
                                : json();
        send_json(res, 200, json{{"running", control_->running() || holder.has_value()}, {"run", run},
                                 {"run_id", control_->running_id()},
                                 {"streams", streams_.load()}, {"max_streams", kMaxStreams},
                                 {"central", live_.snapshot().state.value("central", json())},
                                 {"alarm", alarm_json(records_.alarm(config_->station, alarm_after_))}});
    });
    server.Post("/api/runs", [this](const Request& req, Response& res) { start_run(req, res); });
    server.Post(R"(/api/runs/([^/]+)/stop)", [this](const Request& req, Response& res) { stop_run(req, res); });
    // Stop and the status never wait behind pages that wait on the records.
    server.Urgent("POST", R"(/api/runs/([^/]+)/stop)");
    server.Urgent("GET", "/api/status");
}

// SIGINT, SIGTERM and SIGHUP are taken by one thread, which ends the server.
sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    return set;
}

// Before any thread starts: the stop signals are left to the waiter of
// serve_panel, and the threads from here on get small stacks.
void prepare_threads() {
    const sigset_t signals = stop_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kWorkerStack);
    pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
}

// What TLS serves with: PEM texts, both empty for plain HTTP.
struct TlsFiles {
    std::string cert, key;
    std::string names;  // how they were named, in messages
};

// A certificate (chain) fits easily; a key is smaller still.
constexpr std::size_t kMaxCertificate = 64 * 1024UL;
constexpr std::size_t kMaxKey = 16 * 1024UL;

// The certificate, if it is a regular file (never waited on like a FIFO)
// of a sane size; throws std::runtime_error saying why not.
std::string read_certificate(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw std::runtime_error(path + ": " + std::strerror(errno));
    struct stat st {};
    std::string text;
    const char* fault = nullptr;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        fault = "not a regular file";
    } else {
        char buffer[8192];
        ssize_t got = 0;
        while (text.size() <= kMaxCertificate && (got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, got);
        if (got < 0) fault = std::strerror(errno);
        else if (text.size() > kMaxCertificate) fault = "too large for a certificate";
        else if (text.find("-----BEGIN CERTIFICATE-----") == std::string::npos) fault = "no PEM certificate in it";
    }
    close(fd);
    if (fault) throw std::runtime_error(path + ": " + fault);
    return text;
}

// Reads what TLS needs, and holds a non-loopback address to it. 0, or the
// exit status after one line that says why.
int prepare_tls(const ListenSettings& settings, ListenAddress& listen, TlsFiles& tls) {
    const bool cert = !settings.tls_cert.empty(), key = !settings.tls_key.empty();
    if (cert != key) {
        std::fprintf(stderr, "acceptance-station: %s: given without %s\n",
                     printable(cert ? settings.tls_cert_name : settings.tls_key_name).c_str(),
                     printable(cert ? settings.tls_key_name : settings.tls_cert_name).c_str());
        return kExitConfig;
    }
    if (!cert) {
        if (listen.loopback) return 0;
        if (!settings.allow_plain_http) {
            std::fprintf(stderr,
                         "acceptance-station: the panel listens on %s, which is not a loopback address: TLS is "
                         "required there (--tls-cert and --tls-key, or --allow-plain-http)\n",
                         printable(listen.host).c_str());
            return kExitConfig;
        }
        std::fprintf(stderr,
                     "acceptance-station: warning: plain HTTP on %s, which is not a loopback address "
                     "(--allow-plain-http): the access token and sessions cross the network in clear\n",
                     printable(listen.host).c_str());
        return 0;
    }
    const std::string* named = &settings.tls_cert_name;
    try {
        tls.cert = read_certificate(settings.tls_cert);
        named = &settings.tls_key_name;
        tls.key = read_secret_file(settings.tls_key, kMaxKey);
        if (tls.key.find("PRIVATE KEY-----") == std::string::npos) {
            throw std::runtime_error(settings.tls_key + ": no PEM private key in it");
        }
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "acceptance-station: %s: %s\n", printable(*named).c_str(), printable(e.what()).c_str());
        return kExitConfig;
    }
    tls.names = settings.tls_cert_name + " and " + settings.tls_key_name;
    listen.tls = true;
    return 0;
}

// Serves the panel until a stop signal; records: how the records are shown
// in the first line, which names the address.
int serve_panel(std::unique_ptr<Panel> panel, const ListenAddress& listen, const std::string& listen_text,
                const TlsFiles& tls, const std::string& records, const std::string& note) {
    http::Server server;
    panel->install(server);
    if (listen.tls) server.set_tls(tls.cert, tls.key);

    const int port = server.bind(listen.host, listen.port);
    if (port < 0) {
        std::fprintf(stderr, "acceptance-station: cannot listen on %s: %s\n", printable(listen_text).c_str(),
                     std::strerror(errno));
        return kExitCantListen;
    }
    if (!server.start()) {
        std::fprintf(stderr, "acceptance-station: %s: the certificate and the key cannot be used (not a pair?)\n",
                     printable(tls.names).c_str());
        return kExitConfig;
    }
    const std::string shown_host = listen.host.find(':') != std::string::npos ? "[" + listen.host + "]" : listen.host;
    std::printf("acceptance-station: panel on %s://%s:%d/ (records %s)%s\n", listen.tls ? "https" : "http",
                shown_host.c_str(), port, printable(records).c_str(), note.c_str());
    std::fflush(stdout);

    const sigset_t signals = stop_signals();
    std::atomic<bool> signalled{false};
    std::thread waiter([&] {
        int sig = 0;
        sigwait(&signals, &sig);
        signalled = true;
        panel->shut_down(sig);
        server.stop();
    });
    // False only when accepting failed; a stop ends it with true.
    const bool served = server.listen_after_bind();
    const int accept_error = errno;
    if (!signalled) kill(getpid(), SIGTERM);  // serving failed: wake the waiter
    waiter.join();
    panel.reset();  // stops a run still going; it is recorded as ABORTED
    if (!served) {
        std::fprintf(stderr, "acceptance-station: stopped listening on %s: %s\n", printable(listen_text).c_str(),
                     std::strerror(accept_error));
        return kExitCantListen;
    }
    std::printf("acceptance-station: panel stopped\n");
    return 0;
}

}  // namespace

int serve(const Config& config, const ListenSettings& settings) {
    const std::string& listen_text = settings.address;
    ListenAddress listen;
    try {
        listen = parse_listen(listen_text);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "acceptance-station: --listen: %s\n", printable(e.what()).c_str());
        return kExitUsage;
    }
    std::string token;
    if (!listen.loopback) {
        if (config.token_file.empty()) {
            std::fprintf(stderr,
                         "acceptance-station: %s: token_file: missing; the panel listens on %s, which is not a "
                         "loopback address, only with an access token\n",
                         printable(config.file).c_str(), printable(listen.host).c_str());
            return kExitConfig;
        }
        try {
            token = load_token(config.token_file);
        } catch (const std::runtime_error& e) {
            std::fprintf(stderr, "acceptance-station: %s: token_file: %s\n", printable(config.file).c_str(),
                         printable(e.what()).c_str());
            return kExitConfig;
        }
    }
    TlsFiles tls;
    if (const int status = prepare_tls(settings, listen, tls)) return status;

    prepare_threads();
    std::unique_ptr<Store> store;
    try {
        store = std::make_unique<Store>(config.database);
    } catch (const DatabaseError& e) {
        std::fprintf(stderr, "acceptance-station: %s\n", printable(e.what()).c_str());
        return kExitDatabase;
    }
    for (const auto& id : store->imported()) {
        std::fprintf(stderr, "acceptance-station: run %s was recorded from the spool (as ERROR)\n", id.c_str());
    }
    for (const auto& id : store->recovered()) {
        std::fprintf(stderr, "acceptance-station: run %s was left unfinished; recorded as ABORTED\n", id.c_str());
    }
    StationRecords records(config.database, config.station);
    const bool needs_token = !token.empty();
    return serve_panel(std::make_unique<Panel>(config, listen, token, *store, records), listen, listen_text, tls,
                       config.database, needs_token ? "; starting and stopping runs needs the access token" : "");
}

int serve_records(RecordsSource& records, const std::string& title, const std::string& shown,
                  const ListenSettings& settings, int alarm_after, LineReader line) {
    const std::string& listen_text = settings.address;
    ListenAddress listen;
    try {
        listen = parse_listen(listen_text);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "acceptance-station: --listen: %s\n", printable(e.what()).c_str());
        return kExitUsage;
    }
    TlsFiles tls;
    if (const int status = prepare_tls(settings, listen, tls)) return status;
    prepare_threads();
    return serve_panel(std::make_unique<Panel>(title, listen, records, alarm_after, std::move(line)), listen,
                       listen_text, tls, shown, "");
}

}  // namespace station::panel
