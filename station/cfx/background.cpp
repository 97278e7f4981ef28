#include "cfx/background.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "cfx/sender.h"
#include "station/complain.h"
#include "station/store.h"

namespace station::cfx {
namespace {

using namespace std::chrono_literals;

// How often the outbox and the alarm are looked at; a pass's budget; what
// the last words may take at the end.
constexpr auto kLook = 1s;
constexpr auto kPassBudget = 10s;
constexpr auto kLastWords = 3s;

nlohmann::json status_of(Store& store) {
    const CfxLink link = store.cfx_link();
    return {{"waiting", link.waiting},
            {"oldest_at", link.oldest_at},
            {"last_attempt", link.last_attempt},
            {"last_error", link.last_error},
            {"failures", link.failures},
            {"last_accepted", link.last_accepted}};
}

}  // namespace

Background::Background(const Config& config, AlarmText alarm) : config_(config), alarm_(std::move(alarm)) {
    if (!config_.cfx) return;
    status_ = nlohmann::json::object();
    if (const std::string problem = settings_problem(*config_.cfx); !problem.empty()) {
        warn(config_.file + ": " + problem + "; CFX messages wait for the broker");
        said_ = problem;
    }
    thread_ = std::thread([this] { loop(); });
}

Background::~Background() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Background::poke() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        poked_ = true;
    }
    cv_.notify_all();
}

nlohmann::json Background::status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

void Background::note(const nlohmann::json& status) {
    const std::string error = status.value("last_error", std::string());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        status_ = status;
        if (error.empty() || error == said_) {
            if (error.empty()) said_.clear();
            return;
        }
        said_ = error;
    }
    warn("cfx broker " + config_.cfx->broker + ": " + error + "; messages wait (tried again, backing off)");
}

void Background::loop() {
    const CfxSettings& settings = *config_.cfx;
    std::unique_ptr<Store> store;
    auto next_try = std::chrono::steady_clock::now();
    auto next_beat = next_try + std::chrono::seconds(settings.heartbeat_s);
    int failures = 0;
    bool connected = false;
    for (;;) {
        bool stopping = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait_for(lock, kLook, [this] { return stop_ || poked_; });
            stopping = stop_;
            if (poked_) next_try = std::min(next_try, std::chrono::steady_clock::now());
            poked_ = false;
        }
        try {
            if (!store) {
                store = std::make_unique<Store>(config_.database);
                store->cfx_enable(true);
            }
            if (!connected) {
                store->cfx_queue("CFX.EndpointConnected");
                connected = true;
            }
            const auto now = std::chrono::steady_clock::now();
            if (stopping) {
                store->cfx_queue("CFX.EndpointShuttingDown");
                if (const auto lock = SendLock::take(config_.database, 1s)) send_waiting(settings, *store, kLastWords);
                return;
            }
            if (alarm_) store->cfx_alarm(alarm_());
            if (now >= next_beat) {
                // A heartbeat says the station is there now: none piles up
                // while the broker is away.
                if (store->cfx_link().waiting == 0) store->cfx_queue("CFX.Heartbeat");
                next_beat = now + std::chrono::seconds(settings.heartbeat_s);
                next_try = std::min(next_try, now);
            }
            if (now >= next_try && !store->cfx_outbox(1).empty()) {
                if (const auto lock = SendLock::take(config_.database, 0ms)) {
                    const SendReport report = send_waiting(settings, *store, kPassBudget);
                    failures = report.error.empty() ? 0 : failures + 1;
                    next_try = std::chrono::steady_clock::now() + backoff(failures);
                }
            }
            note(status_of(*store));
        } catch (const std::exception& e) {
            // The records cannot be read or written: said once, tried again.
            note({{"last_error", e.what()}, {"waiting", nullptr}});
            store.reset();
            if (stopping) return;
        }
    }
}

}  // namespace station::cfx
