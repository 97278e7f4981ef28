#include "central_sync.h"

#include <cstdio>
#include <exception>
#include <pqxx/pqxx>

#include "central/central_error.h"
#include "central/connection.h"
#include "central/sync.h"
#include "serve/line_view.h"
#include "station/complain.h"
#include "station/input_check.h"
#include "station/one_line.h"
#include "station/store.h"

namespace station::serve {

using nlohmann::json;

namespace {

// How often the outbox is looked at: a run the panel or the command line
// finished is on its way within this.
constexpr auto kLook = std::chrono::seconds(2);
// A report the central records did not take is tried again after this;
// one is given up (its connection cut) after kReportLimit.
constexpr auto kReportRetry = std::chrono::seconds(10);
constexpr auto kReportLimit = std::chrono::seconds(10);

}  // namespace

json central_status(Store& store) {
    const auto summary = store.outbox_summary();
    const auto link = store.central_link();
    return json{{"waiting", summary.waiting},
                {"oldest_queued_at", summary.oldest_queued_at},
                {"last_attempt", link.last_attempt},
                {"last_error", link.last_error},
                {"last_success", link.last_success}};
}

CentralSync::CentralSync(const Config& config, LiveState& live) : config_(config), live_(live) {
    if (!config_.central) return;
    watchdog_ = std::make_unique<central::QueryWatchdog>();
    thread_ = std::thread([this] { loop(); });
}

CentralSync::~CentralSync() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    if (!thread_.joinable()) return;
    thread_.join();
    try {
        Store store(config_.database, Store::ReadOnly{});
        auto report = central::station_report(config_, store);
        report.state = "stopped";
        report.serial.clear();
        report.plan.clear();
        report.since.clear();
        report.cases_done.reset();
        report.cases_listed.reset();
        failed_at_ = {};
        heartbeat(report, true);
    } catch (const std::exception& e) {
        warn(e.what());
    }
}

central::StationReport CentralSync::current(Store& store) const { return panel_report(config_, store, live_); }

void CentralSync::heartbeat(const central::StationReport& report, bool force) {
    const auto now = std::chrono::steady_clock::now();
    const bool due = force || !sent_ || *sent_ != report ||
                     now - sent_at_ >= std::chrono::seconds(config_.central->heartbeat_s);
    if (!due || (failed_at_ != std::chrono::steady_clock::time_point{} && now - failed_at_ < kReportRetry)) return;
    try {
        if (!link_) {
            link_ = central::connect(*config_.central, "acceptance-station serve");
            central::limit_session(*link_);
        }
        bool cut = false;
        std::exception_ptr failure;
        {
            const central::QueryWatchdog::Watch watch(*watchdog_, link_->sock(), now + kReportLimit, cut);
            try {
                central::send_report(*link_, config_.station, report);
            } catch (const central::CentralError&) {
                failure = std::current_exception();
            }
        }
        // `cut` is set by the watch's destructor, at the end of the block above.
        // cppcheck-suppress knownConditionTrueFalse
        if (cut) {
            throw central::CentralUnreachable("the central records did not answer the station's state within " +
                                              std::to_string(kReportLimit.count()) + " s");
        }
        if (failure) std::rethrow_exception(failure);
        sent_ = report;
        sent_at_ = now;
        failed_at_ = {};
    } catch (const std::exception& e) {
        // As a failed sync: said once, never fatal, tried again later.
        link_.reset();
        failed_at_ = now;
        const std::string problem = one_line(e.what());
        if (problem != said_) warn(problem);
        said_ = problem;
    }
}

bool CentralSync::stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
}

void CentralSync::loop() {
    std::unique_ptr<Store> store;
    while (!stopping()) {
        try {
            if (!store) store = std::make_unique<Store>(config_.database);
            if (const auto lock = central::SyncLock::take(config_.database, std::chrono::milliseconds(0))) {
                central::SyncOptions options;
                options.stopped = [this] { return stopping(); };
                options.application = "acceptance-station serve";
                const auto report = central::sync_outbox(config_, *store, options);
                const std::string problem = report.problems.empty() ? "" : report.problems.back();
                if (!problem.empty() && problem != said_) {
                    warn(problem);
                }
                if (report.attempted) said_ = problem;
            }
            live_.set_central(central_status(*store));
            heartbeat(current(*store), false);
        } catch (const std::exception& e) {
            // Settings or the station's records unusable: said once, tried
            // again (the operator may fix them while the panel runs).
            const std::string problem = e.what();
            if (problem != said_) warn(problem);
            said_ = problem;
            store.reset();
            live_.set_central(json{{"waiting", nullptr}, {"last_error", problem}});
        }
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, kLook, [this] { return stop_; });
    }
}

}  // namespace station::serve
