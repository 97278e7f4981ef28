// The station's records: one SQLite database (WAL, synchronous=FULL), its
// schema versioned and migrated on opening. A run is written as started
// before its first program starts and finished in one transaction; runs
// left unfinished by a station that was killed or lost power are closed as
// ABORTED when the database is next opened.
#ifndef STATION_STORE_H
#define STATION_STORE_H

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "station/record.h"

namespace SQLite {
class Database;
}

namespace station {

class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RunFilter {
    std::string serial;  // empty: any
    std::string since;   // UTC date or time, ISO 8601; empty: any
    std::string run_id;  // empty: any
};

class Store {
public:
    static constexpr int kSchemaVersion = 2;

    // Opens (creating if needed) and migrates; closes abandoned runs.
    // Throws DatabaseError.
    explicit Store(const std::string& path);
    // For readers beside the station's own Store (the panel's pages): opens
    // read-only, neither migrates nor closes runs. Throws DatabaseError.
    struct ReadOnly {};
    Store(const std::string& path, ReadOnly);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::string& path() const { return path_; }
    // Runs that the opening closed as ABORTED.
    const std::vector<std::string>& recovered() const { return recovered_; }

    // Writes the run as started and sets its attempt number.
    void start_run(RunRecord& run);
    // Writes outcome, end time, programs, cases and failures at once.
    void finish_run(const RunRecord& run);

    // After finish_run failed: closes the run as ERROR with this detail,
    // which needs far less room than the full result. Throws DatabaseError.
    void close_run_unrecorded(const std::string& id, const std::string& detail);

    // PRAGMA integrity_check: "ok" or what is wrong.
    std::string integrity_check();

    // The runs of a serial, oldest first, without their programs.
    std::vector<RunRecord> history(const std::string& serial);
    // One run in full.
    std::optional<RunRecord> load_run(const std::string& id);
    // Runs in full, oldest first.
    std::vector<RunRecord> select_runs(const RunFilter& filter);

private:
    void migrate();
    void close_abandoned_runs();
    std::vector<RunRecord> query_runs(const RunFilter& filter, bool full);
    void load_programs(RunRecord& run);

    std::string path_;
    std::unique_ptr<SQLite::Database> db_;
    std::vector<std::string> recovered_;
};

}  // namespace station

#endif
