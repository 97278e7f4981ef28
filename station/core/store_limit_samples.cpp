// Limit samples' runs, the plans they blocked and the unblocks. An unblock
// counts by the runs' order (rowid), not by clock times: only runs started
// after it verify the station again.
#include <SQLiteCpp/SQLiteCpp.h>
#include <SQLiteCpp/VariadicBind.h>

#include "station/store.h"
#include "station/util.h"
#include "store_guard.h"

namespace station {

const char* to_string(SampleVerdict verdict) {
    switch (verdict) {
        case SampleVerdict::AsExpected: return "AS_EXPECTED";
        case SampleVerdict::NotCaught: return "NOT_CAUGHT";
        case SampleVerdict::NotCounted: return "NOT_COUNTED";
    }
    return "NOT_COUNTED";
}

void Store::judge_limit_sample(const RunRecord& run, SampleVerdict verdict, const std::string& why) {
    guarded(path_, "cannot record the limit sample's verdict", [&] {
        SQLite::Transaction tx(*db_, SQLite::TransactionBehavior::IMMEDIATE);
        SQLite::Statement judged(*db_, "UPDATE limit_sample_runs SET verdict = ?, why = ? WHERE run_id = ?");
        SQLite::bind(judged, to_string(verdict), why, run.id);
        if (judged.exec() != 1) throw SQLite::Exception("run " + run.id + " is not marked as a limit sample's");
        if (verdict == SampleVerdict::NotCaught) {
            // The first block stays: it says when the station lost the fault.
            SQLite::Statement block(*db_, "INSERT OR IGNORE INTO verification_blocks (plan, serial, run_id, since, why) "
                                          "VALUES (?, ?, ?, ?, ?)");
            SQLite::bind(block, run.plan, run.serial, run.id, run.finished_at.empty() ? utc_now() : run.finished_at,
                         why);
            block.exec();
        }
        tx.commit();
    });
}

std::vector<std::string> Store::unjudged_limit_sample_runs() {
    if (version_ < kLimitSamplesVersion) return {};
    return guarded(path_, "cannot read the limit samples' runs", [&] {
        SQLite::Statement q(*db_, "SELECT s.run_id FROM limit_sample_runs s JOIN runs r ON r.id = s.run_id "
                                  "WHERE s.verdict IS NULL AND r.outcome IS NOT NULL ORDER BY r.rowid");
        std::vector<std::string> out;
        while (q.executeStep()) out.push_back(q.getColumn(0).getString());
        return out;
    });
}

std::vector<std::string> Store::verified_samples(const std::string& plan, const std::string& since) {
    if (version_ < kLimitSamplesVersion) return {};
    return guarded(path_, "cannot read the limit samples' runs", [&] {
        SQLite::Statement q(*db_, R"sql(
            SELECT DISTINCT s.serial FROM limit_sample_runs s JOIN runs r ON r.id = s.run_id
            WHERE s.plan = ?1 AND s.verdict = 'AS_EXPECTED' AND r.started_at >= ?2
              AND r.rowid > COALESCE((SELECT MAX(after_run) FROM unblocks WHERE plan = ?1), 0)
            ORDER BY s.serial)sql");
        SQLite::bind(q, plan, since);
        std::vector<std::string> out;
        while (q.executeStep()) out.push_back(q.getColumn(0).getString());
        return out;
    });
}

namespace {
VerificationBlock block_row(SQLite::Statement& q) {
    return VerificationBlock{q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                             q.getColumn(3).getString(), q.getColumn(4).getString()};
}
}  // namespace

std::vector<VerificationBlock> Store::verification_blocks() {
    if (version_ < kLimitSamplesVersion) return {};
    return guarded(path_, "cannot read the blocked plans", [&] {
        SQLite::Statement q(*db_, "SELECT plan, serial, run_id, since, why FROM verification_blocks ORDER BY since, plan");
        std::vector<VerificationBlock> out;
        while (q.executeStep()) out.push_back(block_row(q));
        return out;
    });
}

std::optional<VerificationBlock> Store::verification_block(const std::string& plan) {
    if (version_ < kLimitSamplesVersion) return std::nullopt;
    return guarded(path_, "cannot read the blocked plans", [&]() -> std::optional<VerificationBlock> {
        SQLite::Statement q(*db_, "SELECT plan, serial, run_id, since, why FROM verification_blocks WHERE plan = ?");
        q.bind(1, plan);
        if (!q.executeStep()) return std::nullopt;
        return block_row(q);
    });
}

std::optional<UnblockRecord> Store::unblock(const std::string& plan, const std::string& by, const std::string& reason) {
    return guarded(path_, "cannot record the unblock", [&]() -> std::optional<UnblockRecord> {
        SQLite::Transaction tx(*db_, SQLite::TransactionBehavior::IMMEDIATE);
        SQLite::Statement q(*db_, "SELECT plan, serial, run_id, since, why FROM verification_blocks WHERE plan = ?");
        q.bind(1, plan);
        if (!q.executeStep()) return std::nullopt;
        const VerificationBlock block = block_row(q);
        const UnblockRecord done{plan, utc_now(), by, reason, block.serial, block.why};
        SQLite::Statement insert(*db_, R"sql(
            INSERT INTO unblocks (plan, after_run, unblocked_at, unblocked_by, reason, serial, why)
            VALUES (?1, (SELECT COALESCE(MAX(rowid), 0) FROM runs), ?2, ?3, ?4, ?5, ?6))sql");
        SQLite::bind(insert, plan, done.unblocked_at, by, reason, block.serial, block.why);
        insert.exec();
        SQLite::Statement cleared(*db_, "DELETE FROM verification_blocks WHERE plan = ?");
        cleared.bind(1, plan);
        cleared.exec();
        tx.commit();
        return done;
    });
}

std::map<std::string, std::string> Store::limit_sample_runs(const std::vector<std::string>& run_ids) {
    std::map<std::string, std::string> out;
    if (version_ < kLimitSamplesVersion || run_ids.empty()) return out;
    return guarded(path_, "cannot read the limit samples' runs", [&] {
        SQLite::Statement q(*db_, "SELECT COALESCE(verdict, '') FROM limit_sample_runs WHERE run_id = ?");
        for (const auto& id : run_ids) {
            q.bind(1, id);
            if (q.executeStep()) out[id] = q.getColumn(0).getString();
            q.reset();
        }
        return out;
    });
}

}  // namespace station
