// What the dashboard's requests read the records through (a read
// connection, a prepared query), kept between requests: each taken by one
// request at a time, a few kept idle for the next.
#ifndef STATION_IDLE_POOL_H
#define STATION_IDLE_POOL_H

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace station {

template <typename T>
class IdlePool {
public:
    explicit IdlePool(std::size_t keep) : keep_(keep) {}

    // One kept idle; none when none is (the caller makes a new one).
    std::unique_ptr<T> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (idle_.empty()) return nullptr;
        auto item = std::move(idle_.back());
        idle_.pop_back();
        return item;
    }

    // Kept for the next request, unless enough are.
    void put_back(std::unique_ptr<T> item) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (idle_.size() < keep_) idle_.push_back(std::move(item));
    }

    // Every one kept is dropped (they may all have died together).
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        idle_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<T>> idle_;
    const std::size_t keep_;
};

}  // namespace station

#endif
