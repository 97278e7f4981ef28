// The dashboard's figures kept per day against the same figures recomputed
// from the runs: random runs of many units, plans, stations and days, with
// retests at other stations, runs closed unrecorded, runs of a station that
// died (closed at the next opening, some recorded from the spool); after
// each batch both answer alike for every filter tried, and a rebuild from
// the runs gives the figures as kept. FIGURES_SEED=N replays one seed.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "station/records_query.h"
#include "station/spool.h"
#include "station/store.h"
#include "station/util.h"

namespace {

using namespace station;

namespace fs = std::filesystem;

constexpr int kDays = 6;  // 2026-03-01 .. 2026-03-06
const char* const kStations[] = {"line-1", "line-2", "line-3"};
const char* const kPlans[] = {"aio", "relay"};
// The same program started from two folders, and another.
const char* const kPrograms[] = {"/usr/bin/aio_acceptance", "/opt/old/aio_acceptance", "/usr/bin/relay_acceptance"};

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "figures-test.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

class RandomRuns {
public:
    explicit RandomRuns(unsigned seed) : random_(seed) {}

    int below(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

    // A run not yet started: a unit of a small pool, so that units are
    // tested again, at any station, on any day (not in attempt order).
    RunRecord run() {
        RunRecord r;
        r.id = new_uuid();
        r.station = kStations[below(3)];
        r.serial = "SN-" + std::to_string(below(40));
        r.operator_id = "op";
        r.plan = kPlans[below(2)];
        char at[80];  // room for any int, as the compiler counts
        std::snprintf(at, sizeof at, "2026-03-%02dT%02d:%02d:%02d.%03dZ", 1 + below(kDays), below(24), below(60),
                      below(60), below(1000));
        r.started_at = at;
        r.software_version = "test";
        return r;
    }

    // Its result: an outcome and programs whose cases pass, fail (any of
    // them, several at once) or time out.
    void finish(RunRecord& r) {
        const Outcome outcomes[] = {Outcome::Pass, Outcome::Pass, Outcome::Fail, Outcome::Fail,
                                    Outcome::Timeout, Outcome::Error, Outcome::Aborted};
        r.outcome = outcomes[below(7)];
        r.finished_at = r.started_at;
        const int programs = below(3);
        for (int i = 0; i < programs; ++i) {
            ProgramRecord p;
            p.index = i;
            p.path = kPrograms[below(3)];
            p.sha256 = std::string(64, 'a');
            p.outcome = *r.outcome;
            const int cases = 1 + below(5);
            for (int c = 0; c < cases; ++c) {
                CaseRecord tc;
                tc.order = c;
                tc.suite = "Suite" + std::to_string(below(2));
                tc.name = "Case" + std::to_string(c);
                const char* const case_outcomes[] = {"PASSED", "PASSED", "FAILED", "TIMEOUT", "SKIPPED"};
                tc.outcome = r.outcome == Outcome::Pass ? "PASSED" : case_outcomes[below(5)];
                p.cases.push_back(std::move(tc));
            }
            r.programs.push_back(std::move(p));
        }
    }

private:
    std::mt19937 random_;
};

// Runs of a station that dies: started and, some of them, spooled, by a
// child process that then ends without finishing them.
void die_running(const std::string& database, RandomRuns& random, int count) {
    std::vector<RunRecord> runs;
    std::vector<bool> spooled;
    for (int i = 0; i < count; ++i) {
        runs.push_back(random.run());
        spooled.push_back(random.below(2) == 0);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int status = 0;
        try {
            Store store(database);
            for (std::size_t i = 0; i < runs.size(); ++i) {
                store.start_run(runs[i]);
                if (!spooled[i]) continue;
                RunRecord finished = runs[i];
                RandomRuns(static_cast<unsigned>(i)).finish(finished);
                spool_run(database, finished);
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: %s\n", e.what());
            status = 1;
        }
        _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// One batch through the Store: finished runs, runs whose finish could not be
// written (closed unrecorded, some of them spooled first).
void record_batch(Store& store, const std::string& database, RandomRuns& random, int count) {
    for (int i = 0; i < count; ++i) {
        RunRecord r = random.run();
        store.start_run(r);
        random.finish(r);
        if (random.below(8) == 0) {
            if (random.below(2) == 0) spool_run(database, r);
            store.close_run_unrecorded(r.id, "could not write the result");
        } else {
            store.finish_run(r);
        }
    }
}

std::string describe(const Stats& s) {
    std::ostringstream out;
    out << "faults " << s.station_faults << " stops " << s.stops << " last "
        << (s.last_run ? s.last_run->id : "none") << "\n";
    for (const auto& d : s.days) {
        out << d.plan << " " << d.day << " units " << d.units << " first " << d.first_pass << " final "
            << d.final_pass << " retests " << d.retests << "\n";
    }
    for (const auto& f : s.first_failures) out << f.program << " " << f.test_case << " " << f.count << "\n";
    return out.str();
}

std::string describe(const std::vector<RunCount>& counts) {
    std::ostringstream out;
    for (const auto& c : counts) out << c.station << " " << c.plan << " " << c.outcome << " " << c.count << "\n";
    return out.str();
}

std::vector<StatsQuery> filters() {
    std::vector<StatsQuery> queries;
    const Period periods[] = {{"", ""}, {"2026-03-02", "2026-03-04"}, {"2026-03-06", ""}, {"", "2026-03-01"},
                              {"2026-03-03", "2026-03-03"}};
    for (const auto& period : periods) {
        for (const std::string station : {"", "line-2"}) {
            for (const std::string plan : {"", "relay"}) queries.push_back(StatsQuery{period, station, plan});
        }
    }
    queries.push_back(StatsQuery{{"", ""}, "no-such-station", ""});
    return queries;
}

void expect_figures_as_recomputed(const std::string& database) {
    RecordsQuery query(database, false);
    for (const auto& q : filters()) {
        SCOPED_TRACE("since '" + q.period.since + "' until '" + q.period.until + "' station '" + q.station +
                     "' plan '" + q.plan + "'");
        EXPECT_EQ(describe(query.stats(q)), describe(query.stats_from_runs(q)));
    }
}

// The figures' tables: their names, those of records older than
// Store::kFigureNamesVersion, the order of their keys, and the version
// that made them.
struct FiguresTable {
    const char* name;
    const char* former;
    const char* order;
    int since;
};
const FiguresTable kFiguresTables[] = {
    {"day_figures", "figures_units", "1, 2, 3", Store::kFiguresVersion},
    {"fault_figures", "figures_faults", "1, 2, 3", Store::kFiguresVersion},
    {"failure_figures", "figures_first_failures", "1, 2, 3, 4, 5", Store::kFiguresVersion},
    {"outcome_figures", "figures_outcomes", "1, 2, 3", Store::kCountsVersion},
    {"duration_figures", "figures_durations", "1, 2, 3", Store::kCountsVersion},
};

// Records set back to a version by hand, as a station of that version
// left them: the figures' tables under its names, those it lacked gone.
void set_back(const std::string& database, int version) {
    SQLite::Database db(database, SQLite::OPEN_READWRITE);
    for (const auto& t : kFiguresTables) {
        if (version < t.since) {
            db.exec(std::string("DROP TABLE ") + t.name);
        } else if (version < Store::kFigureNamesVersion) {
            db.exec(std::string("ALTER TABLE ") + t.name + " RENAME TO " + t.former);
        }
    }
    db.exec("PRAGMA user_version = " + std::to_string(version));
}

// Every row of the figures, in order (former: under their former names).
std::string figures_tables(const std::string& database, bool former = false) {
    SQLite::Database db(database, SQLite::OPEN_READONLY);
    std::string text;
    for (const auto& t : kFiguresTables) {
        SQLite::Statement q(db, std::string("SELECT * FROM ") + (former ? t.former : t.name) + " ORDER BY " + t.order);
        while (q.executeStep()) {
            for (int i = 0; i < q.getColumnCount(); ++i) text += q.getColumn(i).getString() + "|";
            text += "\n";
        }
    }
    return text;
}

// Records of 60 random runs (of the seed) in the folder.
std::string recorded(const TempDir& dir, unsigned seed) {
    std::string database = (dir.path() / "records.db").string();
    RandomRuns random(seed);
    Store store(database);
    record_batch(store, database, random, 60);
    return database;
}

std::vector<unsigned> seeds() {
    if (const char* seed = std::getenv("FIGURES_SEED")) return {static_cast<unsigned>(std::stoul(seed))};
    return {1, 2, 3};
}

TEST(Figures, KeptAsTheRunsArriveEqualTheRecomputation) {
    for (const unsigned seed : seeds()) {
        SCOPED_TRACE("FIGURES_SEED=" + std::to_string(seed));
        TempDir dir;
        const std::string database = (dir.path() / "records.db").string();
        RandomRuns random(seed);
        std::size_t recovered = 0;
        std::size_t imported = 0;
        for (int batch = 0; batch < 4; ++batch) {
            die_running(database, random, 1 + random.below(3));
            {
                Store store(database);  // closes what the child left, records its spool
                recovered += store.recovered().size();
                imported += store.imported().size();
                record_batch(store, database, random, 40);
            }
            // The spool of runs closed unrecorded goes in at the next opening.
            imported += Store(database).imported().size();
            expect_figures_as_recomputed(database);
            if (::testing::Test::HasFailure()) return;
        }
        EXPECT_GT(recovered, 0U);
        EXPECT_GT(imported, 0U);
        const std::string kept = figures_tables(database);
        Store(database).rebuild_figures();
        EXPECT_EQ(figures_tables(database), kept);
        EXPECT_NE(kept, "");
    }
}

// Records of the schema before the figures: read as they are, the
// dashboard recomputes; brought up to date, the migration fills them.
TEST(Figures, OlderSchemaIsRecomputedAndTheMigrationFillsThem) {
    TempDir dir;
    const std::string database = recorded(dir, 7);
    const std::string kept = figures_tables(database);
    set_back(database, Store::kFiguresVersion - 1);
    std::string counted;
    {
        RecordsQuery query(database, false);
        const Stats all = query.stats(StatsQuery{});
        EXPECT_FALSE(all.days.empty());
        EXPECT_EQ(describe(all), describe(query.stats_from_runs(StatsQuery{})));
        // The runs counted from the runs themselves; no durations kept.
        counted = describe(query.run_counts());
        EXPECT_FALSE(query.run_durations().has_value());
        EXPECT_TRUE(query.last_runs().empty());
    }
    { const Store reopened(database); }
    EXPECT_EQ(figures_tables(database), kept);
    expect_figures_as_recomputed(database);
    // The same from the counts the migration made.
    RecordsQuery query(database, false);
    EXPECT_EQ(describe(query.run_counts()), counted);
    EXPECT_NE(counted, "");
    ASSERT_TRUE(query.run_durations().has_value());
    EXPECT_FALSE(query.run_durations()->empty());
    EXPECT_FALSE(query.last_runs().empty());
}

// Records of version 6 counted a program's first failure among failed cases
// only: the migration counts them again with the cases that timed out.
TEST(Figures, MigrationCountsTheTimedOutCasesAgain) {
    TempDir dir;
    const std::string database = recorded(dir, 11);
    const std::string kept = figures_tables(database);
    {
        SQLite::Database db(database, SQLite::OPEN_READWRITE);
        ASSERT_GT(db.execAndGet("SELECT COUNT(*) FROM cases c JOIN runs r ON r.id = c.run_id "
                                "WHERE c.outcome = 'TIMEOUT' AND r.outcome IN ('FAIL', 'TIMEOUT')").getInt(), 0)
            << "no case timed out in a failed run: nothing to count";
        db.exec("DROP INDEX cases_first_failed; DELETE FROM failure_figures;");
    }
    set_back(database, Store::kTimeoutCasesVersion - 1);
    { const Store reopened(database); }
    EXPECT_EQ(figures_tables(database), kept);
    expect_figures_as_recomputed(database);
}

// Records of the version before the figures' names: read as they are, the
// dashboard reads the figures kept under the former names; brought up to
// date, the tables are renamed with their rows as they were (a row changed
// by hand stays changed: not made afresh). Records set back by hand that
// already hold the new names are brought up to date too, their figures
// made afresh.
struct RenameRow {
    const char* name;
    bool former_names;  // as a station of that version left them
    bool kept_as_they_were;
};
const RenameRow kRenames[] = {
    {"as_that_station_left_them", true, true},
    {"set_back_by_hand", false, false},
};

class FigureNames : public ::testing::TestWithParam<RenameRow> {};

TEST_P(FigureNames, RenamedByTheMigration) {
    const RenameRow& row = GetParam();
    TempDir dir;
    const std::string database = recorded(dir, 13);
    const std::string kept = figures_tables(database);
    std::string stats, counts;
    {
        RecordsQuery query(database, false);
        stats = describe(query.stats(StatsQuery{}));
        counts = describe(query.run_counts());
    }
    if (row.former_names) {
        set_back(database, Store::kFigureNamesVersion - 1);
    } else {
        SQLite::Database(database, SQLite::OPEN_READWRITE)
            .exec("PRAGMA user_version = " + std::to_string(Store::kFigureNamesVersion - 1));
    }
    {
        // A row changed by hand: kept by a rename, gone when made afresh.
        SQLite::Database db(database, SQLite::OPEN_READWRITE);
        const std::string days = row.former_names ? "figures_units" : "day_figures";
        ASSERT_EQ(db.exec("UPDATE " + days +
                          " SET retests = retests + 1000 WHERE (day, plan, station) = "
                          "(SELECT day, plan, station FROM " +
                          days + " ORDER BY 1, 2, 3 LIMIT 1)"),
                  1);
    }
    const std::string changed = figures_tables(database, row.former_names);
    if (row.former_names) {
        // Read as they are: the figures kept, the row changed with them.
        RecordsQuery query(database, false);
        EXPECT_NE(describe(query.stats(StatsQuery{})), stats);
        EXPECT_EQ(describe(query.run_counts()), counts);
        ASSERT_TRUE(query.run_durations().has_value());
        EXPECT_FALSE(query.run_durations()->empty());
        EXPECT_FALSE(query.last_runs().empty());
    }
    { const Store reopened(database); }
    {
        SQLite::Database db(database, SQLite::OPEN_READONLY);
        EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), Store::kSchemaVersion);
        for (const auto& t : kFiguresTables) EXPECT_FALSE(db.tableExists(t.former)) << t.former;
    }
    EXPECT_EQ(figures_tables(database), row.kept_as_they_were ? changed : kept);
    RecordsQuery query(database, false);
    EXPECT_EQ(describe(query.stats(StatsQuery{})) == stats, !row.kept_as_they_were);
    EXPECT_EQ(describe(query.run_counts()), counts);
}

INSTANTIATE_TEST_SUITE_P(Records, FigureNames, ::testing::ValuesIn(kRenames),
                         [](const ::testing::TestParamInfo<RenameRow>& info) { return std::string(info.param.name); });

}  // namespace
