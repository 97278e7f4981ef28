// A plan's retest limit through the station as the operator runs it: after
// max_attempts failed attempts the unit is sent to repair and refused until
// a line engineer records the repair with `release`; station faults do not
// count, and other units are not held.
#include <gtest/gtest.h>

#include "station_harness.h"

namespace stationtest {
namespace {

struct ReleaseRefusal {
    const char* name;
    std::vector<std::string> args;  // after release
    int exit_status;
    std::string says;
};

class RetestLimit : public testing::Test {
protected:
    void SetUp() override {
        config_ = write_config(dir_, {{"plan", {program("relay_acceptance")}, 60, false}});
        write_file(config_, read_file(config_) + "max_attempts = 2\n");
    }
    Result run(const std::string& serial, const Env& env = {}) {
        return station({"--config", config_, "run", "--plan", "plan", "--serial", serial, "--operator", "op1"}, env);
    }
    Env failing() const { return {{"TAVRIX_SIM_SCENARIO", scenario("relay_coil_5_refused.json")}}; }

    TempDir dir_;
    std::string config_;
};

TEST_F(RetestLimit, SendsTheUnitToRepairAndHoldsItUntilReleased) {
    Result r = run("UNIT-0001", failing());
    EXPECT_EQ(r.verdict_outcome, "FAIL") << r.out << r.err;
    EXPECT_EQ(r.out.find("retest limit"), std::string::npos) << r.out;
    // A station fault (the stand-in cannot read its scenario) is not the unit's.
    r = run("UNIT-0001", {{"TAVRIX_SIM_SCENARIO", dir_.file("no-such-scenario.json")}});
    EXPECT_EQ(r.verdict_outcome, "ERROR") << r.out << r.err;
    r = run("UNIT-0001", failing());
    EXPECT_EQ(r.verdict_outcome, "FAIL") << r.out << r.err;
    EXPECT_NE(r.out.find("retest limit: UNIT-0001 failed 2 attempts on plan plan: send the unit to repair"),
              std::string::npos)
        << r.out;

    r = run("UNIT-0001");
    EXPECT_EQ(r.exit_status, 67) << r.out << r.err;
    EXPECT_EQ(r.verdict_outcome, "") << "a held unit was run: " << r.out;
    EXPECT_NE(r.err.find("UNIT-0001 failed 2 attempts on plan plan (max_attempts 2): send it to repair"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("acceptance-station release UNIT-0001 --by ID --reason TEXT; nothing run"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_EQ(run("UNIT-0002").verdict_outcome, "PASS") << "another unit was held";

    r = station({"--config", config_, "release", "UNIT-0001", "--by", "eng1", "--reason", "relay module reseated"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("released: serial UNIT-0001 plan plan after attempt 3, by eng1: relay module reseated"),
              std::string::npos)
        << r.out;
    r = run("UNIT-0001");
    EXPECT_EQ(r.verdict_outcome, "PASS") << r.out << r.err;
    r = station({"--config", config_, "history", "UNIT-0001"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("RELEASE"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("repaired, by eng1: relay module reseated"), std::string::npos) << r.out;
}

TEST_F(RetestLimit, ReleaseRefusesWhatIsNoRepair) {
    ASSERT_EQ(run("UNIT-0001", failing()).verdict_outcome, "FAIL");
    const ReleaseRefusal rows[] = {
        {"no_by", {"UNIT-0001", "--reason", "fixed"}, 64, "--by is required"},
        {"empty_by", {"UNIT-0001", "--by=", "--reason", "fixed"}, 64, "--by: the operator id is empty"},
        {"blank_reason", {"UNIT-0001", "--by", "eng1", "--reason", "   "}, 64, "--reason: what was repaired"},
        {"two_line_reason", {"UNIT-0001", "--by", "eng1", "--reason", "a\nb"}, 64, "--reason: what was repaired"},
        {"refused_serial", {"unit 1", "--by", "eng1", "--reason", "fixed"}, 64, "nothing recorded"},
        {"never_tested", {"UNIT-0999", "--by", "eng1", "--reason", "fixed"}, 66, "no run of serial UNIT-0999"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {"--config", config_, "release"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Result r = station(args);
        EXPECT_EQ(r.exit_status, row.exit_status) << r.out << r.err;
        EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(station({"--config", config_, "history", "UNIT-0001"}).out.find("RELEASE"), std::string::npos)
        << "a refused release was recorded";
}

}  // namespace
}  // namespace stationtest
