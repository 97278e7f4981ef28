// The line's tiles as the central records have them, read every kLinePoll
// while the records' site runs; each change raises the version that event
// streams wait on. Unreadable: the last tiles stay (the pages say why).
#ifndef STATION_SERVE_LINE_FEED_H
#define STATION_SERVE_LINE_FEED_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "serve/line_view.h"

namespace station::serve {

class LineFeed {
public:
    explicit LineFeed(LineReader read);
    ~LineFeed();
    LineFeed(const LineFeed&) = delete;
    LineFeed& operator=(const LineFeed&) = delete;

    // NOLINTNEXTLINE(bugprone-exception-escape): its implicit move is nlohmann::json's, which is noexcept
    struct Snapshot {
        std::uint64_t version = 0;
        nlohmann::json tiles;  // line_json
    };
    // Waits until the version passes `seen` or the timeout runs out.
    Snapshot wait_newer(std::uint64_t seen, std::chrono::milliseconds timeout);

private:
    static constexpr auto kLinePoll = std::chrono::milliseconds(1500);
    void loop();

    LineReader read_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::uint64_t version_ = 0;
    nlohmann::json tiles_;
    bool stop_ = false;
    std::thread thread_;  // last: starts once the rest is there
};

}  // namespace station::serve

#endif
