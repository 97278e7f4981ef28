// The station's records: one SQLite database (WAL, synchronous=FULL), its
// schema versioned and migrated on opening. A run is written as started
// before its first program starts and finished in one transaction; runs
// left unfinished by a station that was killed or lost power are closed as
// ABORTED when the database is next opened. Every finished run enters the
// outbox in the transaction that finishes it, and leaves it once the
// central records have it.
#ifndef STATION_STORE_H
#define STATION_STORE_H

#include <functional>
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

// Records of a schema too old to be read as they are: a station that writes
// them (run, serve) brings them up to date.
class SchemaTooOld : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

struct RunFilter {
    std::string serial;  // empty: any
    std::string since;   // UTC date or time, ISO 8601; empty: any
    std::string run_id;  // empty: any
};

// A finished run that the central records have not acknowledged yet.
struct OutboxEntry {
    std::string run_id;
    std::string queued_at;     // UTC, when the run was finished or closed
    int attempts = 0;          // tries to send it that failed
    std::string last_attempt;  // UTC; empty: never tried
    std::string last_error;
    std::string next_try;      // UTC; empty: at once
};

struct OutboxSummary {
    long long waiting = 0;
    std::string oldest_run;  // empty when none waits
    std::string oldest_queued_at;
};

// How the station's attempts to reach the central database went.
struct CentralLink {
    int failures = 0;          // attempts in a row that did not reach it
    std::string last_attempt;  // UTC; empty: never
    std::string last_error;    // of the last attempt; empty when it went well
    std::string next_try;      // UTC; empty: at once
    std::string last_success;  // UTC; empty: never
};

// A program binary's test cases as it listed them ("Suite.Name"), by its
// SHA-256 and a digest of how it was listed (path, arguments, environment,
// working folder).
struct CaseList {
    std::string sha256;
    std::string listing;
    std::vector<std::string> cases;  // empty: the kept list is dropped
};

class Store {
public:
    static constexpr int kSchemaVersion = 7;
    // Since this version the dashboard's figures are kept per day (see
    // rebuild_figures).
    static constexpr int kFiguresVersion = 6;
    // Since this version a case that timed out is its program's first
    // failure in the figures too (index cases_first_failed).
    static constexpr int kTimeoutCasesVersion = 7;
    // Since this version the runs, programs, cases and failures are as
    // readers read them; later versions only add (and readers of an older
    // one leave out what it lacks).
    static constexpr int kOldestReadableVersion = 1;

    // Opens (creating if needed) and migrates; records the spooled runs;
    // closes abandoned runs.
    // Throws DatabaseError.
    explicit Store(const std::string& path);
    // For readers (history, show, export, the panel's pages): opens
    // read-only, neither migrates nor closes runs, so that records on a
    // read-only file system or of another user can be read. An older schema
    // that has the runs' tables is read as it is; records not yet made read
    // as empty. Throws SchemaTooOld or DatabaseError.
    struct ReadOnly {};
    Store(const std::string& path, ReadOnly);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::string& path() const { return path_; }
    // Runs that the opening closed as ABORTED.
    const std::vector<std::string>& recovered() const { return recovered_; }
    // Runs that the opening recorded from the spool (see spool.h).
    const std::vector<std::string>& imported() const { return imported_; }

    // Writes the run as started and sets its attempt number.
    void start_run(RunRecord& run);
    // Writes outcome, end time, programs, cases and failures at once, and
    // keeps (or drops) the case lists of its programs in the same commit.
    void finish_run(const RunRecord& run, const std::vector<CaseList>& case_lists = {});

    // After finish_run failed: closes the run as ERROR with this detail,
    // which needs far less room than the full result. Throws DatabaseError.
    void close_run_unrecorded(const std::string& id, const std::string& detail);

    // The outbox, oldest first: at most `limit` entries; with `due_by`, only
    // those whose next try is not later.
    std::vector<OutboxEntry> outbox(std::size_t limit, const std::string& due_by = {});
    // The central records hold the run: it leaves the outbox.
    void outbox_sent(const std::string& run_id);
    // Sending the run failed: counted, said, and not tried before next_try.
    void outbox_failed(const std::string& run_id, const std::string& error, const std::string& next_try);
    OutboxSummary outbox_summary();
    // The outcome of an attempt to reach the central database: an empty
    // error resets the count of failures.
    void note_central_attempt(const std::string& error, const std::string& next_try);
    CentralLink central_link();

    // The test cases kept for a program binary listed this way (see
    // finish_run); none when none is kept or what is kept is not a list of
    // cases. Throws DatabaseError.
    std::optional<std::vector<std::string>> kept_case_list(const std::string& sha256, const std::string& listing);

    // The dashboard's figures per day made afresh from the runs, as the
    // migration that added them made them; every write that changes a run
    // keeps them in its own transaction. Throws DatabaseError.
    void rebuild_figures();

    // PRAGMA integrity_check: "ok" or what is wrong.
    std::string integrity_check();

    // The runs of a serial, oldest first, without their programs.
    std::vector<RunRecord> history(const std::string& serial);
    // One run in full.
    std::optional<RunRecord> load_run(const std::string& id);
    // Those of these runs that exist, in full, in the order given.
    std::vector<RunRecord> load_runs(const std::vector<std::string>& ids);
    // Runs in full, oldest first.
    std::vector<RunRecord> select_runs(const RunFilter& filter);
    // The same, one at a time, holding one run at once; stops when `each`
    // returns false.
    void each_run(const RunFilter& filter, const std::function<bool(RunRecord&&)>& each);
    // The latest started of the finished runs, without its programs (by the
    // index of start times: a look every few seconds stays cheap).
    std::optional<RunRecord> last_finished();

private:
    void migrate();
    void import_spool();
    void close_abandoned_runs();
    static bool owner_at_work(const std::string& id, const std::string& boot, long long pid);
    void query_runs(const RunFilter& filter, bool full, const std::function<bool(RunRecord&&)>& each);
    std::vector<RunRecord> query_runs(const RunFilter& filter, bool full);

    std::string path_;
    std::unique_ptr<SQLite::Database> db_;
    int version_ = kSchemaVersion;  // of the records as opened (read-only: as found)
    std::vector<std::string> recovered_;
    std::vector<std::string> imported_;
};

}  // namespace station

#endif
