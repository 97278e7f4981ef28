// Statements a Store keeps prepared for the life of its connection: the
// same few are asked on every run (its start, its finish, the figures kept
// around it, twice), and preparing one costs more than running it. A
// statement is reset and its bindings cleared when its use ends, so that
// none holds a read of the records open between uses.
#ifndef STATION_STORE_KEPT_H
#define STATION_STORE_KEPT_H

#include <SQLiteCpp/SQLiteCpp.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace station::store_detail {

// A Store's kept statements; made right after its connection and gone
// before it. Statements asked for on a connection that has none are
// prepared for the one use. A statement is lent to one use at a time, also
// where threads share the Store (the panel's beside its run).
class KeptStatements {
public:
    explicit KeptStatements(SQLite::Database& db);
    ~KeptStatements();
    KeptStatements(const KeptStatements&) = delete;
    KeptStatements& operator=(const KeptStatements&) = delete;

private:
    friend class Kept;
    struct Entry {
        std::unique_ptr<SQLite::Statement> statement;
        bool in_use = false;
    };
    SQLite::Database& db_;
    std::mutex mutex_;  // over the entries and their in_use
    std::unordered_map<std::string, Entry> entries_;
};

// One use of a kept statement, as a SQLite::Statement is used. A statement
// already in use (asked for again within its own use) is prepared afresh.
class Kept {
public:
    Kept(SQLite::Database& db, const std::string& sql);
    ~Kept();
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;

    operator SQLite::Statement&() { return *statement_; }
    SQLite::Statement* operator->() { return statement_; }
    template <typename... Args>
    void bind(Args&&... args) {
        statement_->bind(std::forward<Args>(args)...);
    }
    int exec() { return statement_->exec(); }
    bool executeStep() { return statement_->executeStep(); }
    SQLite::Column getColumn(int index) { return statement_->getColumn(index); }
    void reset() { statement_->reset(); }

private:
    SQLite::Statement* statement_ = nullptr;
    std::unique_ptr<SQLite::Statement> own_;
    KeptStatements* kept_ = nullptr;  // the lender of statement_; none: own_
    bool* in_use_ = nullptr;
};

}  // namespace station::store_detail

#endif
