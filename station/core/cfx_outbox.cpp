// The Store's CFX outbox: the messages owed to the plant's broker and how
// sending them went. Runs queue theirs by trigger (store_schema.cpp).
#include <SQLiteCpp/SQLiteCpp.h>

#include "cfx_sql.h"
#include "station/store.h"
#include "station/util.h"
#include "store_guard.h"

namespace station {

void Store::cfx_enable(bool on) {
    guarded(path_, "cannot write the CFX settings", [&] {
        // Written only when it changes: a run start stays one transaction.
        if ((db_->execAndGet("SELECT enabled FROM cfx_link").getInt() != 0) == on) return;
        SQLite::Statement update(*db_, "UPDATE cfx_link SET enabled = ?");
        update.bind(1, on ? 1 : 0);
        update.exec();
    });
}

std::vector<CfxQueued> Store::cfx_outbox(std::size_t limit, long long after) {
    return guarded(path_, "cannot read the CFX outbox", [&] {
        SQLite::Statement q(*db_,
                            "SELECT seq, unique_id, message, COALESCE(run_id, ''), at, body FROM cfx_outbox "
                            "WHERE seq > ? ORDER BY seq LIMIT ?");
        q.bind(1, static_cast<int64_t>(after));
        q.bind(2, static_cast<int64_t>(limit));
        std::vector<CfxQueued> queued;
        while (q.executeStep()) {
            CfxQueued m;
            m.seq = q.getColumn(0).getInt64();
            m.unique_id = q.getColumn(1).getString();
            m.message = q.getColumn(2).getString();
            m.run_id = q.getColumn(3).getString();
            m.at = q.getColumn(4).getString();
            m.body = q.getColumn(5).getString();
            queued.push_back(std::move(m));
        }
        return queued;
    });
}

void Store::cfx_sent(const std::vector<CfxQueued>& accepted) {
    if (accepted.empty()) return;
    guarded(path_, "cannot write the CFX outbox", [&] {
        SQLite::Transaction tx(*db_, SQLite::TransactionBehavior::IMMEDIATE);
        SQLite::Statement remove(*db_, "DELETE FROM cfx_outbox WHERE seq = ?");
        for (const auto& m : accepted) {
            remove.bind(1, static_cast<int64_t>(m.seq));
            remove.exec();
            remove.reset();
        }
        const std::string now = utc_now();
        SQLite::Statement link(*db_, "UPDATE cfx_link SET last_accepted = ?, last_success = ?");
        link.bind(1, accepted.back().message + " " + accepted.back().unique_id + " at " + now);
        link.bind(2, now);
        link.exec();
        tx.commit();
    });
}

void Store::cfx_queue(const std::string& message, const std::string& body) {
    guarded(path_, "cannot write the CFX outbox", [&] {
        SQLite::Statement insert(*db_, "INSERT INTO cfx_outbox (unique_id, message, at, body) VALUES (" CFX_UUID
                                       ", ?, ?, ?)");
        insert.bind(1, message);
        insert.bind(2, utc_now());
        insert.bind(3, body);
        insert.exec();
    });
}

void Store::cfx_alarm(const std::string& description) {
    guarded(path_, "cannot write the CFX outbox", [&] {
        SQLite::Transaction tx(*db_, SQLite::TransactionBehavior::IMMEDIATE);
        const bool open = !db_->execAndGet("SELECT alarm_id FROM cfx_link").getString().empty();
        if (open == !description.empty()) return;  // no change: nothing written
        const std::string now = utc_now();
        if (!open) db_->exec("UPDATE cfx_link SET alarm_id = " CFX_UUID);
        SQLite::Statement insert(*db_,
                                 "INSERT INTO cfx_outbox (unique_id, message, at, body) SELECT " CFX_UUID
                                 ", ?1, ?2, json_object('FaultOccurrenceId', alarm_id, 'Fault', 'fixture', "
                                 "'Description', ?3) FROM cfx_link");
        insert.bind(1, open ? "CFX.ResourcePerformance.FaultCleared" : "CFX.ResourcePerformance.FaultOccurred");
        insert.bind(2, now);
        insert.bind(3, description);
        insert.exec();
        if (open) db_->exec("UPDATE cfx_link SET alarm_id = ''");
        tx.commit();
    });
}

void Store::cfx_note_attempt(const std::string& error) {
    guarded(path_, "cannot write the CFX outbox", [&] {
        SQLite::Statement update(*db_, error.empty()
                                           ? "UPDATE cfx_link SET failures = 0, last_attempt = ?1, last_error = ''"
                                           : "UPDATE cfx_link SET failures = failures + 1, last_attempt = ?1, "
                                             "last_error = ?2");
        update.bind(1, utc_now());
        if (!error.empty()) update.bind(2, error);
        update.exec();
    });
}

CfxLink Store::cfx_link() {
    return guarded(path_, "cannot read the CFX outbox", [&] {
        CfxLink link;
        SQLite::Statement q(*db_,
                            "SELECT enabled, state, fault_id, alarm_id, failures, last_attempt, last_error, "
                            "last_success, last_accepted, (SELECT count(*) FROM cfx_outbox), "
                            "(SELECT COALESCE(MIN(at), '') FROM cfx_outbox) FROM cfx_link");
        if (q.executeStep()) {
            link.enabled = q.getColumn(0).getInt() != 0;
            link.state = q.getColumn(1).getString();
            link.fault_id = q.getColumn(2).getString();
            link.alarm_id = q.getColumn(3).getString();
            link.failures = q.getColumn(4).getInt();
            link.last_attempt = q.getColumn(5).getString();
            link.last_error = q.getColumn(6).getString();
            link.last_success = q.getColumn(7).getString();
            link.last_accepted = q.getColumn(8).getString();
            link.waiting = q.getColumn(9).getInt64();
            link.oldest_at = q.getColumn(10).getString();
        }
        return link;
    });
}

}  // namespace station
