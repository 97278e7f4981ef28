// What every site of serve shows of the records, read-only: the dashboard,
// the run search, the pages of units and runs, the API's reads, the
// exports, the metrics and the line. A station's panel and the records
// alone build on it, each with its own "/", event stream and run routes.
#ifndef STATION_SERVE_SITE_BASE_H
#define STATION_SERVE_SITE_BASE_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "http_front.h"
#include "pages.h"
#include "serve/access.h"
#include "serve/line_view.h"
#include "serve/metrics.h"
#include "station/read_model.h"

namespace station::serve {

// A request the site cannot take: answered 400 with its text.
class BadRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SiteBase {
public:
    // title: whose records (the search form's heading, the line's).
    SiteBase(std::string title, const ListenAddress& listen, ReadModel& records, int alarm_after);
    virtual ~SiteBase() = default;
    SiteBase(const SiteBase&) = delete;
    SiteBase& operator=(const SiteBase&) = delete;

    // The security headers and the checks before every route, the site's
    // own routes, then the reads every site has.
    void install(http::Server& server);
    // A stop signal came (sig): event streams end.
    virtual void shut_down(int sig);
    // Said after the records in the server's first line; empty: nothing.
    virtual std::string note() const { return ""; }

protected:
    // Event streams open at once; more are refused. Each has a thread of
    // its own that writes it (the front's loop only sends). Sized for a
    // line: a few screens per station, the engineers' dashboards, reloads
    // (a reloaded page's old stream holds its thread until the next beat
    // finds it gone).
    static constexpr int kMaxStreams = 100;
    // Beyond those, for pages that hold the operator's session: viewers
    // who need no login cannot take the operator's progress and verdict.
    static constexpr int kOperatorStreams = 8;
    // An idle stream writes a beat this often: a browser that left is
    // found at the latest write after it, and its thread freed; a page
    // that hears no beat event for a few seconds knows the station is gone.
    static constexpr auto kStreamBeat = std::chrono::seconds(1);

    // "/", the event stream and the run routes: the site's own.
    virtual void install_own(http::Server& server) = 0;
    // The tiles of /line and /api/line.
    virtual std::vector<LineTile> line_tiles() = 0;
    // What the site adds to the records' figures of /metrics.
    virtual void add_metrics(MetricsInput& input) = 0;
    // The plans the search form offers when the site has them from a
    // configuration; none: those with units in the period shown.
    virtual std::optional<std::vector<std::string>> configured_plans() const { return std::nullopt; }
    // Whether this request may read the records (every page and read but
    // the login, the assets and /metrics); here anyone may.
    virtual bool may_view(const http::Request& /*req*/) { return true; }
    // GET and POST /login; here no login is needed.
    virtual void login(const http::Request& req, http::Response& res);

    static void send_json(http::Response& res, int status, const nlohmann::json& body);
    static void send_error(http::Response& res, int status, const std::string& message);
    static void send_page(http::Response& res, int status, const std::string& html);
    // NOLINTNEXTLINE(bugprone-exception-escape): its implicit move is nlohmann::json's, which is noexcept
    struct StreamState {
        std::uint64_t version = 0;
        nlohmann::json data;
    };
    // Answers with an event stream (503 when kMaxStreams are open): an
    // `event` of each new state next() gives after the version seen (0 at
    // first; it waits for one at most kStreamBeat), a beat when none (a
    // comment, or with beat_events an event "beat" that a page sees),
    // until ended() or the viewer has gone. An operator's stream may also
    // take one of kOperatorStreams.
    void send_events(http::Response& res, const std::string& event,
                     std::function<StreamState(std::uint64_t seen)> next, std::function<bool()> ended,
                     bool operators = false, bool beat_events = false);
    int open_streams() const { return streams_.load() + operator_streams_.load(); }
    bool stopping() const { return stopping_.load(); }

    const std::string& title() const { return title_; }
    const ListenAddress& listen() const { return listen_; }
    ReadModel& records() { return records_; }
    int alarm_after() const { return alarm_after_; }

private:
    RunSearch search_from(const http::Request& req, bool default_period);
    SearchChoices choices(const Stats& stats);
    MetricsInput metrics_input();
    void export_runs(const http::Request& req, http::Response& res, const std::string& format);
    void install_reads(http::Server& server);
    void install_pages(http::Server& server);

    std::string title_;
    ListenAddress listen_;
    ReadModel& records_;
    int alarm_after_;
    std::atomic<int> streams_{0};
    std::atomic<int> operator_streams_{0};
    std::atomic<bool> stopping_{false};
};

}  // namespace station::serve

#endif
