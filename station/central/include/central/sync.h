// Sending the outbox to the central records: one pass, oldest run first,
// each run in a transaction of its own and acknowledged in the station's
// records only once the central commit is done. While the central database
// cannot be reached, tries back off exponentially (with jitter); the
// back-off is kept in the station's records, so it survives restarts.
#ifndef STATION_CENTRAL_SYNC_H
#define STATION_CENTRAL_SYNC_H

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "station/config.h"
#include "station/store.h"

namespace station::central {

// Two syncs of one station never run at once: an flock on a file beside
// its records, let go when the process ends however it ends.
class SyncLock {
public:
    // The lock, waiting for it at most `wait`; null when another sync
    // holds it still. Throws DatabaseError when the file cannot be opened.
    static std::unique_ptr<SyncLock> take(const std::string& database, std::chrono::milliseconds wait);
    ~SyncLock();
    SyncLock(const SyncLock&) = delete;
    SyncLock& operator=(const SyncLock&) = delete;

private:
    explicit SyncLock(int fd) : fd_(fd) {}
    int fd_;
};

struct SyncOptions {
    bool push_now = false;  // the operator asked: every waiting run, whatever the back-off
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();  // no run begun after
    std::function<bool()> stopped;  // checked between runs
    std::string application = "acceptance-station sync";
};

// The last attempt's "error" when it reached the central records and found
// run ids of this station under another station too (a clash).
constexpr const char* kClashPrefix = "clash: ";

struct SyncReport {
    bool attempted = false;  // false: nothing was due (or the back-off said wait)
    bool reached = false;    // connected to the central records
    int stored = 0;
    int already_stored = 0;  // sent before, the acknowledgement lost
    int refused = 0;
    std::vector<std::string> problems;  // one line each
    long long waiting = 0;  // after the pass
};

// Throws CentralSettingsError ("settings unusable: ...") when the settings
// are unusable, after noting it as the last attempt with its error.
void check_settings(const Config& config, Store& store);

// Throws CentralSettingsError when the settings are unusable (after noting
// it as the last attempt), DatabaseError when the station's records are.
SyncReport sync_outbox(const Config& config, Store& store, const SyncOptions& options);

// The wait before the next try after `failures` failures in a row:
// base * 2^(failures - 1), at most cap, the upper half of it at random.
std::chrono::milliseconds backoff(int failures, std::chrono::milliseconds base, std::chrono::milliseconds cap);

// The lock file of the records at `database`.
std::string sync_lock_path(const std::string& database);

}  // namespace station::central

#endif
