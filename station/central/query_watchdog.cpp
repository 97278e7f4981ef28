#include "central/query_watchdog.h"

#include <sys/socket.h>

#include <algorithm>

namespace station::central {

QueryWatchdog::QueryWatchdog() : thread_([this] { loop(); }) {}

QueryWatchdog::~QueryWatchdog() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

int QueryWatchdog::watch(int socket, std::chrono::steady_clock::time_point deadline) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int id = ++next_;
    watched_[id] = Watched{socket, deadline, false};
    cv_.notify_all();
    return id;
}

bool QueryWatchdog::forget(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = watched_.find(id);
    if (it == watched_.end()) return false;
    const bool cut = it->second.cut;
    watched_.erase(it);
    return cut;
}

void QueryWatchdog::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        const auto now = std::chrono::steady_clock::now();
        auto next = std::chrono::steady_clock::time_point::max();
        for (auto& [id, w] : watched_) {
            if (w.cut) continue;
            if (w.deadline <= now) {
                // Under the lock: forget() has not returned, the socket is open.
                ::shutdown(w.socket, SHUT_RDWR);
                w.cut = true;
            } else {
                next = std::min(next, w.deadline);
            }
        }
        if (next == std::chrono::steady_clock::time_point::max()) {
            cv_.wait(lock);
        } else {
            cv_.wait_until(lock, next);
        }
    }
}

}  // namespace station::central
