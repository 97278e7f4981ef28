// Recovering runs at opening: results left in the spool are recorded, and
// runs that no station is at work on any more are closed as ABORTED.
#include <SQLiteCpp/SQLiteCpp.h>
#include <SQLiteCpp/VariadicBind.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <set>

#include "station/run_lock.h"
#include "station/spool.h"
#include "station/store.h"
#include "station/util.h"
#include "store_figures.h"
#include "store_internal.h"

namespace station {
namespace {

// Runs this process has started and not yet finished: a second Store in
// the same process (the panel reading while it runs) must not take them
// for abandoned ones.
std::mutex g_active_mutex;
std::set<std::string> g_active_runs;

}  // namespace

namespace store_detail {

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

}  // namespace store_detail

using store_detail::active_here;
using store_detail::count_run;
using store_detail::enqueue;
using store_detail::insert_programs;

bool Store::owner_at_work(const std::string& id, const std::string& boot, long long pid) {
    // A run of a station still at work (the panel beside the command line)
    // is not abandoned; with our own process id it is ours only if this
    // process started it (else the id was reused).
    if (active_here(id)) return true;
    return boot == boot_id() && !boot.empty() && pid != getpid() && process_alive(pid);
}

// Reservations of runs that are over (killed, or their station lost power)
// give their room back; a zero-filled one never reads as a run. One of a run not yet recorded may be a run's that
// is just starting: left while any run holds the records.
void Store::remove_stale_reservations() {
    const auto reservations = spool_reservations(path_);
    if (reservations.empty()) return;
    const bool run_going = run_in_progress(path_).has_value();
    SQLite::Statement q(*db_, "SELECT finished_at IS NULL, station_boot, station_pid FROM runs WHERE id = ?");
    for (const auto& [file, id] : reservations) {
        q.bind(1, id);
        const bool known = q.executeStep();
        const bool at_work =
            known ? q.getColumn(0).getInt() != 0 &&
                        owner_at_work(id, q.getColumn(1).getString(), q.getColumn(2).getInt64())
                  : run_going;
        q.reset();
        if (at_work) continue;
        try {
            // Written whole, its station killed before it could name it:
            // named now, and recorded as any other.
            read_spool(file);
            if (rename(file.c_str(), file.substr(0, file.rfind('.')).c_str()) == 0) continue;
        } catch (const std::runtime_error&) {
        }
        release_spool(file);
    }
}

void Store::import_spool() {
    // Nearly always none: one look at the folder rather than one per kind.
    if (!any_spool_files(path_)) return;
    remove_stale_reservations();
    for (const auto& file : spool_files(path_)) {
        RunRecord spooled;
        try {
            spooled = read_spool(file);
        } catch (const std::runtime_error&) {
            // Truncated or not a run: no start takes it for one again, and
            // every start names it (unreadable()).
            const std::string aside = set_aside_spool(file);
            if (aside == file) unreadable_.push_back(file);
            continue;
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
        count_run(*db_, spooled.id, -1);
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
        count_run(*db_, spooled.id, +1);
        tx.commit();
        remove_spool(file);
        imported_.push_back(spooled.id);
    }
    for (auto& file : unreadable_spool_files(path_)) unreadable_.push_back(std::move(file));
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
        SQLite::bind(update, now, "the station stopped before the run finished (killed or power lost); closed at " + now,
                     id);
        count_run(*db_, id, -1);
        if (update.exec() == 1) {
            enqueue(*db_, id, now);
            recovered_.push_back(id);
        }
        count_run(*db_, id, +1);
        update.reset();
    }
    tx.commit();
}

}  // namespace station
