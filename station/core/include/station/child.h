// Runs one program the way the station needs it: on a pseudo-terminal (so
// its output is line-buffered and keeps its order), in a session and process
// group of its own, with a timeout, and stoppable by the operator. Whatever
// happens, no process of its group is left behind.
#ifndef STATION_CHILD_H
#define STATION_CHILD_H

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace station {

// A stop of the run: safe to request from a signal handler or another
// thread; wakes a waiting run at once. The first request says who stopped
// it: the operator (Stop, Ctrl-C) or the station's own end (SIGTERM, SIGHUP).
class StopSignal {
public:
    enum class By { Operator, Station };
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;
    void request(By by = By::Operator);  // async-signal-safe
    bool requested() const;
    By by() const { return by_station_.load() ? By::Station : By::Operator; }
    int fd() const { return pipe_[0]; }

private:
    int pipe_[2] = {-1, -1};
    // Written by a signal handler or another thread, read by the run's
    // thread: a lock-free atomic is safe for both.
    std::atomic<bool> requested_{false};
    std::atomic<bool> by_station_{false};
    static_assert(std::atomic<bool>::is_always_lock_free, "a stop must be safe to request from a signal handler");
};

// What the station keeps of a program's output, and reads of its result.
constexpr std::size_t kMaxProgramOutput = 8u << 20;

struct ChildCommand {
    std::vector<std::string> argv;  // argv[0]: the program's path
    std::vector<std::string> env;   // NAME=value
    int timeout_s = 0;
    int kill_grace_s = 2;
    std::size_t max_output = kMaxProgramOutput;  // bytes kept of its output
};

struct ChildResult {
    int exit_status = -1;  // -1 when ended by a signal or never started
    int signal = 0;
    bool timed_out = false;
    bool stopped = false;   // by the StopSignal
    bool start_failed = false;
    long long duration_ms = 0;
    std::string output;
    bool output_truncated = false;
};

// Calls on_line for each line of output (without its end) as it comes.
ChildResult run_child(const ChildCommand& command, const std::function<void(const std::string&)>& on_line,
                      const StopSignal& stop);

// The environment of this process with the given names removed.
std::vector<std::string> environment_without(const std::vector<std::string>& prefixes);

}  // namespace station

#endif
