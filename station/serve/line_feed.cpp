#include "line_feed.h"

#include <exception>
#include <utility>

namespace station::serve {

LineFeed::LineFeed(LineReader read) : read_(std::move(read)), thread_([this] { loop(); }) {}

LineFeed::~LineFeed() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

LineFeed::Snapshot LineFeed::wait_newer(std::uint64_t seen, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return version_ > seen || stop_; });
    return Snapshot{version_, tiles_};
}

void LineFeed::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        lock.unlock();
        nlohmann::json tiles;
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

}  // namespace station::serve
