// Units sent to repair: their failed attempts since their last repair, and
// the repairs recorded. Attempts, not clock times, say what came after a
// repair: a station's clock may be set back.
#include <SQLiteCpp/SQLiteCpp.h>

#include "station/store.h"
#include "station/util.h"
#include "store_guard.h"

namespace station {

int Store::failed_since_release(const std::string& serial, const std::string& plan) {
    if (version_ < kReleasesVersion) return 0;
    return guarded(path_, "cannot read the unit's attempts", [&] {
        SQLite::Statement q(*db_, R"sql(
            SELECT COUNT(*) FROM runs
            WHERE serial = ?1 AND plan = ?2 AND outcome IN ('FAIL', 'TIMEOUT')
              AND attempt > COALESCE((SELECT MAX(after_attempt) FROM releases WHERE serial = ?1 AND plan = ?2), 0))sql");
        q.bind(1, serial);
        q.bind(2, plan);
        q.executeStep();
        return q.getColumn(0).getInt();
    });
}

std::vector<ReleaseRecord> Store::release(const std::string& serial, const std::string& by,
                                          const std::string& reason) {
    return guarded(path_, "cannot record the repair", [&] {
        SQLite::Transaction tx(*db_);
        SQLite::Statement plans(*db_, "SELECT plan, MAX(attempt) FROM runs WHERE serial = ? GROUP BY plan ORDER BY plan");
        plans.bind(1, serial);
        std::vector<ReleaseRecord> released;
        const std::string now = utc_now();
        while (plans.executeStep()) {
            released.push_back(
                ReleaseRecord{serial, plans.getColumn(0).getString(), plans.getColumn(1).getInt(), now, by, reason});
        }
        SQLite::Statement insert(*db_,
                                 "INSERT INTO releases (serial, plan, after_attempt, released_at, released_by, reason) "
                                 "VALUES (?, ?, ?, ?, ?, ?)");
        for (const auto& r : released) {
            insert.bind(1, r.serial);
            insert.bind(2, r.plan);
            insert.bind(3, r.after_attempt);
            insert.bind(4, r.released_at);
            insert.bind(5, r.released_by);
            insert.bind(6, r.reason);
            insert.exec();
            insert.reset();
        }
        SQLite::Statement cleared(*db_, "DELETE FROM repair_holds WHERE serial = ?");
        cleared.bind(1, serial);
        cleared.exec();
        tx.commit();
        return released;
    });
}

std::vector<ReleaseRecord> Store::releases(const std::string& serial) {
    if (version_ < kReleasesVersion) return {};
    return guarded(path_, "cannot read the unit's repairs", [&] {
        SQLite::Statement q(*db_,
                            "SELECT plan, after_attempt, released_at, released_by, reason FROM releases "
                            "WHERE serial = ? ORDER BY rowid");
        q.bind(1, serial);
        std::vector<ReleaseRecord> out;
        while (q.executeStep()) {
            out.push_back(ReleaseRecord{serial, q.getColumn(0).getString(), q.getColumn(1).getInt(),
                                        q.getColumn(2).getString(), q.getColumn(3).getString(),
                                        q.getColumn(4).getString()});
        }
        return out;
    });
}

void Store::hold_for_repair(const RepairHold& hold) {
    guarded(path_, "cannot record the unit sent to repair", [&] {
        SQLite::Statement q(*db_, "INSERT OR REPLACE INTO repair_holds (serial, plan, failed, since) VALUES (?, ?, ?, ?)");
        q.bind(1, hold.serial);
        q.bind(2, hold.plan);
        q.bind(3, hold.failed);
        q.bind(4, hold.since);
        q.exec();
    });
}

std::vector<RepairHold> Store::repair_holds() {
    if (version_ < kReleasesVersion) return {};
    return guarded(path_, "cannot read the units sent to repair", [&] {
        SQLite::Statement q(*db_, "SELECT serial, plan, failed, since FROM repair_holds ORDER BY since, serial, plan");
        std::vector<RepairHold> out;
        while (q.executeStep()) {
            out.push_back(RepairHold{q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getInt(),
                                     q.getColumn(3).getString()});
        }
        return out;
    });
}

}  // namespace station
