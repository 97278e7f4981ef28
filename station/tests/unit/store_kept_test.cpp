// Statements kept prepared for a connection's life: the same statement at
// each use, reset and unbound when a use ends (no read left open), a fresh
// one for a use within a use, and none left when the connection closes.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "store_kept.h"

namespace station::store_detail {
namespace {

// The statements of the connection that are part-way through (stepped and
// not reset), and all of them.
int busy_statements(SQLite::Database& db) {
    int busy = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db.getHandle(), nullptr); s; s = sqlite3_next_stmt(db.getHandle(), s)) {
        if (sqlite3_stmt_busy(s)) ++busy;
    }
    return busy;
}

int statements(SQLite::Database& db) {
    int count = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db.getHandle(), nullptr); s; s = sqlite3_next_stmt(db.getHandle(), s)) {
        ++count;
    }
    return count;
}

class KeptStatement : public ::testing::Test {
protected:
    void SetUp() override {
        db_.exec("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1), (2), (3);");
        kept_ = std::make_unique<KeptStatements>(db_);
    }
    SQLite::Database db_{":memory:", SQLite::OPEN_READWRITE};
    std::unique_ptr<KeptStatements> kept_;
};

TEST_F(KeptStatement, IsTheSameStatementAtEachUse) {
    const SQLite::Statement* first = nullptr;
    for (int n = 1; n <= 3; ++n) {
        Kept q(db_, "SELECT n FROM t WHERE n = ?");
        q.bind(1, n);
        ASSERT_TRUE(q.executeStep());
        EXPECT_EQ(q.getColumn(0).getInt(), n);
        if (!first) first = &static_cast<SQLite::Statement&>(q);
        EXPECT_EQ(&static_cast<SQLite::Statement&>(q), first) << "prepared again at use " << n;
    }
    EXPECT_EQ(statements(db_), 1);
}

TEST_F(KeptStatement, LeavesNoReadOpenAndNoBindingAfterItsUse) {
    {
        Kept q(db_, "SELECT n FROM t WHERE n >= ? ORDER BY n");
        q.bind(1, 2);
        ASSERT_TRUE(q.executeStep());  // one row of two: the use ends part-way
        EXPECT_EQ(busy_statements(db_), 1);
    }
    EXPECT_EQ(busy_statements(db_), 0);
    Kept again(db_, "SELECT n FROM t WHERE n >= ? ORDER BY n");
    EXPECT_FALSE(again.executeStep()) << "the binding of the last use was kept";  // n >= NULL: no row
}

TEST_F(KeptStatement, WithinItsOwnUseIsPreparedAfresh) {
    Kept outer(db_, "SELECT n FROM t ORDER BY n");
    ASSERT_TRUE(outer.executeStep());
    {
        Kept inner(db_, "SELECT n FROM t ORDER BY n");
        EXPECT_NE(&static_cast<SQLite::Statement&>(inner), &static_cast<SQLite::Statement&>(outer));
        ASSERT_TRUE(inner.executeStep());
        ASSERT_TRUE(inner.executeStep());
        EXPECT_EQ(inner.getColumn(0).getInt(), 2);
    }
    // The outer use goes on where it was.
    ASSERT_TRUE(outer.executeStep());
    EXPECT_EQ(outer.getColumn(0).getInt(), 2);
    EXPECT_EQ(statements(db_), 1) << "the fresh one was not finalized";
}

TEST_F(KeptStatement, NoneLeftOnceTheStoreLetsThemGo) {
    {
        Kept q(db_, "SELECT count(*) FROM t");
        ASSERT_TRUE(q.executeStep());
    }
    {
        Kept q(db_, "INSERT INTO t VALUES (4)");
        EXPECT_EQ(q.exec(), 1);
    }
    EXPECT_EQ(statements(db_), 2);
    kept_.reset();
    EXPECT_EQ(statements(db_), 0);
    // A connection that keeps none prepares for the one use.
    {
        Kept q(db_, "SELECT count(*) FROM t");
        ASSERT_TRUE(q.executeStep());
        EXPECT_EQ(q.getColumn(0).getInt(), 4);
    }
    EXPECT_EQ(statements(db_), 0);
}

}  // namespace
}  // namespace station::store_detail
