// A deadline for a query on a connection to the central records, which
// libpq alone cannot give: the serve pages' and the station's heartbeat both
// keep one.
#ifndef STATION_CENTRAL_QUERY_WATCHDOG_H
#define STATION_CENTRAL_QUERY_WATCHDOG_H

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace station::central {

// Cuts (shuts down the socket of) a connection whose query outlives its
// deadline. A frozen server answers neither the query nor a cancel request
// (which goes to the frozen postmaster), and its kernel goes on
// acknowledging, so neither keepalives nor tcp_user_timeout end the wait.
class QueryWatchdog {
public:
    QueryWatchdog();
    ~QueryWatchdog();
    QueryWatchdog(const QueryWatchdog&) = delete;
    QueryWatchdog& operator=(const QueryWatchdog&) = delete;

    // A socket watched while it lives (its socket open meanwhile); `cut`
    // says at its end whether it was cut.
    class Watch {
    public:
        Watch(QueryWatchdog& dog, int socket, std::chrono::steady_clock::time_point deadline, bool& cut)
            : dog_(dog), cut_(cut), id_(dog.watch(socket, deadline)) {}
        ~Watch() { cut_ = dog_.forget(id_); }
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

    private:
        QueryWatchdog& dog_;
        bool& cut_;
        int id_;
    };

private:
    int watch(int socket, std::chrono::steady_clock::time_point deadline);
    bool forget(int id);  // whether it was cut
    struct Watched {
        int socket;
        std::chrono::steady_clock::time_point deadline;
        bool cut;
    };
    void loop();

    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<int, Watched> watched_;
    int next_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace station::central

#endif
