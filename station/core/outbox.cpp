// The Store's outbox: what waits for the central records, and how reaching
// them went.
#include <SQLiteCpp/SQLiteCpp.h>

#include "station/store.h"
#include "station/util.h"
#include "store_guard.h"

namespace station {

std::vector<OutboxEntry> Store::outbox(std::size_t limit, const std::string& due_by) {
    return guarded(path_, "cannot read the outbox", [&] {
        SQLite::Statement q(*db_,
                            "SELECT run_id, queued_at, attempts, last_attempt, last_error, next_try FROM outbox "
                            "WHERE ?1 = '' OR next_try <= ?1 ORDER BY queued_at, run_id LIMIT ?2");
        q.bind(1, due_by);
        q.bind(2, static_cast<int64_t>(limit));
        std::vector<OutboxEntry> entries;
        while (q.executeStep()) {
            OutboxEntry e;
            e.run_id = q.getColumn(0).getString();
            e.queued_at = q.getColumn(1).getString();
            e.attempts = q.getColumn(2).getInt();
            e.last_attempt = q.getColumn(3).getString();
            e.last_error = q.getColumn(4).getString();
            e.next_try = q.getColumn(5).getString();
            entries.push_back(std::move(e));
        }
        return entries;
    });
}

void Store::outbox_sent(const std::string& run_id) {
    guarded(path_, "cannot write the outbox", [&] {
        SQLite::Statement remove(*db_, "DELETE FROM outbox WHERE run_id = ?");
        remove.bind(1, run_id);
        remove.exec();
    });
}

void Store::outbox_failed(const std::string& run_id, const std::string& error, const std::string& next_try) {
    guarded(path_, "cannot write the outbox", [&] {
        SQLite::Statement update(*db_,
                                 "UPDATE outbox SET attempts = attempts + 1, last_attempt = ?, last_error = ?, "
                                 "next_try = ? WHERE run_id = ?");
        update.bind(1, utc_now());
        update.bind(2, error);
        update.bind(3, next_try);
        update.bind(4, run_id);
        update.exec();
    });
}

OutboxSummary Store::outbox_summary() {
    return guarded(path_, "cannot read the outbox", [&] {
        OutboxSummary summary;
        summary.waiting = db_->execAndGet("SELECT count(*) FROM outbox").getInt64();
        SQLite::Statement oldest(*db_, "SELECT run_id, queued_at FROM outbox ORDER BY queued_at, run_id LIMIT 1");
        if (oldest.executeStep()) {
            summary.oldest_run = oldest.getColumn(0).getString();
            summary.oldest_queued_at = oldest.getColumn(1).getString();
        }
        return summary;
    });
}

void Store::note_central_attempt(const std::string& error, const std::string& next_try) {
    guarded(path_, "cannot write the outbox", [&] {
        const std::string now = utc_now();
        SQLite::Statement update(*db_, error.empty()
                                           ? "UPDATE central_link SET failures = 0, last_attempt = ?1, last_error = '', "
                                             "next_try = ?3, last_success = ?1"
                                           : "UPDATE central_link SET failures = failures + 1, last_attempt = ?1, "
                                             "last_error = ?2, next_try = ?3");
        update.bind(1, now);
        if (!error.empty()) update.bind(2, error);
        update.bind(3, next_try);
        update.exec();
    });
}

CentralLink Store::central_link() {
    return guarded(path_, "cannot read the outbox", [&] {
        CentralLink link;
        SQLite::Statement q(*db_,
                            "SELECT failures, last_attempt, last_error, next_try, last_success FROM central_link");
        if (q.executeStep()) {
            link.failures = q.getColumn(0).getInt();
            link.last_attempt = q.getColumn(1).getString();
            link.last_error = q.getColumn(2).getString();
            link.next_try = q.getColumn(3).getString();
            link.last_success = q.getColumn(4).getString();
        }
        return link;
    });
}

}  // namespace station
