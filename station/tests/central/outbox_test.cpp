// The outbox of the station's records: every way a run ends queues it for
// the central records in the same transaction, records of an older station
// get their finished runs queued, and the bookkeeping of tries holds.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <sstream>

#include "station/store.h"
#include "station_harness.h"

namespace stationtest {
namespace {

station::RunRecord new_run(const std::string& id, const std::string& serial, const std::string& started_at) {
    station::RunRecord run;
    run.id = id;
    run.station = "s1";
    run.serial = serial;
    run.operator_id = "op";
    run.plan = "p";
    run.started_at = started_at;
    run.software_version = "test";
    return run;
}

std::vector<std::string> queued_ids(station::Store& store) {
    std::vector<std::string> ids;
    for (const auto& e : store.outbox(1000)) ids.push_back(e.run_id);
    return ids;
}

TEST(OutboxFill, FinishedClosedAndAbandonedRunsAreQueuedRunningOnesNot) {
    TempDir dir;
    station::Store store(dir.file("records.db"));
    auto passed = new_run("00000000-0000-4000-8000-000000000001", "UNIT-1", "2026-01-01T00:00:00.000Z");
    store.start_run(passed);
    EXPECT_TRUE(queued_ids(store).empty()) << "a run still going is not sent";
    passed.outcome = station::Outcome::Pass;
    passed.finished_at = "2026-01-01T00:00:05.000Z";
    store.finish_run(passed);

    auto unrecorded = new_run("00000000-0000-4000-8000-000000000002", "UNIT-2", "2026-01-01T00:01:00.000Z");
    store.start_run(unrecorded);
    store.close_run_unrecorded(unrecorded.id, "record not written: test");

    auto running = new_run("00000000-0000-4000-8000-000000000003", "UNIT-3", "2026-01-01T00:02:00.000Z");
    store.start_run(running);

    const auto entries = store.outbox(1000);
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].run_id, passed.id);
    EXPECT_EQ(entries[0].queued_at, passed.finished_at);
    EXPECT_EQ(entries[0].attempts, 0);
    EXPECT_EQ(entries[0].next_try, "");
    EXPECT_EQ(entries[1].run_id, unrecorded.id);
    EXPECT_EQ(store.outbox_summary().waiting, 2);

    // A station killed in the middle of a run: closed as ABORTED on the
    // next opening, and queued then.
    TempDir other;
    const std::string config = write_config(other, {{"hang", {fake("hang.sh")}, 120, false}});
    std::vector<std::string> argv = station_command();
    argv.insert(argv.end(), {"--config", config, "run", "--plan", "hang", "--serial", "UNIT-4"});
    {
        Started started(argv, {{"FAKE_PID_FILE", other.file("pids")}});
        ASSERT_TRUE(wait_for_file(other.file("pids")));
        station::Store reader(other.file("records.db"));
        EXPECT_EQ(reader.outbox_summary().waiting, 0) << "queued while still running";
        kill(started.pid(), SIGKILL);
        started.wait();
    }
    std::istringstream pids(read_file(other.file("pids")));
    pid_t leader = 0;
    ASSERT_TRUE(pids >> leader);
    kill(-leader, SIGKILL);
    station::Store after(other.file("records.db"));
    ASSERT_EQ(after.recovered().size(), 1U);
    EXPECT_EQ(queued_ids(after), after.recovered());
}

// Records written before the outbox existed: opening them queues every
// finished run, oldest first, and not one still going.
TEST(OutboxMigration, FinishedRunsOfOlderRecordsAreQueued) {
    TempDir dir;
    const std::string db = dir.file("records.db");
    station::Store store(db);
    std::vector<std::string> finished;
    for (int i = 0; i < 5; ++i) {
        // Finished in the opposite order of their start.
        auto run = new_run("00000000-0000-4000-8000-00000000001" + std::to_string(i), "UNIT-" + std::to_string(i),
                           "2026-01-01T00:0" + std::to_string(i) + ":00.000Z");
        store.start_run(run);
        run.outcome = i % 2 ? station::Outcome::Fail : station::Outcome::Pass;
        run.finished_at = "2026-01-01T01:0" + std::to_string(9 - i) + ":00.000Z";
        store.finish_run(run);
        finished.insert(finished.begin(), run.id);
    }
    auto running = new_run("00000000-0000-4000-8000-000000000020", "UNIT-9", "2026-01-01T02:00:00.000Z");
    store.start_run(running);
    {
        // As the station before the outbox left them.
        SQLite::Database raw(db, SQLite::OPEN_READWRITE);
        raw.exec("DROP TABLE case_lists; DROP TABLE outbox; DROP TABLE central_link; "
                 "ALTER TABLE programs DROP COLUMN warnings; PRAGMA user_version=2");
    }
    station::Store reopened(db);
    EXPECT_EQ(queued_ids(reopened), finished);
    EXPECT_TRUE(reopened.recovered().empty());
    EXPECT_EQ(reopened.central_link().failures, 0);
}

TEST(OutboxBookkeeping, TriesAreCountedDueRunsChosenSentRunsLeave) {
    TempDir dir;
    station::Store store(dir.file("records.db"));
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        auto run = new_run("00000000-0000-4000-8000-00000000003" + std::to_string(i), "UNIT-" + std::to_string(i),
                           "2026-01-01T00:00:0" + std::to_string(i) + ".000Z");
        store.start_run(run);
        run.outcome = station::Outcome::Pass;
        run.finished_at = "2026-01-01T00:01:0" + std::to_string(i) + ".000Z";
        store.finish_run(run);
        ids.push_back(run.id);
    }
    store.outbox_failed(ids[0], "refused", "2026-01-01T00:10:00.000Z");
    store.outbox_failed(ids[0], "refused again", "2026-01-01T00:20:00.000Z");
    const auto first = store.outbox(1).at(0);
    EXPECT_EQ(first.run_id, ids[0]);
    EXPECT_EQ(first.attempts, 2);
    EXPECT_EQ(first.last_error, "refused again");
    EXPECT_EQ(first.next_try, "2026-01-01T00:20:00.000Z");
    EXPECT_FALSE(first.last_attempt.empty());

    // Due by 00:15: the first waits for its next try, the others are due.
    std::vector<std::string> due;
    for (const auto& e : store.outbox(10, "2026-01-01T00:15:00.000Z")) due.push_back(e.run_id);
    EXPECT_EQ(due, (std::vector<std::string>{ids[1], ids[2]}));
    EXPECT_EQ(store.outbox(10, "2026-01-01T00:20:00.000Z").size(), 3U);

    store.outbox_sent(ids[1]);
    EXPECT_EQ(queued_ids(store), (std::vector<std::string>{ids[0], ids[2]}));
    const auto summary = store.outbox_summary();
    EXPECT_EQ(summary.waiting, 2);
    EXPECT_EQ(summary.oldest_run, ids[0]);
    EXPECT_EQ(summary.oldest_queued_at, "2026-01-01T00:01:00.000Z");

    store.note_central_attempt("cannot connect", "2026-01-01T00:30:00.000Z");
    store.note_central_attempt("cannot connect either", "2026-01-01T00:31:00.000Z");
    auto link = store.central_link();
    EXPECT_EQ(link.failures, 2);
    EXPECT_EQ(link.last_error, "cannot connect either");
    EXPECT_EQ(link.next_try, "2026-01-01T00:31:00.000Z");
    EXPECT_EQ(link.last_success, "");
    store.note_central_attempt("", "");
    link = store.central_link();
    EXPECT_EQ(link.failures, 0);
    EXPECT_EQ(link.last_error, "");
    EXPECT_EQ(link.last_success, link.last_attempt);
    EXPECT_FALSE(link.last_success.empty());

    // A reader beside the station sees the same.
    station::Store reader(dir.file("records.db"), station::Store::ReadOnly{});
    EXPECT_EQ(reader.outbox_summary().waiting, 2);
}

}  // namespace
}  // namespace stationtest
