// One run at a time on a records file, whichever of its processes starts it
// (the command line, the panel), by whatever name the configuration gives
// it (a symbolic or hard link): a lock on one byte of the records file
// itself, held for the whole run and released by the kernel when its
// holder ends, however it ends. The holder writes what it runs into
// <records>.lock beside them, so that a refused run and the panel's status
// can name it.
#ifndef STATION_RUN_LOCK_H
#define STATION_RUN_LOCK_H

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

namespace station {

// The byte of the records file that the lock holds: far from those SQLite
// locks (from 1 GiB on), and locks do not touch what the file holds.
constexpr off_t kRunLockOffset = 0x30000000;

struct RunHolder {
    std::string serial;
    std::string plan;
    std::string since;  // UTC, ISO 8601
    long long pid = 0;  // 0: not yet written (the holder is just starting)
};

struct RecordsFiles;

class RunLock {
public:
    // Takes the lock of the records at `database` (creating the file if
    // need be) for this run; when another run holds it, returns none and
    // sets `busy` to that run. Throws DatabaseError when the records or the
    // holder's file cannot be opened.
    static std::unique_ptr<RunLock> take(const std::string& database, const RunHolder& holder,
                                         std::optional<RunHolder>& busy);
    ~RunLock();  // the holder's file emptied, the lock released
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

private:
    RunLock(RecordsFiles* files, int holder_fd) : files_(files), holder_fd_(holder_fd) {}
    RecordsFiles* files_;  // the records' open files, kept by the process (run_lock.cpp)
    int holder_fd_;
};

// The run that holds the lock of the records at `database`, if any.
std::optional<RunHolder> run_in_progress(const std::string& database);

// "a run is in progress on this station: serial S, plan P, since T, pid N"
std::string run_in_progress_text(const std::optional<RunHolder>& holder);

}  // namespace station

#endif
