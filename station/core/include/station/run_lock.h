// One run at a time on a station, whichever of its processes starts it (the
// command line, the panel): an flock on a file beside the records, held for
// the whole run and released by the kernel when its holder ends, however
// it ends. The holder writes what it runs into the file, so that a refused
// run and the panel's status can name it.
#ifndef STATION_RUN_LOCK_H
#define STATION_RUN_LOCK_H

#include <memory>
#include <optional>
#include <string>

namespace station {

struct RunHolder {
    std::string serial;
    std::string plan;
    std::string since;  // UTC, ISO 8601
    long long pid = 0;  // 0: not yet written (the holder is just starting)
};

class RunLock {
public:
    // Takes the lock of the records at `database` for this run; when another
    // run holds it, returns none and sets `busy` to that run. Throws
    // DatabaseError when the lock file cannot be opened.
    static std::unique_ptr<RunLock> take(const std::string& database, const RunHolder& holder,
                                         std::optional<RunHolder>& busy);
    ~RunLock();  // the file emptied, the lock released
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

private:
    explicit RunLock(int fd) : fd_(fd) {}
    int fd_;
};

// The run that holds the lock of the records at `database`, if any.
std::optional<RunHolder> run_in_progress(const std::string& database);

// "a run is in progress on this station: serial S, plan P, since T, pid N"
std::string run_in_progress_text(const std::optional<RunHolder>& holder);

}  // namespace station

#endif
