// Limit samples through the station as the line runs them: a plan's units
// are refused while its samples are due; a known-bad sample the station
// does not catch blocks the plan until a line engineer unblocks it; the
// configuration's samples and [verification] are checked before anything
// runs.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "station/store.h"
#include "station_harness.h"

namespace stationtest {
namespace {

const char* const kBadCase = "Voltage_Output_Mode.Write_Read_Voltage";

std::string samples_toml(const std::string& verification = "[verification]\nevery_h = 8\n") {
    return std::string("\n[[plans.limit_samples]]\nserial = \"AIO-GOOD-1\"\nexpect = \"PASS\"\n") +
           "\n[[plans.limit_samples]]\nserial = \"AIO-BAD-1\"\nexpect = \"FAIL\"\nprogram = \"aio_acceptance\"\n"
           "case = \"" + kBadCase + "\"\n\n" + verification;
}

int lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// The dashboard's figures as the records keep them, in one text.
std::string figures(const std::string& database) {
    SQLite::Database db(database, SQLite::OPEN_READONLY);
    std::string text;
    for (const char* sql : {"SELECT plan || ' units ' || units || ' first_pass ' || first_pass || ' retests ' || retests "
                            "FROM day_figures ORDER BY plan",
                            "SELECT plan || ' faults ' || station_faults || ' stops ' || stops FROM fault_figures",
                            "SELECT plan || ' first failure ' || test_case || ' ' || count FROM failure_figures"}) {
        SQLite::Statement q(db, sql);
        while (q.executeStep()) text += q.getColumn(0).getString() + "\n";
    }
    return text;
}

class LimitSamples : public testing::Test {
protected:
    void SetUp() override {
        config_ = write_config(dir_, {{"aio", {program("aio_acceptance")}, 60, false}});
        write_file(config_, read_file(config_) + samples_toml());
    }
    Result run(const std::string& serial, const Env& env = {}) {
        return station({"--config", config_, "run", "--plan", "aio", "--serial", serial, "--operator", "op1"}, env);
    }
    // The fault the known-bad sample carries.
    static Env bad() { return {{"TAVRIX_SIM_SCENARIO", scenario("aio_voltage_output_takes_10001.json")}}; }
    // A fault elsewhere: another case fails first.
    static Env elsewhere() { return {{"TAVRIX_SIM_SCENARIO", scenario("aio_current_output_clipped.json")}}; }

    void expect_refused(const std::string& serial, const std::string& says) {
        const Result r = run(serial);
        EXPECT_EQ(r.exit_status, 68) << r.out << r.err;
        EXPECT_EQ(r.verdict_outcome, "") << "a unit was run: " << r.out;
        EXPECT_EQ(lines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    }

    TempDir dir_;
    std::string config_;
};

TEST_F(LimitSamples, RefusedUntilEverySampleGaveItsOutcome) {
    expect_refused("AIO-0001", "verify the station: test the limit samples of plan aio (due: AIO-GOOD-1, AIO-BAD-1)");

    Result r = run("AIO-GOOD-1");
    EXPECT_EQ(r.verdict_outcome, "PASS") << r.out << r.err;
    EXPECT_NE(r.out.find("limit sample AIO-GOOD-1 passed as expected"), std::string::npos) << r.out;
    expect_refused("AIO-0001", "(due: AIO-BAD-1; done: AIO-GOOD-1); nothing run");

    // A station fault says nothing of the sample: still due.
    r = run("AIO-BAD-1", {{"TAVRIX_SIM_SCENARIO", dir_.file("no-such-scenario.json")}});
    EXPECT_EQ(r.verdict_outcome, "ERROR") << r.out << r.err;
    EXPECT_NE(r.out.find("not counted, test it again"), std::string::npos) << r.out;
    expect_refused("AIO-0001", "(due: AIO-BAD-1; done: AIO-GOOD-1)");

    // The known-bad sample fails where it should, as often as it is
    // tested: it is never sent to repair.
    for (int i = 0; i < 2; ++i) {
        r = run("AIO-BAD-1", bad());
        EXPECT_EQ(r.verdict_outcome, "FAIL") << r.out << r.err;
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_NE(r.out.find(std::string("limit sample AIO-BAD-1 failed at aio_acceptance ") + kBadCase +
                             " as expected"),
                  std::string::npos)
            << r.out;
    }
    r = run("AIO-0001");
    EXPECT_EQ(r.verdict_outcome, "PASS") << r.out << r.err;
    EXPECT_EQ(r.exit_status, 0);

    // The unit alone in the figures, as kept and as made afresh from the runs.
    EXPECT_EQ(figures(dir_.file("records.db")), "aio units 1 first_pass 1 retests 0\n");
    station::Store(dir_.file("records.db")).rebuild_figures();
    EXPECT_EQ(figures(dir_.file("records.db")), "aio units 1 first_pass 1 retests 0\n");

    r = station({"--config", config_, "history", "AIO-BAD-1"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("limit sample: AS_EXPECTED"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("limit sample: NOT_COUNTED"), std::string::npos) << r.out;
    r = station({"--config", config_, "history", "AIO-0001"});
    EXPECT_EQ(r.out.find("limit sample"), std::string::npos) << "a unit's run marked: " << r.out;
    r = station({"--config", config_, "history", "AIO-BAD-1", "--json"});
    const auto runs = nlohmann::json::parse(r.out);
    ASSERT_EQ(runs.size(), 3U) << r.out;
    EXPECT_EQ(runs[0].value("limit_sample", ""), "AS_EXPECTED") << r.out;  // newest first
    EXPECT_EQ(runs[2].value("limit_sample", ""), "NOT_COUNTED") << r.out;
    r = station({"--config", config_, "history", "AIO-0001", "--json"});
    EXPECT_FALSE(nlohmann::json::parse(r.out).at(0).contains("limit_sample")) << r.out;
}

struct NotCaught {
    const char* name;
    bool bad_scenario;  // else: the fault elsewhere
    Env env;
    std::string says;
};

TEST_F(LimitSamples, AKnownBadSampleNotCaughtBlocksThePlanUntilUnblocked) {
    const NotCaught rows[] = {
        {"passes", false, {}, std::string("limit sample AIO-BAD-1 passed (expected FAIL at aio_acceptance ") + kBadCase + ")"},
        {"fails_elsewhere", false, elsewhere(), "limit sample AIO-BAD-1 failed first at aio_acceptance "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(run("AIO-GOOD-1").verdict_outcome, "PASS");
        Result r = run("AIO-BAD-1", row.env);
        EXPECT_NE(r.out.find(row.says), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("plan aio is blocked, the station no longer catches that fault"), std::string::npos)
            << r.out;
        // Blocked even though both samples then give their outcomes.
        ASSERT_EQ(run("AIO-BAD-1", bad()).verdict_outcome, "FAIL");
        expect_refused("AIO-0001", "plan aio is blocked: limit sample AIO-BAD-1 ");
        expect_refused("AIO-0001", "acceptance-station unblock --plan aio --by ID --reason TEXT; nothing run");

        r = station({"--config", config_, "unblock", "--plan", "aio", "--by", "eng1", "--reason", "probe pins replaced"});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_NE(r.out.find("unblocked: plan aio (limit sample AIO-BAD-1 "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("by eng1: probe pins replaced; its limit samples are due again"), std::string::npos)
            << r.out;
        // Runs before the unblock no longer verify.
        expect_refused("AIO-0001", "(due: AIO-GOOD-1, AIO-BAD-1)");
        ASSERT_EQ(run("AIO-GOOD-1").verdict_outcome, "PASS");
        ASSERT_EQ(run("AIO-BAD-1", bad()).verdict_outcome, "FAIL");
        r = run("AIO-0001");
        EXPECT_EQ(r.verdict_outcome, "PASS") << r.out << r.err;
    }
    const Result h = station({"--config", config_, "history", "AIO-BAD-1"});
    EXPECT_NE(h.out.find("limit sample: NOT_CAUGHT"), std::string::npos) << h.out;
}

// A verdict that was never written (its run's end recorded from the spool
// at a later start, or the write failed) is made before the next run.
TEST_F(LimitSamples, AVerdictNotWrittenIsMadeBeforeTheNextRun) {
    ASSERT_EQ(run("AIO-GOOD-1").verdict_outcome, "PASS");
    ASSERT_EQ(run("AIO-BAD-1").verdict_outcome, "PASS");  // not caught
    {
        SQLite::Database db(dir_.file("records.db"), SQLite::OPEN_READWRITE);
        EXPECT_EQ(db.exec("UPDATE limit_sample_runs SET verdict = NULL, why = ''"), 2);
        EXPECT_EQ(db.exec("DELETE FROM verification_blocks"), 1);
    }
    expect_refused("AIO-0001", "plan aio is blocked: limit sample AIO-BAD-1 passed (expected FAIL at aio_acceptance");
    const Result h = station({"--config", config_, "history", "AIO-GOOD-1"});
    EXPECT_NE(h.out.find("limit sample: AS_EXPECTED"), std::string::npos) << h.out;
}

TEST_F(LimitSamples, UnblockRefusesWhatIsNoUnblock) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int exit_status;
        std::string says;
    };
    const Row rows[] = {
        {"not_blocked", {"--plan", "aio", "--by", "eng1", "--reason", "checked"}, 66, "plan aio is not blocked"},
        {"no_such_plan", {"--plan", "rly", "--by", "eng1", "--reason", "checked"}, 64, "no plan \"rly\""},
        {"no_by", {"--plan", "aio", "--reason", "checked"}, 64, "--by is required"},
        {"blank_reason", {"--plan", "aio", "--by", "eng1", "--reason", "  "}, 64, "--reason: what was checked"},
        {"two_line_reason", {"--plan", "aio", "--by", "eng1", "--reason", "a\nb"}, 64, "--reason: what was checked"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = {"--config", config_, "unblock"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Result r = station(args);
        EXPECT_EQ(r.exit_status, row.exit_status) << row.name << ": " << r.err;
        EXPECT_EQ(lines(r.err), 1) << row.name << ": " << r.err;
        EXPECT_NE(r.err.find(row.says), std::string::npos) << row.name << ": " << r.err;
    }
}

struct BadSampleConfig {
    std::string name;
    std::string samples;  // after the plan
    std::string key;
    std::string fault;
};

void PrintTo(const BadSampleConfig& row, std::ostream* out) { *out << row.name; }

const std::string kEvery = "\n[verification]\nevery_h = 8\n";
const std::string kGood = "\n[[plans.limit_samples]]\nserial = \"AIO-GOOD-1\"\nexpect = \"PASS\"\n";
std::string bad_sample(const std::string& fields) {
    return "\n[[plans.limit_samples]]\nserial = \"AIO-BAD-1\"\n" + fields;
}

class BadSamples : public testing::TestWithParam<BadSampleConfig> {};

TEST_P(BadSamples, OneLineNamingFileAndKeyBeforeAnythingRuns) {
    const BadSampleConfig& row = GetParam();
    TempDir dir;
    std::string config = write_config(dir, {{"aio", {program("aio_acceptance")}, 60, false}});
    write_file(config, read_file(config) + row.samples);
    const Result r = station({"--config", config, "run", "--plan", "aio", "--serial", "AIO-BAD-1", "--operator", "op1"});
    SCOPED_TRACE("stdout:\n" + r.out + "stderr:\n" + r.err);
    EXPECT_EQ(r.exit_status, 78);
    EXPECT_EQ(lines(r.err), 1);
    EXPECT_EQ(r.err.rfind("acceptance-station: " + config + ": " + row.key + ": ", 0), 0U);
    EXPECT_NE(r.err.find(row.fault), std::string::npos);
    EXPECT_EQ(r.verdict_outcome, "");
    EXPECT_FALSE(std::filesystem::exists(dir.file("records.db"))) << "records were opened";
}

// serve lists the known-bad samples' programs before it listens: a case
// they lack could never verify the station.
TEST(LimitSampleCase, ServeRefusesACaseItsProgramLacks) {
    TempDir dir;
    std::string config = write_config(dir, {{"aio", {program("aio_acceptance")}, 60, false}});
    write_file(config, read_file(config) + bad_sample("expect = \"FAIL\"\nprogram = \"aio_acceptance\"\n"
                                                      "case = \"Voltage_Output_Mode.Gone\"\n") + kEvery);
    const Result r = station({"--config", config, "serve", "--listen", "127.0.0.1:0"});
    EXPECT_EQ(r.exit_status, 78) << r.out << r.err;
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_EQ(r.err.rfind("acceptance-station: " + config + ": plans[0].limit_samples[0].case: aio_acceptance has no "
                          "test case \"Voltage_Output_Mode.Gone\"", 0),
              0U)
        << r.err;
    EXPECT_EQ(r.out.find("panel on"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadSamples,
    testing::Values(
        BadSampleConfig{"unknown_sample_key", kGood + "colour = \"red\"\n" + kEvery, "plans[0].limit_samples[0].colour",
                        "unknown key"},
        BadSampleConfig{"unknown_verification_key", kGood + "\n[verification]\nevery_h = 8\nevery_m = 5\n",
                        "verification.every_m", "unknown key"},
        BadSampleConfig{"serial_no_pattern_takes", "\n[[plans.limit_samples]]\nserial = \"aio bad\"\nexpect = \"PASS\"\n" + kEvery,
                        "plans[0].limit_samples[0].serial", "no plan takes it"},
        BadSampleConfig{"expect_other", bad_sample("expect = \"BROKEN\"\n") + kEvery, "plans[0].limit_samples[0].expect",
                        "must be \"PASS\" or \"FAIL\""},
        BadSampleConfig{"fail_without_program", bad_sample("expect = \"FAIL\"\ncase = \"A.B\"\n") + kEvery,
                        "plans[0].limit_samples[0].program", "missing"},
        BadSampleConfig{"fail_without_case", bad_sample("expect = \"FAIL\"\nprogram = \"aio_acceptance\"\n") + kEvery,
                        "plans[0].limit_samples[0].case", "missing"},
        BadSampleConfig{"program_not_the_plans",
                        bad_sample("expect = \"FAIL\"\nprogram = \"relay_acceptance\"\ncase = \"A.B\"\n") + kEvery,
                        "plans[0].limit_samples[0].program", "not one of the plan's programs"},
        BadSampleConfig{"case_the_program_lacks",
                        bad_sample("expect = \"FAIL\"\nprogram = \"aio_acceptance\"\ncase = \"Voltage_Output_Mode.No_Such\"\n") +
                            kEvery,
                        "plans[0].limit_samples[0].case", "aio_acceptance has no test case \"Voltage_Output_Mode.No_Such\""},
        BadSampleConfig{"both_every_h_and_shifts", kGood + "\n[verification]\nevery_h = 8\nshifts = [\"06:00\"]\n",
                        "verification", "every_h or shifts, not both"},
        BadSampleConfig{"bad_clock_time", kGood + "\n[verification]\nshifts = [\"06:00\", \"24:00\"]\n",
                        "verification.shifts[1]", "\"24:00\" is not a clock time"},
        BadSampleConfig{"every_h_zero", kGood + "\n[verification]\nevery_h = 0\n", "verification.every_h", "must be 1 to 168"},
        BadSampleConfig{"samples_without_verification", kGood, "verification", "limit samples need [verification]"},
        BadSampleConfig{"verification_without_samples", kEvery, "verification", "no plan has [[plans.limit_samples]]"},
        BadSampleConfig{"sample_twice", kGood + kGood + kEvery, "plans[0].limit_samples[1].serial",
                        "a limit sample of the plan twice"}),
    [](const testing::TestParamInfo<BadSampleConfig>& info) { return info.param.name; });

}  // namespace
}  // namespace stationtest
