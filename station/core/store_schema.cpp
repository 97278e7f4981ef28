// Opening the records and bringing their schema up to date.
#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "station/store.h"
#include "cfx_sql.h"
#include "store_figures.h"
#include "store_guard.h"
#include "store_kept.h"

namespace station {
namespace {

// Each entry brings the schema from version i to i + 1.
const char* const kMigrations[] = {
    R"sql(
    CREATE TABLE runs (
        id               TEXT PRIMARY KEY,
        station          TEXT NOT NULL,
        serial           TEXT NOT NULL,
        operator         TEXT NOT NULL,
        plan             TEXT NOT NULL,
        started_at       TEXT NOT NULL,
        finished_at      TEXT,
        outcome          TEXT CHECK (outcome IN ('PASS','FAIL','ERROR','TIMEOUT','ABORTED')),
        detail           TEXT NOT NULL DEFAULT '',
        software_version TEXT NOT NULL,
        attempt          INTEGER NOT NULL,
        station_boot     TEXT NOT NULL,
        station_pid      INTEGER NOT NULL,
        UNIQUE (serial, plan, attempt),
        CHECK ((finished_at IS NULL) = (outcome IS NULL))
    );
    CREATE INDEX runs_by_serial ON runs (serial, started_at);
    CREATE INDEX runs_by_start ON runs (started_at);
    CREATE TABLE programs (
        run_id       TEXT NOT NULL REFERENCES runs (id),
        idx          INTEGER NOT NULL,
        path         TEXT NOT NULL,
        sha256       TEXT NOT NULL,
        exit_status  INTEGER,
        signal       INTEGER,
        outcome      TEXT NOT NULL,
        detail       TEXT NOT NULL,
        duration_ms  INTEGER NOT NULL,
        console      BLOB NOT NULL,
        result_json  BLOB NOT NULL,
        trace        BLOB NOT NULL,
        listed_cases INTEGER NOT NULL,
        PRIMARY KEY (run_id, idx)
    );
    CREATE TABLE cases (
        run_id       TEXT NOT NULL,
        program_idx  INTEGER NOT NULL,
        idx          INTEGER NOT NULL,
        suite        TEXT NOT NULL,
        name         TEXT NOT NULL,
        outcome      TEXT NOT NULL,
        duration_ms  INTEGER NOT NULL,
        failing_call TEXT NOT NULL,
        PRIMARY KEY (run_id, program_idx, idx),
        FOREIGN KEY (run_id, program_idx) REFERENCES programs (run_id, idx)
    );
    CREATE TABLE failures (
        run_id      TEXT NOT NULL,
        program_idx INTEGER NOT NULL,
        case_idx    INTEGER NOT NULL,
        idx         INTEGER NOT NULL,
        file        TEXT NOT NULL,
        line        INTEGER NOT NULL,
        text        BLOB NOT NULL,
        PRIMARY KEY (run_id, program_idx, case_idx, idx),
        FOREIGN KEY (run_id, program_idx, case_idx) REFERENCES cases (run_id, program_idx, idx)
    );
    )sql",
    // The dashboard's questions: units by their first attempt, each unit's
    // latest attempt, and the failed test cases (all answered from the
    // indexes alone).
    R"sql(
    CREATE INDEX runs_first_attempts ON runs (started_at, plan, serial, outcome, attempt) WHERE attempt = 1;
    CREATE INDEX runs_latest ON runs (serial, plan, attempt, outcome);
    CREATE INDEX cases_failed ON cases (run_id, program_idx, idx, suite, name) WHERE outcome = 'FAILED';
    )sql",
    // The outbox: finished runs the central records have not yet
    // acknowledged, with how sending them went; and how the last attempt to
    // reach the central database went (one row). Runs finished before the
    // outbox existed are sent too.
    R"sql(
    CREATE TABLE outbox (
        run_id       TEXT PRIMARY KEY REFERENCES runs (id),
        queued_at    TEXT NOT NULL,
        attempts     INTEGER NOT NULL DEFAULT 0,
        last_attempt TEXT NOT NULL DEFAULT '',
        last_error   TEXT NOT NULL DEFAULT '',
        next_try     TEXT NOT NULL DEFAULT ''
    );
    CREATE INDEX outbox_in_order ON outbox (queued_at, run_id);
    INSERT INTO outbox (run_id, queued_at)
        SELECT id, finished_at FROM runs WHERE finished_at IS NOT NULL ORDER BY finished_at, rowid;
    CREATE TABLE central_link (
        id           INTEGER PRIMARY KEY CHECK (id = 1),
        failures     INTEGER NOT NULL DEFAULT 0,
        last_attempt TEXT NOT NULL DEFAULT '',
        last_error   TEXT NOT NULL DEFAULT '',
        next_try     TEXT NOT NULL DEFAULT '',
        last_success TEXT NOT NULL DEFAULT ''
    );
    INSERT INTO central_link (id) VALUES (1);
    )sql",
    // What the device library warned of while a program ran.
    R"sql(
    ALTER TABLE programs ADD COLUMN warnings TEXT NOT NULL DEFAULT '';
    )sql",
    // Each program binary's test cases as it listed them (a JSON array of
    // "Suite.Name"), so that it is listed once and not every run: by the
    // binary's SHA-256 and a digest of how it was listed.
    R"sql(
    CREATE TABLE case_lists (
        sha256    TEXT NOT NULL,
        listing   TEXT NOT NULL,
        cases     TEXT NOT NULL,
        listed_at TEXT NOT NULL,
        PRIMARY KEY (sha256, listing)
    );
    )sql",
    // The dashboard's figures per day (see store_figures.h), filled from the
    // runs once the tables are made: per day, plan and station of the first
    // judging attempt, the units and their yields; per day, plan and station
    // of the run, the station faults and stops, and the first failed case of
    // each program of a failed run. Records set back to an older version
    // by hand may still hold the tables: they are filled afresh.
    R"sql(
    CREATE TABLE IF NOT EXISTS figures_units (
        day        TEXT NOT NULL,
        plan       TEXT NOT NULL,
        station    TEXT NOT NULL,
        units      INTEGER NOT NULL,
        first_pass INTEGER NOT NULL,
        final_pass INTEGER NOT NULL,
        retests    INTEGER NOT NULL,
        PRIMARY KEY (day, plan, station)
    ) WITHOUT ROWID;
    CREATE TABLE IF NOT EXISTS figures_faults (
        day            TEXT NOT NULL,
        plan           TEXT NOT NULL,
        station        TEXT NOT NULL,
        station_faults INTEGER NOT NULL,
        stops          INTEGER NOT NULL,
        PRIMARY KEY (day, plan, station)
    ) WITHOUT ROWID;
    CREATE TABLE IF NOT EXISTS figures_first_failures (
        day       TEXT NOT NULL,
        plan      TEXT NOT NULL,
        station   TEXT NOT NULL,
        program   TEXT NOT NULL,
        test_case TEXT NOT NULL,
        count     INTEGER NOT NULL,
        PRIMARY KEY (day, plan, station, program, test_case)
    ) WITHOUT ROWID;
)sql",
    // What every opening and every scrape of /metrics asks, answered without
    // reading every run: the unfinished runs (a handful) by an index of
    // their own; the finished runs counted per station, plan and outcome
    // (with the end of the latest), and the judging ones per station, plan
    // and bucket of their duration (see store_counts.cpp), filled from the
    // runs once the tables are made.
    R"sql(
    CREATE INDEX IF NOT EXISTS runs_unfinished ON runs (started_at) WHERE finished_at IS NULL;
    CREATE TABLE IF NOT EXISTS figures_outcomes (
        station       TEXT NOT NULL,
        plan          TEXT NOT NULL,
        outcome       TEXT NOT NULL,
        runs          INTEGER NOT NULL,
        last_finished TEXT NOT NULL,
        PRIMARY KEY (station, plan, outcome)
    ) WITHOUT ROWID;
    CREATE TABLE IF NOT EXISTS figures_durations (
        station  TEXT NOT NULL,
        plan     TEXT NOT NULL,
        bucket   INTEGER NOT NULL,
        runs     INTEGER NOT NULL,
        total_ms INTEGER NOT NULL,
        PRIMARY KEY (station, plan, bucket)
    ) WITHOUT ROWID;
)sql",
    // Repairs recorded for units sent to repair (a plan's max_attempts):
    // per plan, the attempt after which the unit's failures count afresh;
    // and the units that wait for one, for the dashboard (whether a unit
    // is refused is counted from its runs).
    // Records set back to an older version by hand may still hold it.
    R"sql(
    CREATE TABLE IF NOT EXISTS releases (
        serial        TEXT NOT NULL,
        plan          TEXT NOT NULL,
        after_attempt INTEGER NOT NULL,
        released_at   TEXT NOT NULL,
        released_by   TEXT NOT NULL,
        reason        TEXT NOT NULL
    );
    CREATE INDEX IF NOT EXISTS releases_by_unit ON releases (serial, plan, after_attempt);
    CREATE TABLE IF NOT EXISTS repair_holds (
        serial TEXT NOT NULL,
        plan   TEXT NOT NULL,
        failed INTEGER NOT NULL,
        since  TEXT NOT NULL,
        PRIMARY KEY (serial, plan)
    ) WITHOUT ROWID;
    )sql",
    // The CFX outbox: each message the station owes the plant's broker,
    // queued by triggers in the transaction of the run change it reports
    // (every start and every finish of a run, whichever way it was closed)
    // while [cfx] is set; and the station's CFX state: the last state
    // reported, an open station fault, and how sending went (one row).
    // Each message's UniqueID is made here, once. (Records set back to an
    // older version by hand may hold all of it already.)
    R"sql(
    CREATE TABLE IF NOT EXISTS cfx_outbox (
        seq       INTEGER PRIMARY KEY AUTOINCREMENT,
        unique_id TEXT NOT NULL UNIQUE,
        message   TEXT NOT NULL,
        run_id    TEXT,
        at        TEXT NOT NULL,
        body      TEXT NOT NULL DEFAULT '{}'
    );
    CREATE TABLE IF NOT EXISTS cfx_link (
        id            INTEGER PRIMARY KEY CHECK (id = 1),
        enabled       INTEGER NOT NULL DEFAULT 0,
        state         TEXT NOT NULL DEFAULT 'idle',
        state_since   TEXT NOT NULL DEFAULT '',
        fault_id      TEXT NOT NULL DEFAULT '',
        alarm_id      TEXT NOT NULL DEFAULT '',
        failures      INTEGER NOT NULL DEFAULT 0,
        last_attempt  TEXT NOT NULL DEFAULT '',
        last_error    TEXT NOT NULL DEFAULT '',
        last_success  TEXT NOT NULL DEFAULT '',
        last_accepted TEXT NOT NULL DEFAULT ''
    );
    INSERT OR IGNORE INTO cfx_link (id) VALUES (1);
    CREATE TRIGGER IF NOT EXISTS cfx_run_started AFTER INSERT ON runs
    WHEN (SELECT enabled FROM cfx_link)
    BEGIN
        INSERT INTO cfx_outbox (unique_id, message, run_id, at, body)
            SELECT )sql" CFX_UUID R"sql(, 'CFX.ResourcePerformance.FaultCleared', NEW.id, NEW.started_at,
                   json_object('FaultOccurrenceId', fault_id, 'Fault', 'station')
            FROM cfx_link WHERE fault_id <> '';
        INSERT INTO cfx_outbox (unique_id, message, run_id, at, body)
            SELECT )sql" CFX_UUID R"sql(, 'CFX.ResourcePerformance.StationStateChanged', NEW.id, NEW.started_at,
                   json_object('OldState', state, 'OldSince', state_since, 'NewState', 'testing')
            FROM cfx_link WHERE state <> 'testing';
        INSERT INTO cfx_outbox (unique_id, message, run_id, at)
            VALUES ()sql" CFX_UUID R"sql(, 'CFX.Production.WorkStarted', NEW.id, NEW.started_at);
        UPDATE cfx_link SET state = 'testing', state_since = NEW.started_at, fault_id = '';
    END;
    CREATE TRIGGER IF NOT EXISTS cfx_run_finished AFTER UPDATE OF finished_at ON runs
    WHEN OLD.finished_at IS NULL AND NEW.finished_at IS NOT NULL AND (SELECT enabled FROM cfx_link)
    BEGIN
        INSERT INTO cfx_outbox (unique_id, message, run_id, at)
            VALUES ()sql" CFX_UUID R"sql(, 'CFX.Production.TestAndInspection.UnitsTested', NEW.id, NEW.finished_at);
        INSERT INTO cfx_outbox (unique_id, message, run_id, at)
            VALUES ()sql" CFX_UUID R"sql(, 'CFX.Production.WorkCompleted', NEW.id, NEW.finished_at);
        UPDATE cfx_link SET fault_id = )sql" CFX_UUID R"sql( WHERE NEW.outcome = 'ERROR';
        INSERT INTO cfx_outbox (unique_id, message, run_id, at, body)
            SELECT )sql" CFX_UUID R"sql(, 'CFX.ResourcePerformance.FaultOccurred', NEW.id, NEW.finished_at,
                   json_object('FaultOccurrenceId', fault_id, 'Fault', 'station', 'Description', NEW.detail)
            FROM cfx_link WHERE NEW.outcome = 'ERROR';
        INSERT INTO cfx_outbox (unique_id, message, run_id, at, body)
            SELECT )sql" CFX_UUID R"sql(, 'CFX.ResourcePerformance.StationStateChanged', NEW.id, NEW.finished_at,
                   json_object('OldState', state, 'OldSince', state_since,
                               'NewState', CASE WHEN NEW.outcome = 'ERROR' THEN 'down' ELSE 'idle' END,
                               'FaultOccurrenceId', fault_id, 'Description', NEW.detail)
            FROM cfx_link;
        UPDATE cfx_link SET state = CASE WHEN NEW.outcome = 'ERROR' THEN 'down' ELSE 'idle' END,
                            state_since = NEW.finished_at;
    END;
    )sql",
    // A failed case in the operator's words (the symptom catalogue).
    R"sql(
    ALTER TABLE cases ADD COLUMN symptom_code TEXT NOT NULL DEFAULT '';
    ALTER TABLE cases ADD COLUMN symptom_text TEXT NOT NULL DEFAULT '';
    ALTER TABLE cases ADD COLUMN symptom_next TEXT NOT NULL DEFAULT '';
    )sql",
    // A case that timed out is its program's first failure as much as one
    // that failed: an index of both, and the figures counted afresh.
    R"sql(
    CREATE INDEX IF NOT EXISTS cases_first_failed ON cases (run_id, program_idx, idx, suite, name)
        WHERE outcome IN ('FAILED', 'TIMEOUT');
    )sql",
    // Limit samples: their runs, marked when they start (never counted in
    // the figures) and judged when they end; the plans blocked by a
    // known-bad sample that the station no longer caught; and the line
    // engineers' unblocks, after which only later runs (rowid) verify.
    R"sql(
    CREATE TABLE IF NOT EXISTS limit_sample_runs (
        run_id  TEXT PRIMARY KEY REFERENCES runs (id),
        plan    TEXT NOT NULL,
        serial  TEXT NOT NULL,
        verdict TEXT CHECK (verdict IN ('AS_EXPECTED', 'NOT_CAUGHT', 'NOT_COUNTED')),
        why     TEXT NOT NULL DEFAULT ''
    );
    CREATE INDEX IF NOT EXISTS limit_sample_runs_by_plan ON limit_sample_runs (plan, serial, verdict);
    CREATE TABLE IF NOT EXISTS verification_blocks (
        plan   TEXT PRIMARY KEY,
        serial TEXT NOT NULL,
        run_id TEXT NOT NULL,
        since  TEXT NOT NULL,
        why    TEXT NOT NULL
    ) WITHOUT ROWID;
    CREATE TABLE IF NOT EXISTS unblocks (
        plan         TEXT NOT NULL,
        after_run    INTEGER NOT NULL,
        unblocked_at TEXT NOT NULL,
        unblocked_by TEXT NOT NULL,
        reason       TEXT NOT NULL,
        serial       TEXT NOT NULL,
        why          TEXT NOT NULL
    );
    )sql",
    // The figures' tables named as the central records name theirs
    // (store_figures.h, kFiguresTables); their rows are kept.
    R"sql(
    ALTER TABLE figures_units RENAME TO day_figures;
    ALTER TABLE figures_faults RENAME TO fault_figures;
    ALTER TABLE figures_first_failures RENAME TO failure_figures;
    ALTER TABLE figures_outcomes RENAME TO outcome_figures;
    ALTER TABLE figures_durations RENAME TO duration_figures;
    )sql",
    // A blocked plan is a CFX fault while [cfx] is set: queued by triggers
    // in the transaction that blocks it (the verdict's, in whichever process
    // judged the sample) and in the unblock's, which clears it by the id
    // the block keeps.
    // (The block's column is added first, by migrate(), unless records set
    // back to an older version by hand still hold it.)
    R"sql(
    CREATE TRIGGER IF NOT EXISTS cfx_plan_blocked AFTER INSERT ON verification_blocks
    WHEN (SELECT enabled FROM cfx_link)
    BEGIN
        UPDATE verification_blocks SET cfx_fault_id = )sql" CFX_UUID R"sql( WHERE plan = NEW.plan;
        INSERT INTO cfx_outbox (unique_id, message, at, body)
            SELECT )sql" CFX_UUID R"sql(, 'CFX.ResourcePerformance.FaultOccurred', since,
                   json_object('FaultOccurrenceId', cfx_fault_id, 'Fault', 'verification',
                               'Description', 'plan ' || plan || ' blocked: limit sample ' || serial || ' ' || why ||
                                              ' (run ' || run_id || ')')
            FROM verification_blocks WHERE plan = NEW.plan;
    END;
    CREATE TRIGGER IF NOT EXISTS cfx_plan_unblocked AFTER INSERT ON unblocks
    WHEN (SELECT enabled FROM cfx_link)
    BEGIN
        INSERT INTO cfx_outbox (unique_id, message, at, body)
            SELECT )sql" CFX_UUID R"sql(, 'CFX.ResourcePerformance.FaultCleared', NEW.unblocked_at,
                   json_object('FaultOccurrenceId', cfx_fault_id, 'Fault', 'verification',
                               'Operator', NEW.unblocked_by)
            FROM verification_blocks WHERE plan = NEW.plan AND cfx_fault_id <> '';
    END;
    )sql",
};


// "file:" URI of a path, for URI parameters.
std::string file_uri(const std::string& path) {
    std::string uri = "file://";
    for (char c : std::filesystem::absolute(path).string()) {
        if (c == '%' || c == '?' || c == '#') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            uri += hex;
        } else {
            uri += c;
        }
    }
    return uri;
}

// A reader of a WAL database needs its -shm index, which SQLite cannot make
// in a folder the reader may not write. Without -wal and -shm no writer is
// at work and every page is in the file: read it as immutable then.
std::unique_ptr<SQLite::Database> open_for_reading(const std::string& path) {
    try {
        auto db = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READONLY, 10000);
        db->execAndGet("PRAGMA user_version");
        return db;
    } catch (const SQLite::Exception&) {
        std::error_code error;
        if (std::filesystem::exists(path + "-wal", error) || std::filesystem::exists(path + "-shm", error)) throw;
    }
    return std::make_unique<SQLite::Database>(file_uri(path) + "?immutable=1",
                                              SQLite::OPEN_READONLY | SQLite::OPEN_URI, 10000);
}

}  // namespace

Store::Store(const std::string& path) : path_(path) {
    guarded(path_, "cannot open the records", [&] {
        db_ = std::make_unique<SQLite::Database>(path_, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 10000);
        kept_ = std::make_unique<store_detail::KeptStatements>(*db_);
        // Durable before anything is said: a finished run survives power loss.
        const std::string mode = db_->execAndGet("PRAGMA journal_mode=WAL").getString();
        if (mode != "wal") throw SQLite::Exception("journal mode is " + mode + ", not wal");
        db_->exec("PRAGMA synchronous=FULL");
        db_->exec("PRAGMA foreign_keys=ON");
    });
    guarded(path_, "cannot bring the schema up to date", [&] { migrate(); });
    // Results kept in the spool go in before abandoned runs are closed.
    guarded(path_, "cannot record the spooled runs", [&] { import_spool(); });
    guarded(path_, "cannot close abandoned runs", [&] { close_abandoned_runs(); });
}

Store::Store(const std::string& path, ReadOnly) : path_(path) {
    guarded(path_, "cannot open the records", [&] {
        std::error_code error;
        if (!std::filesystem::exists(path_, error) && !error) {
            // Nothing recorded yet: an empty schema in memory answers.
            db_ = std::make_unique<SQLite::Database>(":memory:", SQLite::OPEN_READWRITE);
            kept_ = std::make_unique<store_detail::KeptStatements>(*db_);
            migrate();
            return;
        }
        db_ = open_for_reading(path_);
        kept_ = std::make_unique<store_detail::KeptStatements>(*db_);
        const int version = db_->execAndGet("PRAGMA user_version").getInt();
        if (version > kSchemaVersion) {
            throw SQLite::Exception("schema version " + std::to_string(version) + " is newer than this station's (" +
                                    std::to_string(kSchemaVersion) + ")");
        }
        version_ = version;
        if (version < kOldestReadableVersion) {
            throw SchemaTooOld(path_ + ": schema version " + std::to_string(version) +
                               " is too old to be read as it is; a run or the panel of this station brings it up to "
                               "date (schema version " + std::to_string(kSchemaVersion) + ")");
        }
    });
}

Store::~Store() = default;

void Store::migrate() {
    constexpr int known = static_cast<int>(sizeof kMigrations / sizeof kMigrations[0]);
    static_assert(known == kSchemaVersion, "one migration per schema version");
    // Up to date, as at nearly every opening: one read, no write lock. A
    // version that only ever grows cannot be made older under us.
    if (db_->execAndGet("PRAGMA user_version").getInt() == known) return;
    SQLite::Transaction tx(*db_, SQLite::TransactionBehavior::IMMEDIATE);
    const int version = db_->execAndGet("PRAGMA user_version").getInt();
    if (version > known) {
        throw SQLite::Exception("schema version " + std::to_string(version) + " is newer than this station's (" +
                                std::to_string(known) + ")");
    }
    bool refigure = false;  // the figures made afresh once, after the last migration that needs it
    bool recount = false;   // the counts too (under the tables' latest names)
    for (int v = version; v < known; ++v) {
        // Records set back to an older version by hand may still hold the
        // symptom's columns, and SQLite adds a column only once.
        const bool has_symptoms =
            v + 1 == kSymptomsVersion &&
            db_->execAndGet("SELECT count(*) FROM pragma_table_info('cases') WHERE name = 'symptom_code'").getInt() > 0;
        // They may hold the figures under their new names too: the former
        // ones (made afresh, empty, by an earlier step) go, and the figures
        // are made again.
        const bool renamed = v + 1 == kFigureNamesVersion && db_->tableExists(store_detail::kDayFigures.name);
        if (renamed) {
            for (const auto& table : store_detail::kFiguresTables) {
                db_->exec(std::string("DROP TABLE IF EXISTS ") + table.former);
            }
        } else if (!has_symptoms) {
            const bool needs_fault_id =
                v + 1 == kBlockFaultsVersion &&
                db_->execAndGet("SELECT count(*) FROM pragma_table_info('verification_blocks') "
                                "WHERE name = 'cfx_fault_id'").getInt() == 0;
            if (needs_fault_id) {
                db_->exec("ALTER TABLE verification_blocks ADD COLUMN cfx_fault_id TEXT NOT NULL DEFAULT ''");
            }
            db_->exec(kMigrations[v]);
        }
        refigure = refigure || renamed || v + 1 == kFiguresVersion || v + 1 == kTimeoutCasesVersion;
        recount = recount || renamed || v + 1 == kCountsVersion;
        db_->exec("PRAGMA user_version=" + std::to_string(v + 1));
    }
    if (refigure) store_detail::rebuild_figures(*db_);
    if (recount) store_detail::rebuild_counts(*db_);
    tx.commit();
    // A migration's pages go into the file now rather than wait in the WAL
    // beside the run's: on a nearly full disk both may not fit.
    if (version < known) db_->exec("PRAGMA wal_checkpoint(PASSIVE)");
}

void Store::rebuild_figures() {
    guarded(path_, "cannot make the figures afresh", [&] {
        SQLite::Transaction tx(*db_, SQLite::TransactionBehavior::IMMEDIATE);
        store_detail::rebuild_figures(*db_);
        store_detail::rebuild_counts(*db_);
        tx.commit();
    });
}

}  // namespace station
