#include "station/store.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "station/run_row.h"
#include "station/spool.h"
#include "store_guard.h"
#include "station/util.h"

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
};

// Kept case lists beyond this many (the latest kept) are dropped: binaries
// of past releases are not run again.
constexpr int kKeptCaseLists = 256;

// A kept case list as it must be (distinct, non-empty names, at least one);
// anything else is not a list to trust.
std::optional<std::vector<std::string>> case_list_from_json(const std::string& text) {
    const auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_array() || j.empty()) return std::nullopt;
    std::vector<std::string> cases;
    std::set<std::string> seen;
    for (const auto& name : j) {
        if (!name.is_string() || name.get_ref<const std::string&>().empty()) return std::nullopt;
        if (!seen.insert(name.get<std::string>()).second) return std::nullopt;
        cases.push_back(name.get<std::string>());
    }
    return cases;
}

// Keeps and drops case lists; the latest kKeptCaseLists stay. A list whose
// names are not UTF-8 is not kept: they would read back changed.
void write_case_lists(SQLite::Database& db, const std::vector<CaseList>& lists) {
    if (lists.empty()) return;
    SQLite::Statement keep(db,
                           "INSERT OR REPLACE INTO case_lists (sha256, listing, cases, listed_at) VALUES (?, ?, ?, ?)");
    SQLite::Statement drop(db, "DELETE FROM case_lists WHERE sha256 = ? AND listing = ?");
    for (const auto& list : lists) {
        std::string text;
        try {
            text = nlohmann::json(list.cases).dump();
        } catch (const nlohmann::json::exception&) {
            continue;
        }
        SQLite::Statement& s = list.cases.empty() ? drop : keep;
        s.bind(1, list.sha256);
        s.bind(2, list.listing);
        if (!list.cases.empty()) {
            s.bind(3, text);
            s.bind(4, utc_now());
        }
        s.exec();
        s.reset();
    }
    SQLite::Statement prune(db,
                            "DELETE FROM case_lists WHERE rowid NOT IN "
                            "(SELECT rowid FROM case_lists ORDER BY rowid DESC LIMIT ?)");
    prune.bind(1, kKeptCaseLists);
    prune.exec();
}

// Queues a run that has just been finished or closed, in the transaction
// that did it.
void enqueue(SQLite::Database& db, const std::string& id, const std::string& finished_at) {
    SQLite::Statement insert(db, "INSERT OR IGNORE INTO outbox (run_id, queued_at) VALUES (?, ?)");
    insert.bind(1, id);
    insert.bind(2, finished_at);
    insert.exec();
}

// Runs this process has started and not yet finished: a second Store in
// the same process (the panel reading while it runs) must not take them
// for abandoned ones.
std::mutex g_active_mutex;
std::set<std::string> g_active_runs;

bool active_here(const std::string& id) {
    const std::lock_guard<std::mutex> lock(g_active_mutex);
    return g_active_runs.count(id) > 0;
}

void set_active(const std::string& id, bool active) {
    const std::lock_guard<std::mutex> lock(g_active_mutex);
    if (active) {
        g_active_runs.insert(id);
    } else {
        g_active_runs.erase(id);
    }
}

std::string blob(const SQLite::Column& column) {
    if (column.isNull()) return {};
    return std::string(static_cast<const char*>(column.getBlob()), static_cast<std::size_t>(column.getBytes()));
}

void bind_blob(SQLite::Statement& s, int index, const std::string& bytes) {
    s.bind(index, bytes.data(), static_cast<int>(bytes.size()));
}

// The programs of a finished run, with their cases and failures.
void insert_programs(SQLite::Database& db, const RunRecord& run) {
    SQLite::Statement program(db,
                              "INSERT INTO programs (run_id, idx, path, sha256, exit_status, signal, outcome, detail, "
                              "duration_ms, console, result_json, trace, listed_cases, warnings) "
                              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    SQLite::Statement test_case(db,
                                "INSERT INTO cases (run_id, program_idx, idx, suite, name, outcome, duration_ms, "
                                "failing_call) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    SQLite::Statement failure(db,
                              "INSERT INTO failures (run_id, program_idx, case_idx, idx, file, line, text) "
                              "VALUES (?, ?, ?, ?, ?, ?, ?)");
    for (const auto& p : run.programs) {
        program.bind(1, run.id);
        program.bind(2, p.index);
        program.bind(3, p.path);
        program.bind(4, p.sha256);
        if (p.exit_status) program.bind(5, *p.exit_status); else program.bind(5);
        if (p.signal) program.bind(6, *p.signal); else program.bind(6);
        program.bind(7, to_string(p.outcome));
        program.bind(8, p.detail);
        program.bind(9, static_cast<int64_t>(p.duration_ms));
        bind_blob(program, 10, p.console);
        bind_blob(program, 11, p.result_json);
        bind_blob(program, 12, p.trace);
        program.bind(13, p.listed_cases);
        program.bind(14, p.warnings);
        program.exec();
        program.reset();
        for (const auto& c : p.cases) {
            test_case.bind(1, run.id);
            test_case.bind(2, p.index);
            test_case.bind(3, c.order);
            test_case.bind(4, c.suite);
            test_case.bind(5, c.name);
            test_case.bind(6, c.outcome);
            test_case.bind(7, static_cast<int64_t>(c.duration_ms));
            test_case.bind(8, c.failing_call);
            test_case.exec();
            test_case.reset();
            for (std::size_t i = 0; i < c.failures.size(); ++i) {
                const auto& f = c.failures[i];
                failure.bind(1, run.id);
                failure.bind(2, p.index);
                failure.bind(3, c.order);
                failure.bind(4, static_cast<int>(i));
                failure.bind(5, f.file);
                failure.bind(6, f.line);
                bind_blob(failure, 7, f.text);
                failure.exec();
                failure.reset();
            }
        }
    }
}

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
            migrate();
            return;
        }
        db_ = open_for_reading(path_);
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
    SQLite::Transaction tx(*db_, SQLite::TransactionBehavior::IMMEDIATE);
    const int version = db_->execAndGet("PRAGMA user_version").getInt();
    constexpr int known = static_cast<int>(sizeof kMigrations / sizeof kMigrations[0]);
    static_assert(known == kSchemaVersion, "one migration per schema version");
    if (version > known) {
        throw SQLite::Exception("schema version " + std::to_string(version) + " is newer than this station's (" +
                                std::to_string(known) + ")");
    }
    for (int v = version; v < known; ++v) {
        db_->exec(kMigrations[v]);
        db_->exec("PRAGMA user_version=" + std::to_string(v + 1));
    }
    tx.commit();
}

bool Store::owner_at_work(const std::string& id, const std::string& boot, long long pid) {
    // A run of a station still at work (the panel beside the command line)
    // is not abandoned; with our own process id it is ours only if this
    // process started it (else the id was reused).
    if (active_here(id)) return true;
    return boot == boot_id() && !boot.empty() && pid != getpid() && process_alive(pid);
}

void Store::import_spool() {
    for (const auto& file : spool_files(path_)) {
        RunRecord spooled;
        try {
            spooled = read_spool(file);
        } catch (const std::runtime_error&) {
            continue;  // not ours to judge: left where it is
        }
        SQLite::Statement q(*db_,
                            "SELECT finished_at IS NULL, station_boot, station_pid, "
                            "(SELECT COUNT(*) FROM programs WHERE run_id = runs.id) FROM runs WHERE id = ?");
        q.bind(1, spooled.id);
        if (!q.executeStep()) continue;  // another station's records
        const bool open = q.getColumn(0).getInt() != 0;
        const bool has_programs = q.getColumn(3).getInt() > 0;
        if (open && owner_at_work(spooled.id, q.getColumn(1).getString(), q.getColumn(2).getInt64())) continue;
        q.reset();
        if (!open && (has_programs || spooled.programs.empty())) {
            remove_spool(file);  // recorded before the spool was removed
            continue;
        }
        SQLite::Transaction tx(*db_, SQLite::TransactionBehavior::IMMEDIATE);
        if (open) {
            // The operator was told ERROR (or nothing, when the station died
            // before its commit): the record says so, and what was found.
            SQLite::Statement update(*db_,
                                     "UPDATE runs SET finished_at = ?, outcome = 'ERROR', detail = ? "
                                     "WHERE id = ? AND finished_at IS NULL");
            update.bind(1, spooled.finished_at);
            update.bind(2, "recorded from the spool at the next start (the station could not write its finish); "
                           "its programs gave " +
                               std::string(spooled.outcome ? to_string(*spooled.outcome) : "no outcome") +
                               (spooled.detail.empty() ? "" : ": " + spooled.detail));
            update.bind(3, spooled.id);
            update.exec();
            enqueue(*db_, spooled.id, spooled.finished_at);
        }
        insert_programs(*db_, spooled);
        tx.commit();
        remove_spool(file);
        imported_.push_back(spooled.id);
    }
}

void Store::close_abandoned_runs() {
    std::vector<std::string> abandoned;
    {
        SQLite::Statement q(*db_, "SELECT id, station_boot, station_pid FROM runs WHERE finished_at IS NULL");
        while (q.executeStep()) {
            const std::string id = q.getColumn(0).getString();
            if (owner_at_work(id, q.getColumn(1).getString(), q.getColumn(2).getInt64())) continue;
            abandoned.push_back(id);
        }
    }
    if (abandoned.empty()) return;
    const std::string now = utc_now();
    SQLite::Transaction tx(*db_, SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement update(*db_,
                             "UPDATE runs SET finished_at = ?, outcome = 'ABORTED', detail = ? "
                             "WHERE id = ? AND finished_at IS NULL");
    for (const auto& id : abandoned) {
        update.bind(1, now);
        update.bind(2, "the station stopped before the run finished (killed or power lost); closed at " + now);
        update.bind(3, id);
        if (update.exec() == 1) {
            enqueue(*db_, id, now);
            recovered_.push_back(id);
        }
        update.reset();
    }
    tx.commit();
}

void Store::start_run(RunRecord& run) {
    guarded(path_, "cannot write the run's start", [&] {
        SQLite::Transaction tx(*db_, SQLite::TransactionBehavior::IMMEDIATE);
        SQLite::Statement attempt(*db_, "SELECT COALESCE(MAX(attempt), 0) + 1 FROM runs WHERE serial = ? AND plan = ?");
        attempt.bind(1, run.serial);
        attempt.bind(2, run.plan);
        attempt.executeStep();
        run.attempt = attempt.getColumn(0).getInt();
        SQLite::Statement insert(*db_,
                                 "INSERT INTO runs (id, station, serial, operator, plan, started_at, software_version, "
                                 "attempt, station_boot, station_pid) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        insert.bind(1, run.id);
        insert.bind(2, run.station);
        insert.bind(3, run.serial);
        insert.bind(4, run.operator_id);
        insert.bind(5, run.plan);
        insert.bind(6, run.started_at);
        insert.bind(7, run.software_version);
        insert.bind(8, run.attempt);
        insert.bind(9, boot_id());
        insert.bind(10, static_cast<int64_t>(getpid()));
        insert.exec();
        tx.commit();
    });
    set_active(run.id, true);
}

void Store::finish_run(const RunRecord& run, const std::vector<CaseList>& case_lists) {
    // Finished or not, no longer running here: a failed write is closed by
    // close_run_unrecorded or, failing that, at the next opening.
    struct Inactive {
        const std::string& id;
        ~Inactive() { set_active(id, false); }
    } inactive{run.id};
    guarded(path_, "cannot write the run's result", [&] {
        if (!run.outcome) throw SQLite::Exception("a run without an outcome cannot be finished");
        SQLite::Transaction tx(*db_, SQLite::TransactionBehavior::IMMEDIATE);
        SQLite::Statement update(*db_,
                                 "UPDATE runs SET finished_at = ?, outcome = ?, detail = ? "
                                 "WHERE id = ? AND finished_at IS NULL");
        update.bind(1, run.finished_at);
        update.bind(2, to_string(*run.outcome));
        update.bind(3, run.detail);
        update.bind(4, run.id);
        if (update.exec() != 1) throw SQLite::Exception("run " + run.id + " is not open (closed as abandoned?)");

        insert_programs(*db_, run);
        enqueue(*db_, run.id, run.finished_at);
        write_case_lists(*db_, case_lists);
        tx.commit();
    });
}

void Store::close_run_unrecorded(const std::string& id, const std::string& detail) {
    guarded(path_, "cannot close the run", [&] {
        const std::string now = utc_now();
        SQLite::Transaction tx(*db_, SQLite::TransactionBehavior::IMMEDIATE);
        SQLite::Statement update(*db_,
                                 "UPDATE runs SET finished_at = ?, outcome = 'ERROR', detail = ? "
                                 "WHERE id = ? AND finished_at IS NULL");
        update.bind(1, now);
        update.bind(2, detail);
        update.bind(3, id);
        if (update.exec() == 1) enqueue(*db_, id, now);
        tx.commit();
    });
}

std::optional<std::vector<std::string>> Store::kept_case_list(const std::string& sha256, const std::string& listing) {
    return guarded(path_, "cannot read the kept case lists", [&]() -> std::optional<std::vector<std::string>> {
        SQLite::Statement q(*db_, "SELECT cases FROM case_lists WHERE sha256 = ? AND listing = ?");
        q.bind(1, sha256);
        q.bind(2, listing);
        if (!q.executeStep()) return std::nullopt;
        return case_list_from_json(q.getColumn(0).getString());
    });
}

std::string Store::integrity_check() {
    return guarded(path_, "cannot check the records", [&] {
        std::string result;
        SQLite::Statement q(*db_, "PRAGMA integrity_check");
        while (q.executeStep()) result += (result.empty() ? "" : "\n") + q.getColumn(0).getString();
        return result;
    });
}

void Store::query_runs(const RunFilter& filter, bool full, const std::function<bool(RunRecord&&)>& each) {
    guarded(path_, "cannot read the records", [&] {
        std::string sql =
            std::string("SELECT ") + kRunColumns + " FROM runs WHERE 1 = 1";
        if (!filter.serial.empty()) sql += " AND serial = :serial";
        if (!filter.since.empty()) sql += " AND started_at >= :since";
        if (!filter.run_id.empty()) sql += " AND id = :id";
        sql += " ORDER BY started_at, rowid";
        SQLite::Statement q(*db_, sql);
        if (!filter.serial.empty()) q.bind(":serial", filter.serial);
        if (!filter.since.empty()) q.bind(":since", filter.since);
        if (!filter.run_id.empty()) q.bind(":id", filter.run_id);
        while (q.executeStep()) {
            RunRecord run = run_from_row(q);
            if (full) load_programs(run);
            if (!each(std::move(run))) break;
        }
    });
}

std::vector<RunRecord> Store::query_runs(const RunFilter& filter, bool full) {
    std::vector<RunRecord> runs;
    query_runs(filter, full, [&](RunRecord&& run) {
        runs.push_back(std::move(run));
        return true;
    });
    return runs;
}

void Store::load_programs(RunRecord& run) {
    SQLite::Statement programs(*db_,
                               "SELECT idx, path, sha256, exit_status, signal, outcome, detail, duration_ms, console, "
                               "result_json, trace, listed_cases, " +
                                   std::string(version_ >= 4 ? "warnings" : "''") +
                                   " FROM programs WHERE run_id = ? ORDER BY idx");
    programs.bind(1, run.id);
    while (programs.executeStep()) {
        ProgramRecord p;
        p.index = programs.getColumn(0).getInt();
        p.path = programs.getColumn(1).getString();
        p.sha256 = programs.getColumn(2).getString();
        if (!programs.getColumn(3).isNull()) p.exit_status = programs.getColumn(3).getInt();
        if (!programs.getColumn(4).isNull()) p.signal = programs.getColumn(4).getInt();
        p.outcome = outcome_from_string(programs.getColumn(5).getString()).value_or(Outcome::Error);
        p.detail = programs.getColumn(6).getString();
        p.duration_ms = programs.getColumn(7).getInt64();
        p.console = blob(programs.getColumn(8));
        p.result_json = blob(programs.getColumn(9));
        p.trace = blob(programs.getColumn(10));
        p.listed_cases = programs.getColumn(11).getInt();
        p.warnings = programs.getColumn(12).getString();
        run.programs.push_back(std::move(p));
    }
    SQLite::Statement cases(*db_,
                            "SELECT program_idx, idx, suite, name, outcome, duration_ms, failing_call FROM cases "
                            "WHERE run_id = ? ORDER BY program_idx, idx");
    cases.bind(1, run.id);
    while (cases.executeStep()) {
        CaseRecord c;
        const int program = cases.getColumn(0).getInt();
        c.order = cases.getColumn(1).getInt();
        c.suite = cases.getColumn(2).getString();
        c.name = cases.getColumn(3).getString();
        c.outcome = cases.getColumn(4).getString();
        c.duration_ms = cases.getColumn(5).getInt64();
        c.failing_call = cases.getColumn(6).getString();
        // Indexes are unique within a run: the case goes to one program.
        for (auto& p : run.programs) {
            if (p.index == program) {
                p.cases.push_back(std::move(c));
                break;
            }
        }
    }
    SQLite::Statement failures(*db_,
                               "SELECT program_idx, case_idx, file, line, text FROM failures WHERE run_id = ? "
                               "ORDER BY program_idx, case_idx, idx");
    failures.bind(1, run.id);
    while (failures.executeStep()) {
        const int program = failures.getColumn(0).getInt();
        const int case_idx = failures.getColumn(1).getInt();
        FailureRecord f;
        f.file = failures.getColumn(2).getString();
        f.line = failures.getColumn(3).getInt();
        f.text = blob(failures.getColumn(4));
        for (auto& p : run.programs) {
            if (p.index != program) continue;
            for (auto& c : p.cases) {
                if (c.order == case_idx) c.failures.push_back(f);
            }
        }
    }
}

std::vector<RunRecord> Store::history(const std::string& serial) {
    RunFilter filter;
    filter.serial = serial;
    return query_runs(filter, false);
}

std::optional<RunRecord> Store::load_run(const std::string& id) {
    RunFilter filter;
    filter.run_id = id;
    auto runs = query_runs(filter, true);
    if (runs.empty()) return std::nullopt;
    return std::move(runs.front());
}

std::vector<RunRecord> Store::select_runs(const RunFilter& filter) { return query_runs(filter, true); }

void Store::each_run(const RunFilter& filter, const std::function<bool(RunRecord&&)>& each) {
    query_runs(filter, true, each);
}

std::optional<RunRecord> Store::last_finished() {
    return guarded(path_, "cannot read the records", [&]() -> std::optional<RunRecord> {
        SQLite::Statement q(*db_, std::string("SELECT ") + kRunColumns +
                                      " FROM runs WHERE finished_at IS NOT NULL ORDER BY started_at DESC, rowid DESC "
                                      "LIMIT 1");
        if (!q.executeStep()) return std::nullopt;
        return run_from_row(q);
    });
}

}  // namespace station
