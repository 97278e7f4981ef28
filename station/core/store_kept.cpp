#include "store_kept.h"

#include <map>
#include <mutex>

namespace station::store_detail {
namespace {

// The connections that keep statements, by connection: a store's only
// while it is open (its KeptStatements registers and unregisters it).
std::mutex g_kept_mutex;
std::map<const SQLite::Database*, KeptStatements*> g_kept;

KeptStatements* kept_for(const SQLite::Database& db) {
    const std::lock_guard<std::mutex> lock(g_kept_mutex);
    const auto found = g_kept.find(&db);
    return found == g_kept.end() ? nullptr : found->second;
}

}  // namespace

KeptStatements::KeptStatements(SQLite::Database& db) : db_(db) {
    const std::lock_guard<std::mutex> lock(g_kept_mutex);
    g_kept[&db_] = this;
}

KeptStatements::~KeptStatements() {
    const std::lock_guard<std::mutex> lock(g_kept_mutex);
    g_kept.erase(&db_);
}

Kept::Kept(SQLite::Database& db, const std::string& sql) {
    if (KeptStatements* kept = kept_for(db)) {
        const std::lock_guard<std::mutex> lock(kept->mutex_);
        auto& entry = kept->entries_[sql];
        if (!entry.in_use) {
            // Prepared under the lock: it is this connection's, and its
            // statements are prepared one at a time anyway.
            if (!entry.statement) entry.statement = std::make_unique<SQLite::Statement>(db, sql);
            entry.in_use = true;
            kept_ = kept;
            in_use_ = &entry.in_use;
            statement_ = entry.statement.get();
            return;
        }
    }
    own_ = std::make_unique<SQLite::Statement>(db, sql);
    statement_ = own_.get();
}

Kept::~Kept() {
    if (!kept_) return;
    // Reset: a statement left part-way would keep its read of the records
    // open until its next use.
    statement_->tryReset();
    try {
        statement_->clearBindings();
    } catch (const SQLite::Exception&) {
    }
    const std::lock_guard<std::mutex> lock(kept_->mutex_);
    *in_use_ = false;
}

}  // namespace station::store_detail
