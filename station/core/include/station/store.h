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
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "station/record.h"

namespace SQLite {
class Database;
}

namespace station {
namespace store_detail {
class KeptStatements;
}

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

// A repair recorded for a unit that its failed attempts sent to repair: on
// each plan it was tested on, its attempts up to after_attempt no longer
// count against the plan's max_attempts.
struct ReleaseRecord {
    std::string serial;
    std::string plan;
    int after_attempt = 0;
    std::string released_at;  // UTC
    std::string released_by;
    std::string reason;
};

// A plan that a known-bad limit sample blocked: the station no longer
// caught its fault.
struct VerificationBlock {
    std::string plan;
    std::string serial;  // the sample
    std::string run_id;
    std::string since;   // UTC
    std::string why;
};

// A line engineer's unblock of a plan.
struct UnblockRecord {
    std::string plan;
    std::string unblocked_at;  // UTC
    std::string unblocked_by;
    std::string reason;
    std::string serial, why;  // of the block it cleared
};

// How a limit sample's run is judged: as its sample expects; the station
// did not catch the known-bad sample's fault (blocks the plan); or neither
// (a station fault, a stop, a known-good sample that failed).
enum class SampleVerdict { AsExpected, NotCaught, NotCounted };
const char* to_string(SampleVerdict verdict);

// A unit its plan's max_attempts sent to repair, waiting for a repair.
struct RepairHold {
    std::string serial;
    std::string plan;
    int failed = 0;     // failed attempts since its last repair
    std::string since;  // UTC, when the last of them was recorded
};

// A CFX message owed to the plant's broker (see doc/cfx.md): what it
// reports, built into the message when it is sent.
struct CfxQueued {
    long long seq = 0;      // the order they are sent in
    std::string unique_id;  // the message's UniqueID, the same at every try
    std::string message;    // MessageName
    std::string run_id;     // the run it reports; empty: none
    std::string at;         // UTC: the change it reports
    std::string body;       // JSON: what the run's record does not hold
};

// The station's CFX state and how sending to the broker went.
struct CfxLink {
    bool enabled = false;       // runs queue their messages
    std::string state;          // idle, testing or down: as last reported
    std::string fault_id;       // an open station fault's FaultOccurrenceId
    std::string alarm_id;       // the open fixture alarm's
    int failures = 0;           // attempts in a row that failed
    std::string last_attempt;   // UTC; empty: never
    std::string last_error;     // of the last attempt; empty when it went well
    std::string last_success;   // UTC
    std::string last_accepted;  // "<MessageName> <UniqueID> at <UTC>" of the last the broker took
    long long waiting = 0;
    std::string oldest_at;      // of the oldest waiting
};

// A program binary's test cases as it listed them ("Suite.Name"), by its
// SHA-256 and a digest of how it was listed (path, arguments, the device
// library's and googletest's settings, working folder).
struct CaseList {
    std::string sha256;
    std::string listing;
    std::vector<std::string> cases;  // empty: the kept list is dropped
};

// The upper bounds (seconds, inclusive) of the buckets that the judging
// runs' durations are counted in; one more bucket holds the longer ones.
inline constexpr int kRunDurationBounds[] = {1, 5, 10, 30, 60, 120, 300, 600, 1800, 3600};
constexpr int kRunDurationBuckets = static_cast<int>(sizeof kRunDurationBounds / sizeof kRunDurationBounds[0]) + 1;

class Store {
public:
    static constexpr int kSchemaVersion = 14;
    // Since this version a failed case keeps its symptom (symptoms.h).
    static constexpr int kSymptomsVersion = 10;
    // Since this version limit samples' runs, blocks and unblocks are kept.
    static constexpr int kLimitSamplesVersion = 12;
    // Since this version a blocked plan is a CFX fault (its clearing names
    // the fault by the block's cfx_fault_id).
    static constexpr int kBlockFaultsVersion = 14;
    // Since this version repairs of units sent to repair are kept.
    static constexpr int kReleasesVersion = 8;
    // Since this version the dashboard's figures are kept per day (see
    // rebuild_figures).
    static constexpr int kFiguresVersion = 6;
    // Since this version the finished runs are counted per station, plan and
    // outcome, and their durations per station and plan (see run_counts).
    static constexpr int kCountsVersion = 7;
    // Since this version a case that timed out is its program's first
    // failure in the figures too (index cases_first_failed).
    static constexpr int kTimeoutCasesVersion = 11;
    // Since this version the figures' tables are named as the central
    // records name theirs (day_figures, fault_figures, ...).
    static constexpr int kFigureNamesVersion = 13;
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
    // Spool files that cannot be read as runs (set aside: spool.h), as the
    // opening found them.
    const std::vector<std::string>& unreadable() const { return unreadable_; }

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

    // CFX (cfx_outbox.cpp). Whether runs queue their messages: set by the
    // commands that write runs, from the configuration's [cfx].
    void cfx_enable(bool on);
    // The oldest waiting, in order: at most `limit`, after seq `after`.
    std::vector<CfxQueued> cfx_outbox(std::size_t limit, long long after = 0);
    // The broker accepted these: they leave the outbox, in one commit.
    void cfx_sent(const std::vector<CfxQueued>& accepted);
    // Queues a message that reports no run (endpoint, heartbeat, alarm).
    void cfx_queue(const std::string& message, const std::string& body = "{}");
    // The fixture alarm as the records now say (empty: none): a change
    // queues FaultOccurred or FaultCleared.
    void cfx_alarm(const std::string& description);
    // An attempt to reach the broker: an empty error resets the failures.
    void cfx_note_attempt(const std::string& error);
    CfxLink cfx_link();

    // The test cases kept for a program binary listed this way (see
    // finish_run); none when none is kept or what is kept is not a list of
    // cases. Throws DatabaseError.
    std::optional<std::vector<std::string>> kept_case_list(const std::string& sha256, const std::string& listing);

    // The dashboard's figures per day and the runs' counts made afresh from
    // the runs, as the migrations that added them made them; every write
    // that changes a run keeps them in its own transaction. Throws
    // DatabaseError.
    void rebuild_figures();

    // The unit's failed attempts (FAIL, TIMEOUT) on the plan since its last
    // repair: what a plan's max_attempts counts. Throws DatabaseError.
    int failed_since_release(const std::string& serial, const std::string& plan);
    // Records a repair of the unit on every plan it was tested on; none
    // when it has no runs. Throws DatabaseError.
    std::vector<ReleaseRecord> release(const std::string& serial, const std::string& by, const std::string& reason);
    // The unit's repairs, oldest first (none in records older than
    // kReleasesVersion).
    std::vector<ReleaseRecord> releases(const std::string& serial);
    // A unit sent to repair, for the dashboard until its release clears it.
    void hold_for_repair(const RepairHold& hold);
    // The units waiting for a repair, longest waiting first.
    std::vector<RepairHold> repair_holds();

    // A limit sample's finished run judged; NotCaught also blocks its plan,
    // in the same commit. Throws DatabaseError.
    void judge_limit_sample(const RunRecord& run, SampleVerdict verdict, const std::string& why);
    // Finished runs of limit samples not yet judged (their end recorded
    // from the spool, or the verdict's write failed), oldest first.
    std::vector<std::string> unjudged_limit_sample_runs();
    // The plan's limit samples that gave their expected outcome in runs
    // started at `since` (UTC) or later, and after the plan's last unblock.
    std::vector<std::string> verified_samples(const std::string& plan, const std::string& since);
    // The plans blocked, oldest first.
    std::vector<VerificationBlock> verification_blocks();
    std::optional<VerificationBlock> verification_block(const std::string& plan);
    // Clears the plan's block, recorded with who and why; none when it was
    // not blocked. Throws DatabaseError.
    std::optional<UnblockRecord> unblock(const std::string& plan, const std::string& by, const std::string& reason);
    // Of these runs, those of limit samples, with their verdicts ("" while
    // not judged).
    std::map<std::string, std::string> limit_sample_runs(const std::vector<std::string>& run_ids);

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
    void remove_stale_reservations();
    void close_abandoned_runs();
    static bool owner_at_work(const std::string& id, const std::string& boot, long long pid);
    void query_runs(const RunFilter& filter, bool full, const std::function<bool(RunRecord&&)>& each);
    std::vector<RunRecord> query_runs(const RunFilter& filter, bool full);

    std::string path_;
    std::unique_ptr<SQLite::Database> db_;
    std::unique_ptr<store_detail::KeptStatements> kept_;  // after db_: gone before it closes
    int version_ = kSchemaVersion;  // of the records as opened (read-only: as found)
    std::vector<std::string> recovered_;
    std::vector<std::string> imported_;
    std::vector<std::string> unreadable_;
};

}  // namespace station

#endif
