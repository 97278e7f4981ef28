// Starting runs from the panel when the run's thread cannot be started, or
// the unit is held for repair: the panel and the station stay free, and the
// scan says why.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include "serve/live_state.h"
#include "serve/run_control.h"
#include "station/run_lock.h"
#include "station/store.h"
#include "unit_files.h"

namespace {

using station::serve::LiveState;
using station::serve::RunControl;

station::Config config_in(const unittest::TempDir& dir) {
    station::Config c;
    c.station = "unit-station";
    c.database = dir.file("records.db");
    c.serial_pattern = "^[A-Z0-9-]{4,32}$";
    station::Plan plan;
    plan.name = "aio";
    plan.timeout_s = 10;
    plan.programs = {dir.file("never-run")};
    c.plans.push_back(plan);
    return c;
}

station::RunRequest request() {
    station::RunRequest r;
    r.plan = "aio";
    r.serial = "SN-0042";
    r.operator_id = "op7";
    return r;
}

TEST(RunControl, AThreadThatCannotStartLeavesNothingBusy) {
    unittest::TempDir dir;
    const station::Config config = config_in(dir);
    station::Store store(config.database);
    LiveState live;
    int tries = 0;
    RunControl control(config, store, live, {}, [&tries](const std::function<void()>&) -> std::thread {
        ++tries;
        throw std::system_error(EAGAIN, std::generic_category(), "no thread");
    });
    // Twice: the first failure must leave neither the panel nor the station busy.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        const auto started = control.start(request());
        EXPECT_EQ(started.status, RunControl::Start::Failed);
        EXPECT_EQ(started.run_id, "");
        EXPECT_NE(started.message.find("the run could not be started"), std::string::npos) << started.message;
        EXPECT_NE(started.message.find("nothing run"), std::string::npos) << started.message;
        EXPECT_FALSE(control.running());
        EXPECT_EQ(control.running_id(), "");
        EXPECT_FALSE(station::run_in_progress(config.database).has_value()) << "the station's lock was kept";
        const auto shown = live.snapshot().state;
        EXPECT_EQ(shown["state"], "refused") << shown.dump();
        EXPECT_EQ(shown["serial"], "SN-0042");
        EXPECT_EQ(control.stop("any"), RunControl::Stop::Unknown);
    }
    EXPECT_EQ(tries, 2);
    EXPECT_TRUE(store.history("SN-0042").empty()) << "a run was recorded";
}

// A finished run of the unit, as a station records it.
void record_run(station::Store& store, station::Outcome outcome) {
    station::RunRecord run;
    run.id = "run-" + std::to_string(store.history("SN-0042").size() + 1);
    run.station = "unit-station";
    run.serial = "SN-0042";
    run.operator_id = "op7";
    run.plan = "aio";
    run.started_at = "2027-01-04T08:00:00.000Z";
    run.software_version = "1";
    store.start_run(run);
    run.outcome = outcome;
    run.finished_at = "2027-01-04T08:00:01.000Z";
    store.finish_run(run);
}

TEST(RunControl, AUnitAtItsRetestLimitIsHeldUntilARepairIsRecorded) {
    unittest::TempDir dir;
    station::Config config = config_in(dir);
    config.plans[0].max_attempts = 2;
    station::Store store(config.database);
    LiveState live;
    int tries = 0;
    RunControl control(config, store, live, {}, [&tries](const std::function<void()>&) -> std::thread {
        ++tries;  // past the hold: the run would start here
        throw std::system_error(EAGAIN, std::generic_category(), "no thread");
    });
    // A station fault says nothing of the unit: it does not count.
    record_run(store, station::Outcome::Fail);
    record_run(store, station::Outcome::Error);
    EXPECT_EQ(control.start(request()).status, RunControl::Start::Failed);
    record_run(store, station::Outcome::Timeout);

    const auto held = control.start(request());
    EXPECT_EQ(held.status, RunControl::Start::Held);
    EXPECT_NE(held.message.find("SN-0042 failed 2 attempts on plan aio"), std::string::npos) << held.message;
    EXPECT_NE(held.message.find("acceptance-station release SN-0042"), std::string::npos) << held.message;
    EXPECT_EQ(tries, 1) << "a held unit's run was started";
    EXPECT_FALSE(station::run_in_progress(config.database).has_value()) << "the station's lock was kept";
    const auto shown = live.snapshot().state;
    EXPECT_EQ(shown["state"], "refused") << shown.dump();
    EXPECT_NE(shown.dump().find("SN-0042 failed 2 attempts: send it to repair"), std::string::npos) << shown.dump();

    const auto released = store.release("SN-0042", "eng1", "relay module reseated");
    ASSERT_EQ(released.size(), 1U);
    EXPECT_EQ(released[0].after_attempt, 3);
    EXPECT_EQ(control.start(request()).status, RunControl::Start::Failed) << "a repaired unit is still held";
    EXPECT_EQ(tries, 2);
    // Failures after the repair count afresh.
    record_run(store, station::Outcome::Fail);
    EXPECT_EQ(store.failed_since_release("SN-0042", "aio"), 1);
    EXPECT_EQ(store.releases("SN-0042").size(), 1U);
}

}  // namespace
