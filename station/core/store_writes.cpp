// Writing runs: their start, their finish (programs, cases, failures, the
// outbox entry and the kept case lists at once) and their close.
#include <SQLiteCpp/SQLiteCpp.h>
#include <SQLiteCpp/VariadicBind.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <variant>
#include <nlohmann/json.hpp>

#include "station/record_fields.h"
#include "station/store.h"
#include "station/util.h"
#include "store_figures.h"
#include "store_guard.h"
#include "store_internal.h"
#include "store_kept.h"

namespace station {
using store_detail::Kept;

namespace {

// Kept case lists beyond this many (the latest kept) are dropped: binaries
// of past releases are not run again.
constexpr int kKeptCaseLists = 256;

// Keeps and drops case lists; the latest kKeptCaseLists stay. A list whose
// names are not UTF-8 is not kept: they would read back changed.
void write_case_lists(SQLite::Database& db, const std::vector<CaseList>& lists) {
    if (lists.empty()) return;
    // REPLACE deletes the old row and inserts a new one, so a list stored again gets the highest
    // rowid and counts as the latest when the prune below orders by rowid.
    Kept keep(db, "INSERT OR REPLACE INTO case_lists (sha256, listing, cases, listed_at) VALUES (?, ?, ?, ?)");
    Kept drop(db, "DELETE FROM case_lists WHERE sha256 = ? AND listing = ?");
    for (const auto& list : lists) {
        std::string text;
        try {
            // dump() throws on a string that is not valid UTF-8. Skipping the list here leaves a
            // row already stored under the same key as it was.
            text = nlohmann::json(list.cases).dump();
        } catch (const nlohmann::json::exception&) {
            continue;
        }
        // An empty list removes the row stored for that binary and listing. The DELETE has two
        // parameters, so the third and fourth are bound for the INSERT alone.
        Kept& s = list.cases.empty() ? drop : keep;
        s.bind(1, list.sha256);
        s.bind(2, list.listing);
        if (!list.cases.empty()) {
            s.bind(3, text);
            s.bind(4, utc_now());
        }
        s.exec();
        // SQLite refuses to bind to a statement that has been stepped and not reset, and the next
        // list may use the same one.
        s.reset();
    }
    // With 257 rows stored, the subquery yields the 256 highest rowids and the one lowest row
    // goes.
    Kept prune(db,
               "DELETE FROM case_lists WHERE rowid NOT IN "
               "(SELECT rowid FROM case_lists ORDER BY rowid DESC LIMIT ?)");
    prune.bind(1, kKeptCaseLists);
    prune.exec();
}

void bind_blob(SQLite::Statement& s, int index, const std::string& bytes) {
    // Binding by pointer and length keeps embedded zero bytes. An empty string gives a blob of
    // length zero, not NULL, which the NOT NULL columns need.
    s.bind(index, bytes.data(), static_cast<int>(bytes.size()));
}

}  // namespace

namespace store_detail {

// Queues a run that has just been finished or closed, in the transaction
// that did it.
void enqueue(SQLite::Database& db, const std::string& id, const std::string& finished_at) {
    // A run that is already queued keeps its row, with its queued_at and its count of attempts.
    Kept insert(db, "INSERT OR IGNORE INTO outbox (run_id, queued_at) VALUES (?, ?)");
    SQLite::bind(insert, id, finished_at);
    insert.exec();
}

namespace {

// "INSERT INTO table (keys..., the fields' columns) VALUES (?, ...)".
template <typename R, std::size_t N>
std::string insert_sql(const char* table, const std::string& keys, const std::array<Field<R>, N>& fields) {
    std::string sql = std::string("INSERT INTO ") + table + " (" + keys + ", " + column_list(fields) + ") VALUES (";
    // The keys are counted by their commas: "run_id, program_idx" has one, so two placeholders
    // precede the N for the fields.
    const std::size_t count = N + static_cast<std::size_t>(std::count(keys.begin(), keys.end(), ',')) + 1;
    for (std::size_t i = 0; i < count; ++i) sql += i ? ", ?" : "?";
    return sql + ")";
}

// The record's fields bound from parameter `first` on.
template <typename R, std::size_t N>
void bind_fields(SQLite::Statement& s, int first, const R& record, const std::array<Field<R>, N>& fields) {
    // Parameters follow the order of the array, the same one insert_sql was given for its columns,
    // so `first` must be the number of keys plus one.
    int index = first;
    for (const auto& field : fields) {
        std::visit(
            [&](auto member) {
                const auto& value = record.*member;
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    if (field.text == TextKind::Bytes) {
                        bind_blob(s, index, value);
                    } else if (field.text == TextKind::EmptyIsNull && value.empty()) {
                        // bind() with an index alone binds NULL.
                        s.bind(index);
                    } else {
                        s.bind(index, value);
                    }
                } else if constexpr (std::is_same_v<T, int>) {
                    s.bind(index, value);
                } else if constexpr (std::is_same_v<T, long long>) {
                    // Where int64_t is long, as on 64-bit Linux, a long long would fit several
                    // overloads of bind() equally well.
                    s.bind(index, static_cast<int64_t>(value));
                } else if constexpr (std::is_same_v<T, std::optional<int>>) {
                    if (value) s.bind(index, *value); else s.bind(index);
                } else if constexpr (std::is_same_v<T, bool>) {
                    s.bind(index, value ? 1 : 0);
                } else if constexpr (std::is_same_v<T, Outcome>) {
                    s.bind(index, to_string(value));
                } else {
                    // A field of a type not handled above stops the build here.
                    static_assert(std::is_same_v<T, std::optional<Outcome>>);
                    if (value) s.bind(index, to_string(*value)); else s.bind(index);
                }
            },
            field.member);
        ++index;
    }
}

}  // namespace

// The programs of a finished run, with their cases and failures.
void insert_programs(SQLite::Database& db, const RunRecord& run) {
    // Rows go in from parent to child, since the foreign keys are checked as each statement ends:
    // a program before its cases, a case before its failures. The caller holds the transaction, so
    // a failure part way leaves none of them.
    Kept program(db, insert_sql("programs", "run_id", kProgramFields));
    Kept test_case(db, insert_sql("cases", "run_id, program_idx", kCaseFields));
    Kept failure(db, insert_sql("failures", "run_id, program_idx, case_idx, idx", kFailureFields));
    for (const auto& p : run.programs) {
        program.bind(1, run.id);
        bind_fields(program, 2, p, kProgramFields);
        program.exec();
        program.reset();
        for (const auto& c : p.cases) {
            SQLite::bind(test_case, run.id, p.index);
            bind_fields(test_case, 3, c, kCaseFields);
            test_case.exec();
            test_case.reset();
            for (std::size_t i = 0; i < c.failures.size(); ++i) {
                // Failures are numbered by their position in the case, from 0. With the case's
                // order they make four keys, so the fields start at parameter 5.
                SQLite::bind(failure, run.id, p.index, c.order, static_cast<int>(i));
                bind_fields(failure, 5, c.failures[i], kFailureFields);
                failure.exec();
                failure.reset();
            }
        }
    }
}

}  // namespace store_detail

using store_detail::count_run;
using store_detail::enqueue;
using store_detail::insert_programs;
using store_detail::set_active;

// Records the run as open, with finished_at and outcome left NULL, and writes the attempt number
// back into the caller's record.
void Store::start_run(RunRecord& run) {
    guarded(path_, "cannot write the run's start", [&] {
        // The write lock is taken before the highest attempt is read. Otherwise two processes
        // could read the same number, and UNIQUE (serial, plan, attempt) would turn one away.
        SQLite::Transaction tx(*db_, SQLite::TransactionBehavior::IMMEDIATE);
        // A unit with attempts 1 and 2 under this plan gets 3; one with none gets 0 + 1 = 1.
        Kept attempt(*db_, "SELECT COALESCE(MAX(attempt), 0) + 1 FROM runs WHERE serial = ? AND plan = ?");
        SQLite::bind(attempt, run.serial, run.plan);
        attempt.executeStep();
        run.attempt = attempt.getColumn(0).getInt();
        Kept insert(*db_,
                    "INSERT INTO runs (id, station, serial, operator, plan, started_at, software_version, "
                    "attempt, station_boot, station_pid) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        SQLite::bind(insert, run.id, run.station, run.serial, run.operator_id, run.plan, run.started_at,
                     run.software_version, run.attempt, boot_id(), static_cast<int64_t>(getpid()));
        insert.exec();
        // The mark refers to the run's row, so it follows the insert, and sharing its transaction
        // means no other connection sees the run without it. The verdict stays NULL.
        if (run.limit_sample) {
            Kept mark(*db_, "INSERT INTO limit_sample_runs (run_id, plan, serial) VALUES (?, ?, ?)");
            SQLite::bind(mark, run.id, run.plan, run.serial);
            mark.exec();
        }
        tx.commit();
    });
    set_active(run.id, true);
}

void Store::finish_run(const RunRecord& run, const std::vector<CaseList>& case_lists) {
    // Finished or not, no longer running here: a failed write is closed by
    // close_run_unrecorded or, failing that, at the next opening.
    struct Inactive {
        const std::string& id;
        // Runs on return and on a throw alike, after the transaction inside guarded() has been
        // committed or rolled back.
        ~Inactive() { set_active(id, false); }
    } inactive{run.id};
    guarded(path_, "cannot write the run's result", [&] {
        // Checked before the outcome is dereferenced below; the table also refuses a finished_at
        // without an outcome.
        if (!run.outcome) throw SQLite::Exception("a run without an outcome cannot be finished");
        SQLite::Transaction tx(*db_, SQLite::TransactionBehavior::IMMEDIATE);
        Kept update(*db_,
                    "UPDATE runs SET finished_at = ?, outcome = ?, detail = ? "
                    "WHERE id = ? AND finished_at IS NULL");
        SQLite::bind(update, run.finished_at, to_string(*run.outcome), run.detail, run.id);
        // count_run gets just the id and a sign, so it has to work from the stored rows: -1 while
        // they still show the run open, +1 once its outcome and programs are in. Moving either
        // call would make the two disagree with the rows.
        count_run(*db_, run.id, -1);
        // No row changes if the run is unknown or already finished. The throw then rolls back the
        // -1 as well. Rows written by the cfx_run_finished trigger are not part of this count.
        if (update.exec() != 1) throw SQLite::Exception("run " + run.id + " is not open (closed as abandoned?)");

        insert_programs(*db_, run);
        count_run(*db_, run.id, +1);
        enqueue(*db_, run.id, run.finished_at);
        // Committed with the result, so a failure here undoes the whole finish, the outbox entry
        // and any CFX messages included.
        write_case_lists(*db_, case_lists);
        tx.commit();
    });
}

// Closes a run as ERROR with the given detail and no programs. Unlike finish_run, it accepts a run
// that is already closed: the update changes nothing, the run is not queued again, and the two
// counts cancel out.
void Store::close_run_unrecorded(const std::string& id, const std::string& detail) {
    guarded(path_, "cannot close the run", [&] {
        // Read once, so that finished_at and the outbox's queued_at are the same.
        const std::string now = utc_now();
        SQLite::Transaction tx(*db_, SQLite::TransactionBehavior::IMMEDIATE);
        SQLite::Statement update(*db_,
                                 "UPDATE runs SET finished_at = ?, outcome = 'ERROR', detail = ? "
                                 "WHERE id = ? AND finished_at IS NULL");
        SQLite::bind(update, now, detail, id);
        count_run(*db_, id, -1);
        if (update.exec() == 1) enqueue(*db_, id, now);
        count_run(*db_, id, +1);
        tx.commit();
    });
}

}  // namespace station
