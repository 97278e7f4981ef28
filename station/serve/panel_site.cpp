#include "panel_site.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include "serve/certificate.h"
#include "station/complain.h"
#include "station/input_check.h"
#include "station/run_lock.h"
#include "station/spool.h"
#include "station/verification.h"

namespace station::serve {
namespace {

using nlohmann::json;
using http::Request;
using http::Response;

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

std::string too_many_guesses(int retry_after_s) {
    return "too many wrong access tokens; try again in " + std::to_string(retry_after_s) + " s";
}

}  // namespace

PanelSite::PanelSite(const Config& config, const ListenAddress& listen, std::string token, Store& store,
                     ReadModel& records)
    : SiteBase(config.station, listen, records, config.alarm_after),
      config_(config),
      token_(std::move(token)),
      control_(config, store, live_, [this] { recorded(); }),
      sessions_(token_, config.station),
      central_sync_(config, live_),
      cfx_(config, [this] { return cfx_alarm_text(); }) {
    refresh_alarm();
}

// The run's thread ends first: the end of its run is told to the CFX sender
// and the central sync (recorded()), which must still be there to hear it.
PanelSite::~PanelSite() { control_.shut_down(); }

void PanelSite::shut_down(int sig) {
    control_.halt(sig == SIGINT ? StopSignal::By::Operator : StopSignal::By::Station);
    live_.shutdown();
    SiteBase::shut_down(sig);
}

std::string PanelSite::note() const {
    if (token_.empty()) return "";
    if (listen().loopback || config_.panel.viewing_open) return "; starting and stopping runs needs the access token";
    return "; viewing, starting and stopping runs need the access token";
}

PanelSite::Access PanelSite::access(const Request& req) {
    if (token_.empty()) return {true, 0};
    if (sessions_.valid(cookie_value(req.header("Cookie"), Sessions::kCookie))) return {true, 0};
    const std::string auth = req.header("Authorization");
    if (auth.compare(0, 7, "Bearer ") != 0) return {};
    return check_token(req, auth.substr(7));
}

// Off loopback the records hold the operators' ids: read with the login,
// unless the configuration opens them.
bool PanelSite::may_view(const Request& req) {
    if (token_.empty() || listen().loopback || config_.panel.viewing_open) return true;
    return access(req).allowed;
}

PanelSite::Access PanelSite::check_token(const Request& req, const std::string& given) {
    const auto attempt = throttle_.admit(req.remote_addr);
    if (attempt.retry_after_s > 0) return {false, attempt.retry_after_s};
    if (!same_secret(given, token_)) return {};
    throttle_.succeeded(req.remote_addr, attempt);
    return {true, 0};
}

void PanelSite::refuse_access(Response& res, const Access& access, const std::string& what) {
    if (access.retry_after_s > 0) {
        res.set_header("Retry-After", std::to_string(access.retry_after_s));
        return send_error(res, 429, too_many_guesses(access.retry_after_s));
    }
    res.set_header("WWW-Authenticate", "Bearer");
    send_error(res, 401, what + " on this station needs its access token (log in)");
}

// The run page's banner follows the records: read again when the panel
// starts and after each run it records.
void PanelSite::recorded() {
    refresh_alarm();
    cfx_.poke();
    // The run just recorded waits to be sent: said with its verdict, not
    // when the sync thread next looks (until then the page would say
    // every run was sent).
    if (!config_.central) return;
    try {
        Store records(config_.database, Store::ReadOnly{});
        live_.set_central(central_status(records));
    } catch (const DatabaseError& e) {
        warn(e.what());
    }
}

std::string PanelSite::cfx_alarm_text() {
    const auto alarm = records().alarm(config_.station, alarm_after());
    if (!alarm) return {};
    return std::to_string(alarm->count) + " units in a row failed first at " + alarm->test_case;
}

// Each plan with limit samples: its window's start, the samples done and
// due, and what blocked it (null: nothing).
json PanelSite::verification_json() const {
    json plans = json::array();
    if (!config_.verification) return plans;
    Store store(config_.database, Store::ReadOnly{});
    for (const auto& plan : config_.plans) {
        if (plan.limit_samples.empty()) continue;
        const VerificationState state = verification_state(config_, plan, store);
        json blocked;
        if (state.block) {
            blocked = json{{"serial", state.block->serial}, {"run_id", state.block->run_id},
                           {"since", state.block->since}, {"why", state.block->why}};
        }
        plans.push_back(json{{"plan", plan.name}, {"since", state.since}, {"due", state.due}, {"done", state.done},
                             {"blocked", blocked}});
    }
    return plans;
}

void PanelSite::refresh_alarm() {
    try {
        live_.set_alarm(alarm_json(records().alarm(config_.station, alarm_after())));
        json blocked = json::array();
        for (const auto& p : verification_json()) {
            if (p["blocked"].is_null()) continue;
            json b = p["blocked"];
            b["plan"] = p["plan"];
            blocked.push_back(std::move(b));
        }
        live_.set_blocked(blocked);
    } catch (const DatabaseError& e) {
        warn(e.what());
    }
}

void PanelSite::add_metrics(MetricsInput& input) {
    input.station = config_.station;
    for (const auto& p : config_.plans) input.plans.push_back(p.name);
    // Without central records the outbox is never emptied: no backlog.
    if (config_.central) input.outbox_waiting = Store(config_.database, Store::ReadOnly{}).outbox_summary().waiting;
    const bool running = control_.running() || run_in_progress(config_.database).has_value();
    input.states.push_back(StationState{config_.station, running ? "running" : "idle", std::nullopt, std::nullopt});
    if (auto alarm = records().alarm(config_.station, alarm_after())) input.alarms.push_back(std::move(*alarm));
    for (const auto& p : verification_json()) {
        input.plans_blocked.push_back(PlanBlocked{config_.station, p["plan"], !p["blocked"].is_null()});
    }
    input.spool_unreadable = static_cast<long long>(unreadable_spool_files(config_.database).size());
    if (config_.cfx) {
        const json cfx = cfx_.status();
        if (cfx.contains("waiting") && cfx["waiting"].is_number()) input.cfx_waiting = cfx["waiting"].get<long long>();
        input.cfx_failing = !cfx.value("last_error", std::string()).empty();
    }
}

std::optional<std::vector<std::string>> PanelSite::configured_plans() const {
    std::vector<std::string> plans;
    for (const auto& p : config_.plans) plans.push_back(p.name);
    return plans;
}

// The station's own tile, from its own state.
std::vector<LineTile> PanelSite::line_tiles() {
    Store store(config_.database, Store::ReadOnly{});
    LineTile own = own_tile(config_.station, panel_report(config_, store, live_));
    own.alarm = alarm_json(records().alarm(config_.station, alarm_after()));
    return {own};
}

void PanelSite::events(const Request& req, Response& res) {
    // A page logged in as the operator keeps its stream however many watch.
    const bool operators =
        !token_.empty() && sessions_.valid(cookie_value(req.header("Cookie"), Sessions::kCookie));
    send_events(
        res, "snapshot",
        [this](std::uint64_t seen) {
            // The first call sends the snapshot at once (a page opened or
            // reloaded mid-run); later ones each change, or a beat.
            auto snap = seen == 0 ? live_.snapshot() : live_.wait_newer(seen, kStreamBeat);
            return StreamState{snap.version, std::move(snap.state)};
        },
        [this] { return live_.shutting_down(); }, operators, true);
}

void PanelSite::status(Response& res) {
    // A run of this panel or of another process of the station (the
    // command line).
    const auto holder = run_in_progress(config_.database);
    const json run = holder ? json{{"serial", holder->serial}, {"plan", holder->plan}, {"since", holder->since},
                                   {"pid", holder->pid}}
                            : json();
    // Spool files set aside as unreadable, by name: someone has to look.
    json unreadable = json::array();
    for (const auto& file : unreadable_spool_files(config_.database)) {
        unreadable.push_back(std::filesystem::path(file).filename().string());
    }
    json tls;  // null: plain HTTP
    if (listen().tls) {
        const std::int64_t now = std::time(nullptr);
        const std::string warning = expiry_warning(listen().tls_not_after, now);
        tls = json{{"certificate_not_after", utc_text(listen().tls_not_after)},
                   {"certificate_days_left", days_left(listen().tls_not_after, now)},
                   {"warning", warning.empty() ? json() : json(warning)}};
    }
    send_json(res, 200, json{{"running", control_.running() || holder.has_value()}, {"run", run}, {"tls", tls},
                             {"run_id", control_.running_id()},
                             {"streams", open_streams()}, {"max_streams", kMaxStreams},
                             {"central", live_.snapshot().state.value("central", json())},
                             {"cfx", cfx_.status()},
                             {"alarm", alarm_json(records().alarm(config_.station, alarm_after()))},
                             {"verification", verification_json()},
                             {"spool_unreadable", unreadable}});
}

void PanelSite::start_run(const Request& req, Response& res) {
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
    const auto started = control_.start(request);
    // A plan unblocked from the command line leaves the banner at the next scan.
    if (started.status == RunControl::Start::Unverified) refresh_alarm();
    switch (started.status) {
        case RunControl::Start::Started:
            return send_json(res, 202, json{{"id", started.run_id}});
        case RunControl::Start::Busy:
        case RunControl::Start::Held:
        case RunControl::Start::Unverified:
            return send_error(res, 409, started.message);
        case RunControl::Start::Refused:
            return send_error(res, 400, started.message);
        case RunControl::Start::Failed:
            return send_error(res, 503, started.message);
    }
}

void PanelSite::stop_run(const Request& req, Response& res) {
    if (const Access a = access(req); !a.allowed) return refuse_access(res, a, "stopping a run");
    const std::string id = req.matches[1];
    switch (control_.stop(id)) {
        case RunControl::Stop::Stopping:
            return send_json(res, 202, json{{"id", id}, {"stopping", true}});
        case RunControl::Stop::NotRunning:
            return send_error(res, 409, "run " + id + " has already ended");
        case RunControl::Stop::Unknown:
            break;
    }
    if (records().load_run(id)) return send_error(res, 409, "run " + id + " is not running on this panel");
    send_error(res, 404, "no run " + id);
}

void PanelSite::login(const Request& req, Response& res) {
    if (token_.empty()) return SiteBase::login(req, res);
    if (req.method == "GET") return send_page(res, 200, login_page(""));
    // From the form alone: a token in a URL is refused before this.
    http::Fields form;
    if (req.header("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0) {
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
                                     (listen().tls ? "; Secure" : ""));
    res.status = 303;
    res.set_header("Location", "/");
}

// The operator's page, the live run and starting and stopping runs.
void PanelSite::install_own(http::Server& server) {
    server.on_get("/", [this](const Request&, Response& res) { send_page(res, 200, run_page(config_, !token_.empty())); });
    server.on_get("/events", [this](const Request& req, Response& res) { events(req, res); });
    server.on_get("/api/live", [this](const Request&, Response& res) { send_json(res, 200, live_.snapshot().state); });
    server.on_get("/api/status", [this](const Request&, Response& res) { status(res); });
    server.on_post("/api/runs", [this](const Request& req, Response& res) { start_run(req, res); });
    server.on_post(R"(/api/runs/([^/]+)/stop)", [this](const Request& req, Response& res) { stop_run(req, res); });
    // Stop and the status never wait behind pages that wait on the records.
    server.urgent("POST", R"(/api/runs/([^/]+)/stop)");
    server.urgent("GET", "/api/status");
}

}  // namespace station::serve
