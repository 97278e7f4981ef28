// A station's own panel: the shared reads over its records, and its runs
// started and stopped (the operator's page, the live run and its event
// stream, the login and access token), its finished runs sent to the
// central records when it has them.
#ifndef STATION_SERVE_PANEL_SITE_H
#define STATION_SERVE_PANEL_SITE_H

#include <optional>
#include <string>
#include <vector>

#include "central_sync.h"
#include "cfx/background.h"
#include "serve/access.h"
#include "serve/live_state.h"
#include "serve/run_control.h"
#include "site_base.h"
#include "station/config.h"
#include "station/store.h"

namespace station::serve {

class PanelSite : public SiteBase {
public:
    // token: what starting and stopping runs need; empty: none (loopback).
    PanelSite(const Config& config, const ListenAddress& listen, std::string token, Store& store, ReadModel& records);
    ~PanelSite() override;

    // Ctrl-C is the operator's stop; SIGTERM and SIGHUP the station's end.
    void shut_down(int sig) override;
    std::string note() const override;

private:
    // Whether the request may start or stop runs; a token given is a guess,
    // counted by the throttle (retry_after_s > 0: refused unchecked).
    struct Access {
        bool allowed = false;
        int retry_after_s = 0;
    };
    Access access(const http::Request& req);
    Access check_token(const http::Request& req, const std::string& given);
    // 401, or 429 while the client's (or all clients') guesses are throttled.
    static void refuse_access(http::Response& res, const Access& access, const std::string& what);

    void install_own(http::Server& server) override;
    std::vector<LineTile> line_tiles() override;
    void add_metrics(MetricsInput& input) override;
    std::optional<std::vector<std::string>> configured_plans() const override;
    void login(const http::Request& req, http::Response& res) override;
    bool may_view(const http::Request& req) override;

    void events(const http::Request& req, http::Response& res);
    void status(http::Response& res);
    void start_run(const http::Request& req, http::Response& res);
    void stop_run(const http::Request& req, http::Response& res);
    void refresh_alarm();
    // The fixture alarm in words, for CFX; empty: none.
    std::string cfx_alarm_text();
    nlohmann::json verification_json() const;
    // A run of this panel is recorded, its verdict not yet shown.
    void recorded();

    const Config& config_;
    std::string token_;  // empty: none needed
    LiveState live_;
    RunControl control_;
    Sessions sessions_;
    TokenThrottle throttle_;
    CentralSync central_sync_;  // ends before what it shows in
    cfx::Background cfx_;       // the CFX sender (last: ends first)
};

}  // namespace station::serve

#endif
