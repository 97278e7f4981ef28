// The run the panel shows live: the snapshot after each of the runner's
// events, the version that tells the event streams something changed, and
// the waits of the streams and of a run's start.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "serve/live_state.h"

namespace {

using nlohmann::json;
using station::serve::LiveState;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kShort(50);
// Long enough never to run out on a loaded machine; a wait that should end
// at once and does not makes the test slow and fail, never hang.
constexpr milliseconds kLong(5000);

station::RunRequest request() {
    station::RunRequest r;
    r.plan = "aio";
    r.serial = "SN-0042";
    r.operator_id = "op7";
    return r;
}

station::RunRecord run_record() {
    station::RunRecord run;
    run.id = "9b2f4c1e-0000-4000-8000-000000000001";
    run.attempt = 2;
    return run;
}

// The statuses of the shown cases, in order.
std::vector<std::string> statuses(const json& state) {
    std::vector<std::string> out;
    for (const auto& c : state.at("cases")) out.push_back(c.at("status").get<std::string>());
    return out;
}

using Statuses = std::vector<std::string>;

// Applies a change and checks that it gave exactly one new version.
template <typename Change>
json changed(LiveState& live, Change change) {
    const auto before = live.snapshot().version;
    change();
    const auto after = live.snapshot();
    EXPECT_EQ(after.version, before + 1);
    return after.state;
}

TEST(LiveState, IdleBeforeAnyRun) {
    LiveState live;
    const auto s = live.snapshot();
    EXPECT_EQ(s.state, (json{{"state", "idle"}}));
    EXPECT_EQ(live.run_id(), "");
    EXPECT_FALSE(live.shutting_down());
}

TEST(LiveState, FollowsARunFromBeginToVerdict) {
    LiveState live;
    const station::RunRecord run = run_record();

    json s = changed(live, [&] { live.begin(request()); });
    EXPECT_EQ(s["state"], "running");
    EXPECT_EQ(s["phase"], "listing");
    EXPECT_EQ(s["plan"], "aio");
    EXPECT_EQ(s["serial"], "SN-0042");
    EXPECT_EQ(s["operator"], "op7");
    EXPECT_EQ(s["run_id"], "");
    EXPECT_EQ(s["total"], 0);
    EXPECT_EQ(s["done"], 0);
    EXPECT_EQ(s["stopping"], false);
    EXPECT_FALSE(s["started_at"].get<std::string>().empty());
    EXPECT_TRUE(s.contains("elapsed_ms"));
    EXPECT_EQ(live.run_id(), "");

    s = changed(live, [&] { live.cases_listed(run, {{"S.A", "S.B", "S.C"}, {"T.X"}}); });
    EXPECT_EQ(s["run_id"], run.id);
    EXPECT_EQ(s["attempt"], 2);
    EXPECT_EQ(live.run_id(), run.id);
    ASSERT_EQ(s["cases"].size(), 4U);
    EXPECT_EQ(s["cases"][3], (json{{"program", 1}, {"name", "T.X"}, {"status", "pending"}}));
    EXPECT_EQ(statuses(s), (Statuses{"pending", "pending", "pending", "pending"}));

    s = changed(live, [&] { live.run_started(run, 4); });
    EXPECT_EQ(s["phase"], "running");
    EXPECT_EQ(s["total"], 4);

    s = changed(live, [&] { live.program_started(run, 0, "/opt/units/aio_acceptance"); });
    EXPECT_EQ(s["program"], "aio_acceptance");
    EXPECT_EQ(statuses(s), (Statuses{"running", "pending", "pending", "pending"}));

    s = changed(live, [&] { live.case_finished(0, "S.A", true, 1, 4); });
    EXPECT_EQ(s["done"], 1);
    EXPECT_EQ(statuses(s), (Statuses{"passed", "running", "pending", "pending"}));
    s = changed(live, [&] { live.case_finished(0, "S.B", false, 2, 4); });
    EXPECT_EQ(statuses(s), (Statuses{"passed", "failed", "running", "pending"}));
    s = changed(live, [&] { live.case_finished(0, "S.C", true, 3, 4); });
    // The next program's case waits for its program.
    EXPECT_EQ(statuses(s), (Statuses{"passed", "failed", "passed", "pending"}));
    EXPECT_EQ(s["done"], 3);

    s = changed(live, [&] { live.program_started(run, 1, "/opt/units/relay_acceptance"); });
    EXPECT_EQ(s["program"], "relay_acceptance");
    EXPECT_EQ(statuses(s), (Statuses{"passed", "failed", "passed", "running"}));

    // The record settles what the console lines said: relay's case never
    // reported its end (a crash).
    station::RunResult result;
    result.record = run;
    result.record.outcome = station::Outcome::Fail;
    result.record.detail = "aio_acceptance: S.B failed: bad";
    result.record.finished_at = "2026-12-14T09:30:00.123Z";
    result.recorded = true;
    station::ProgramRecord aio;
    aio.index = 0;
    aio.path = "/opt/units/aio_acceptance";
    station::CaseRecord a, b, c;
    a.suite = b.suite = c.suite = "S";
    a.name = "A";
    b.name = "B";
    c.name = "C";
    a.outcome = "PASSED";
    b.outcome = "FAILED";
    b.failures.push_back({"aio.cpp", 42, "Expected equality"});
    b.failing_call = "[tavrix_sim] aio#0 write reg=2 -> -3";
    b.symptom_code = "AIO-2";
    b.symptom_text = "output 2 does not answer";
    c.outcome = "SKIPPED";
    aio.cases = {a, b, c};
    result.record.programs = {aio};

    s = changed(live, [&] { live.finish(result); });
    EXPECT_EQ(s["state"], "finished");
    EXPECT_EQ(s["phase"], "finished");
    EXPECT_EQ(s["outcome"], "FAIL");
    EXPECT_EQ(s["detail"], "aio_acceptance: S.B failed: bad");
    EXPECT_EQ(s["finished_at"], "2026-12-14T09:30:00.123Z");
    EXPECT_EQ(s["recorded"], true);
    EXPECT_EQ(s["stopping"], false);
    EXPECT_EQ(statuses(s), (Statuses{"passed", "failed", "not-run", "not-run"}));
    EXPECT_EQ(s["failures"], (json::array({json{{"program", "aio_acceptance"},
                                                {"case", "S.B"},
                                                {"file", "aio.cpp"},
                                                {"line", 42},
                                                {"text", "Expected equality"},
                                                {"failing_call", "[tavrix_sim] aio#0 write reg=2 -> -3"},
                                                {"symptom", {{"code", "AIO-2"},
                                                             {"text", "output 2 does not answer"},
                                                             {"next", ""}}}}})));
    EXPECT_GE(s["elapsed_ms"].get<long long>(), 0);
    EXPECT_EQ(live.run_id(), run.id);
}

TEST(LiveState, TheRecordedStartGivesTheIdWhileStillListing) {
    LiveState live;
    live.begin(request());
    const json s = changed(live, [&] { live.run_recorded(run_record()); });
    EXPECT_EQ(s["run_id"], run_record().id);
    EXPECT_EQ(s["attempt"], 2);
    EXPECT_EQ(s["state"], "running");
    EXPECT_EQ(s["phase"], "listing");
    EXPECT_EQ(s["total"], 0);
    EXPECT_EQ(live.run_id(), run_record().id);
}

TEST(LiveState, RunWithoutVerdictIsShownAsError) {
    LiveState live;
    live.begin(request());
    station::RunResult result;  // run_plan threw: no outcome, no record
    result.record.detail = "the run could not be carried out: boom";
    live.finish(result);
    const json s = live.snapshot().state;
    EXPECT_EQ(s["outcome"], "ERROR");
    EXPECT_EQ(s["recorded"], false);
    EXPECT_EQ(s["failures"], json::array());
}

// A refused scan: the last verdict gives way to the serial and the reason,
// and the next run to start replaces them.
TEST(LiveState, RefusedScanReplacesTheVerdictUntilTheNextRun) {
    LiveState live;
    live.begin(request());
    station::RunResult result;
    result.record = run_record();
    result.record.outcome = station::Outcome::Pass;
    json s = changed(live, [&] { live.finish(result, "label and pack"); });
    EXPECT_EQ(s["instruction"], "label and pack");
    s = changed(live, [&] { live.refused("qa-0200", "a serial is 8 capital letters"); });
    EXPECT_EQ(s, (json{{"state", "refused"},
                       {"serial", "qa-0200"},
                       {"reason", "a serial is 8 capital letters"},
                       {"refusal", 1}}));
    EXPECT_EQ(live.run_id(), "");
    // Any input may be scanned: a long one is cut for the screen. Each
    // refusal is told from the last by its number.
    s = changed(live, [&] { live.refused(std::string(1000, 'A'), "too long"); });
    EXPECT_EQ(s["serial"], std::string(64, 'A'));
    EXPECT_EQ(s["refusal"], 2);
    s = changed(live, [&] { live.begin(request()); });
    EXPECT_EQ(s["state"], "running");
    EXPECT_EQ(s["serial"], "SN-0042");
    EXPECT_FALSE(s.contains("reason"));
}

TEST(LiveState, FailedCaseWithoutTextIsStillListed) {
    LiveState live;
    live.begin(request());
    live.cases_listed(run_record(), {{"S.A"}});
    station::RunResult result;
    result.record = run_record();
    result.record.outcome = station::Outcome::Fail;
    station::ProgramRecord p;
    p.path = "/x/temp_acceptance";
    station::CaseRecord c;
    c.suite = "S";
    c.name = "A";
    c.outcome = "FAILED";
    p.cases = {c};
    result.record.programs = {p};
    live.finish(result);
    const json s = live.snapshot().state;
    ASSERT_EQ(s["failures"].size(), 1U);
    EXPECT_EQ(s["failures"][0]["case"], "S.A");
    EXPECT_EQ(s["failures"][0]["program"], "temp_acceptance");
    EXPECT_EQ(s["failures"][0]["text"], "");
}

// A program that hung: the count is of the cases that ran, not of those
// listed, whatever the console lines said before.
TEST(LiveState, FinishedCountIsOfCasesThatRan) {
    LiveState live;
    live.begin(request());
    live.cases_listed(run_record(), {{"S.A", "S.B", "S.C"}});
    live.run_started(run_record(), 3);
    station::RunResult result;
    result.record = run_record();
    result.record.outcome = station::Outcome::Timeout;
    station::ProgramRecord p;
    p.path = "/x/aio_acceptance";
    for (const auto& [name, outcome] : {std::pair{"A", "PASSED"}, {"B", "TIMEOUT"}, {"C", "NOT_RUN"}}) {
        station::CaseRecord c;
        c.suite = "S";
        c.name = name;
        c.outcome = outcome;
        p.cases.push_back(c);
    }
    result.record.programs = {p};
    live.finish(result);
    const json s = live.snapshot().state;
    EXPECT_EQ(s["done"], 1);
    EXPECT_EQ(s["total"], 3);
    EXPECT_EQ(statuses(s), (Statuses{"passed", "not-run", "not-run"}));
}

// Two programs with a case of the same name, stopped in the first: each
// program keeps its place, the second is not run, and the count is of the
// listed cases that ran (a case the record has but the list had not is
// not one of them).
TEST(LiveState, ProgramsKeepTheirPlaceAndOneNeverStartedIsNotRun) {
    LiveState live;
    live.begin(request(), {"/x/relay_acceptance", "/y/relay_acceptance"});
    json s = live.snapshot().state;
    ASSERT_EQ(s["programs"].size(), 2U);
    EXPECT_EQ(s["programs"][1]["name"], "relay_acceptance");
    live.cases_listed(run_record(), {{"S.A", "S.B"}, {"S.A", "S.B"}});
    live.run_started(run_record(), 4);
    live.program_started(run_record(), 0, "/x/relay_acceptance");
    live.case_finished(0, "S.A", true, 1, 4);
    station::RunResult result;
    result.record = run_record();
    result.record.outcome = station::Outcome::Aborted;
    station::ProgramRecord first;
    first.index = 0;
    first.path = "/x/relay_acceptance";
    first.outcome = station::Outcome::Aborted;
    for (const auto& [name, outcome] : {std::pair{"A", "PASSED"}, {"B", "NOT_RUN"}, {"Unlisted", "PASSED"}}) {
        station::CaseRecord c;
        c.suite = "S";
        c.name = name;
        c.outcome = outcome;
        first.cases.push_back(c);
    }
    station::ProgramRecord second;
    second.index = 1;
    second.path = "/y/relay_acceptance";
    second.outcome = station::Outcome::Aborted;
    result.record.programs = {first, second};
    live.finish(result);
    s = live.snapshot().state;
    EXPECT_EQ(s["programs"][0]["status"], "ABORTED");
    EXPECT_EQ(s["programs"][1]["status"], "not-run");
    EXPECT_EQ(statuses(s), (Statuses{"passed", "not-run", "not-run", "not-run"}));
    EXPECT_EQ(s["done"], 1);
    EXPECT_EQ(s["total"], 4);
}

// The attempt and the earlier outcomes show from the scan, before any
// case is listed.
TEST(LiveState, AttemptShowsFromTheScan) {
    struct Row {
        std::vector<std::string> earlier;
        int attempt;
    };
    for (const auto& row : {Row{{}, 1}, Row{{"FAIL"}, 2}, Row{{"FAIL", "ERROR"}, 3}}) {
        LiveState live;
        live.begin(request(), {"/x/aio_acceptance"}, row.earlier);
        const json s = live.snapshot().state;
        EXPECT_EQ(s["attempt"], row.attempt);
        EXPECT_EQ(s["earlier"], json(row.earlier));
    }
}

TEST(LiveState, StoppingOnlyWhileRunning) {
    LiveState live;
    auto before = live.snapshot().version;
    live.stopping();
    EXPECT_EQ(live.snapshot().version, before) << "idle: nothing to stop";
    EXPECT_FALSE(live.snapshot().state.contains("stopping"));

    live.begin(request());
    const json s = changed(live, [&] { live.stopping(); });
    EXPECT_EQ(s["stopping"], true);
    EXPECT_EQ(s["state"], "running");

    live.finish(station::RunResult{});
    EXPECT_EQ(live.snapshot().state["stopping"], false);
    before = live.snapshot().version;
    live.stopping();
    EXPECT_EQ(live.snapshot().version, before) << "finished: nothing to stop";
    EXPECT_EQ(live.snapshot().state["stopping"], false);
}

TEST(LiveState, CentralStatusIsShownAndOnlyAChangeIsANewVersion) {
    LiveState live;
    const json status = {{"waiting", 3}, {"last_error", ""}};
    json s = changed(live, [&] { live.set_central(status); });
    EXPECT_EQ(s["central"], status);
    auto before = live.snapshot().version;
    live.set_central(status);
    EXPECT_EQ(live.snapshot().version, before) << "the same status again";
    s = changed(live, [&] { live.set_central(json{{"waiting", 0}, {"last_error", ""}}); });
    EXPECT_EQ(s["central"]["waiting"], 0);
    // Kept across runs.
    live.begin(request());
    EXPECT_EQ(live.snapshot().state["central"]["waiting"], 0);
}

// ---- waits ----

template <typename Wait>
milliseconds timed(Wait wait) {
    const auto start = Clock::now();
    wait();
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

TEST(LiveStateWait, NewerVersionReturnsAtOnce) {
    LiveState live;
    live.begin(request());
    const auto version = live.snapshot().version;
    LiveState::Snapshot got;
    const auto took = timed([&] { got = live.wait_newer(version - 1, kLong); });
    EXPECT_LT(took, kLong);
    EXPECT_EQ(got.version, version);
    EXPECT_EQ(got.state["state"], "running");
}

TEST(LiveStateWait, NothingNewReturnsAfterTheTimeout) {
    LiveState live;
    const auto version = live.snapshot().version;
    LiveState::Snapshot got;
    const auto took = timed([&] { got = live.wait_newer(version, kShort); });
    EXPECT_GE(took, kShort - milliseconds(5));
    EXPECT_LT(took, kLong);
    EXPECT_EQ(got.version, version);
}

TEST(LiveStateWait, AChangeWakesTheWaiter) {
    LiveState live;
    const auto version = live.snapshot().version;
    auto waiting = std::async(std::launch::async, [&] { return live.wait_newer(version, kLong); });
    // Whether the waiter is already waiting or not, it sees this change.
    const auto took = timed([&] {
        live.begin(request());
        ASSERT_EQ(waiting.wait_for(kLong), std::future_status::ready);
    });
    EXPECT_LT(took, kLong);
    EXPECT_GT(waiting.get().version, version);
}

constexpr auto kNever = std::numeric_limits<std::uint64_t>::max();

TEST(LiveStateWait, ShutdownWakesAWaiter) {
    LiveState live;
    auto waiting = std::async(std::launch::async, [&] { return live.wait_newer(kNever, kLong); });
    const auto took = timed([&] {
        live.shutdown();
        ASSERT_EQ(waiting.wait_for(kLong), std::future_status::ready);
    });
    EXPECT_LT(took, kLong);
}

TEST(LiveStateWait, AfterShutdownNothingWaits) {
    LiveState live;
    live.shutdown();
    EXPECT_TRUE(live.shutting_down());
    EXPECT_LT(timed([&] { live.wait_newer(kNever, kLong); }), kLong);
    live.begin(request());
    EXPECT_LT(timed([&] { live.wait_started(kLong); }), kLong);
}

TEST(LiveStateWait, StartedWaitsForTheRunsId) {
    LiveState live;
    // Idle: no run to wait for.
    EXPECT_LT(timed([&] { live.wait_started(kLong); }), kLong);
    live.begin(request());
    const auto took = timed([&] { live.wait_started(kShort); });
    EXPECT_GE(took, kShort - milliseconds(5)) << "returned with no id";
    live.cases_listed(run_record(), {{"S.A"}});
    EXPECT_LT(timed([&] { live.wait_started(kLong); }), kLong);
    // A run that ended without an id (its start could not be written).
    live.begin(request());
    live.finish(station::RunResult{});
    EXPECT_LT(timed([&] { live.wait_started(kLong); }), kLong);
    EXPECT_EQ(live.run_id(), "");
}

TEST(LiveStateWait, StartedIsWokenByTheRunsIdOrItsEnd) {
    LiveState live;
    for (const bool with_id : {true, false}) {
        SCOPED_TRACE(with_id ? "id" : "end");
        live.begin(request());
        auto waiting = std::async(std::launch::async, [&] { live.wait_started(kLong); });
        const auto woke = timed([&] {
            if (with_id) {
                live.cases_listed(run_record(), {{"S.A"}});
            } else {
                live.finish(station::RunResult{});
            }
            ASSERT_EQ(waiting.wait_for(kLong), std::future_status::ready);
        });
        EXPECT_LT(woke, kLong);
    }
}

}  // namespace
