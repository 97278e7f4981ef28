#include "central_sync.h"

#include <cstdio>

#include "central/central_error.h"
#include "central/sync.h"
#include "station/input_check.h"
#include "station/store.h"

namespace station::panel {

using nlohmann::json;

namespace {

// How often the outbox is looked at: a run the panel or the command line
// finished is on its way within this.
constexpr auto kLook = std::chrono::seconds(2);

}  // namespace

CentralSync::CentralSync(const Config& config, LiveState& live) : config_(config), live_(live) {
    if (config_.central) thread_ = std::thread([this] { loop(); });
}

CentralSync::~CentralSync() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool CentralSync::stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
}

void CentralSync::loop() {
    std::string said;  // the last problem written to the log, not repeated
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
                if (!problem.empty() && problem != said) {
                    std::fprintf(stderr, "acceptance-station: %s\n", printable(problem).c_str());
                }
                if (report.attempted) said = problem;
            }
            const auto summary = store->outbox_summary();
            const auto link = store->central_link();
            live_.set_central(json{{"waiting", summary.waiting},
                                   {"oldest_queued_at", summary.oldest_queued_at},
                                   {"last_attempt", link.last_attempt},
                                   {"last_error", link.last_error},
                                   {"last_success", link.last_success}});
        } catch (const std::exception& e) {
            // Settings or the station's records unusable: said once, tried
            // again (the operator may fix them while the panel runs).
            const std::string problem = e.what();
            if (problem != said) std::fprintf(stderr, "acceptance-station: %s\n", printable(problem).c_str());
            said = problem;
            store.reset();
            live_.set_central(json{{"waiting", nullptr}, {"last_error", problem}});
        }
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, kLook, [this] { return stop_; });
    }
}

}  // namespace station::panel
