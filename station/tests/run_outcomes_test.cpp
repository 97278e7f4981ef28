// The outcome of a run, judged and recorded, for good and faulty units and
// for programs that misbehave: acceptance-station run on the built programs
// (simulated modules, fault scenarios) and on small fake programs.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>

#include "station_harness.h"

namespace stationtest {
namespace {

using nlohmann::json;

struct OutcomeCase {
    std::string name;
    std::vector<std::string> programs;
    std::string scenario;                     // file in tests/scenarios, or empty
    int timeout_s;
    int exit_status;
    std::string outcome;                      // of the run
    std::vector<std::string> program_outcomes;
    std::string detail;                       // the run's detail holds this
    std::string failed_case;                  // Suite.Name that must be recorded FAILED, or empty
    std::string failure_text;                 // its failure text holds this
};

void PrintTo(const OutcomeCase& row, std::ostream* out) { *out << row.name; }

class RunOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(RunOutcome, IsJudgedRecordedAndGivesItsExitStatus) {
    const OutcomeCase& row = GetParam();
    TempDir dir;
    const std::string config = write_config(dir, {{"plan", row.programs, row.timeout_s, true}});
    Env env;
    if (!row.scenario.empty()) env["TAVRIX_SIM_SCENARIO"] = scenario(row.scenario);
    env["FAKE_PID_FILE"] = dir.file("pids");
    env["FAKE_WRAPPED"] = program("pwm_acceptance");  // runs_then_hangs.sh, loses_its_folder.sh
    let_crashes_be_signals(env);
    const auto start = std::chrono::steady_clock::now();
    const Result r = station({"--config", config, "run", "--plan", "plan", "--serial", "UNIT-0001", "--operator", "op1"}, env);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SCOPED_TRACE("stdout:\n" + r.out + "stderr:\n" + r.err);

    EXPECT_EQ(r.exit_status, row.exit_status);
    EXPECT_EQ(r.verdict_outcome, row.outcome);
    ASSERT_FALSE(r.run_id.empty());
    const json run = show_json(config, r.run_id);
    EXPECT_EQ(run["outcome"], row.outcome);
    EXPECT_EQ(run["serial"], "UNIT-0001");
    EXPECT_EQ(run["operator"], "op1");
    EXPECT_EQ(run["station"], "test-station");
    EXPECT_EQ(run["attempt"], 1);
    EXPECT_FALSE(run["finished_at"].is_null());
    EXPECT_NE(run["detail"].get<std::string>().find(row.detail), std::string::npos) << run["detail"];
    ASSERT_EQ(run["programs"].size(), row.program_outcomes.size());
    for (std::size_t i = 0; i < row.program_outcomes.size(); ++i) {
        const json& p = run["programs"][i];
        EXPECT_EQ(p["outcome"], row.program_outcomes[i]) << p["path"] << ": " << p["detail"];
        EXPECT_EQ(p["path"], row.programs[i]);
        EXPECT_EQ(p["sha256"].get<std::string>().size(), 64U);
        if (p["outcome"] == "PASS" || p["outcome"] == "FAIL") {
            // Every listed case is in the record, with its result.
            EXPECT_EQ(p["cases"].size(), p["listed_cases"].get<std::size_t>());
            EXPECT_GT(p["listed_cases"].get<int>(), 0);
            EXPECT_FALSE(p["result_json"].get<std::string>().empty());
            EXPECT_EQ(p["exit_status"], p["outcome"] == "PASS" ? 0 : 1);
        }
    }
    if (!row.failed_case.empty()) {
        bool found = false;
        for (const auto& p : run["programs"]) {
            for (const auto& c : p["cases"]) {
                if (c["suite"].get<std::string>() + "." + c["name"].get<std::string>() != row.failed_case) continue;
                found = true;
                // The result its program wrote is kept, whatever the outcome.
                EXPECT_NE(p["result_json"], "") << p["path"];
                EXPECT_EQ(c["outcome"], "FAILED");
                ASSERT_EQ(c["failures"].size(), 1U);
                EXPECT_GT(c["failures"][0]["line"].get<int>(), 0);
                EXPECT_NE(c["failures"][0]["file"].get<std::string>().find("_acceptance.cpp"), std::string::npos);
                EXPECT_NE(c["failures"][0]["text"].get<std::string>().find(row.failure_text), std::string::npos)
                    << c["failures"][0]["text"];
            }
        }
        EXPECT_TRUE(found) << row.failed_case << " is not recorded";
        // show names the failed case and its text.
        const Result shown = station({"--config", config, "show", r.run_id});
        EXPECT_NE(shown.out.find("FAILED " + row.failed_case), std::string::npos) << shown.out;
        EXPECT_NE(shown.out.find(row.failure_text), std::string::npos) << shown.out;
    }
    if (row.outcome == "TIMEOUT") {
        // SIGTERM is ignored by the fake: SIGKILL after the grace period.
        EXPECT_LT(seconds, row.timeout_s + 1 + 10);
        std::istringstream pids(read_file(dir.file("pids")));
        pid_t leader = 0, child = 0;
        ASSERT_TRUE(pids >> leader >> child) << "the hanging fake never ran";
        EXPECT_FALSE(group_alive(leader)) << "processes of group " << leader << " are left";
        EXPECT_NE(kill(child, 0), 0) << "the hanging fake's child " << child << " is left";
    }
}

const std::string kVoltageFault = "aio_voltage_output_takes_10001.json";

INSTANTIATE_TEST_SUITE_P(
    Table, RunOutcome,
    ::testing::Values(
        OutcomeCase{"good_unit", {program("aio_acceptance")}, "", 60, 0, "PASS", {"PASS"}, "", "", ""},
        OutcomeCase{"faulty_unit_names_case_and_text", {program("aio_acceptance")}, kVoltageFault, 60, 1, "FAIL",
                    {"FAIL"}, "Voltage_Output_Mode.Write_Read_Voltage", "Voltage_Output_Mode.Write_Read_Voltage",
                    "Testmodul0.set_OutputRegister(i,Data)"},
        OutcomeCase{"several_programs_pass",
                    {program("aio_acceptance"), program("relay_acceptance"), program("pwm_acceptance"),
                     program("temp_acceptance")},
                    "", 60, 0, "PASS", {"PASS", "PASS", "PASS", "PASS"}, "", "", ""},
        OutcomeCase{"several_programs_one_faulty",
                    {program("aio_acceptance"), program("relay_acceptance"), program("pwm_acceptance")},
                    "relay_coil_5_refused.json", 60, 1, "FAIL", {"PASS", "FAIL", "PASS"}, "relay_acceptance", "", ""},
        OutcomeCase{"crash", {fake("crash.sh")}, "", 60, 2, "ERROR", {"ERROR"}, "SIGSEGV", "", ""},
        OutcomeCase{"crash_between_good_programs", {program("pwm_acceptance"), fake("crash.sh"), program("temp_acceptance")},
                    "", 60, 2, "ERROR", {"PASS", "ERROR", "PASS"}, "SIGSEGV", "", ""},
        OutcomeCase{"hang_times_out", {fake("hang.sh")}, "", 2, 2, "TIMEOUT", {"TIMEOUT"}, "timeout of 2 s", "", ""},
        // pwm_acceptance fails and writes its result; what started it hangs.
        OutcomeCase{"hang_after_a_failure_keeps_it", {fake("runs_then_hangs.sh")}, "pwm_connection_test_7.json", 2, 2,
                    "TIMEOUT", {"TIMEOUT"}, "timeout of 2 s", "Connection_Test.Modul_1",
                    "Testmodul0.ConnectionTest()"},
        // Its work folder removed under it: googletest dies by SIGSEGV; the
        // detail says why, and the next program has a folder again.
        OutcomeCase{"work_folder_removed_under_it", {fake("loses_its_folder.sh"), fake("passes.sh")}, "", 60, 2,
                    "ERROR", {"ERROR", "PASS"}, "was removed while it ran (ended by SIGSEGV)", "", ""},
        OutcomeCase{"no_json_result", {fake("no_json.sh")}, "", 60, 2, "ERROR", {"ERROR"}, "no JSON result", "", ""},
        OutcomeCase{"json_result_beyond_8_mib", {fake("big_json.sh")}, "", 60, 2, "ERROR", {"ERROR"},
                    "result too large", "", ""},
        OutcomeCase{"count_differs_from_list", {fake("wrong_count.sh")}, "", 60, 2, "ERROR", {"ERROR"},
                    "3 test cases listed, 2 in the result", "", ""},
        OutcomeCase{"fail_and_error_give_error", {fake("crash.sh"), program("aio_acceptance")}, kVoltageFault, 60, 2,
                    "ERROR", {"ERROR", "FAIL"}, "SIGSEGV", "Voltage_Output_Mode.Write_Read_Voltage",
                    "Testmodul0.set_OutputRegister(i,Data)"}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

// With the trace kept, the record names the library call that failed.
TEST(RunTrace, ShowNamesTheFailingLibraryCall) {
    TempDir dir;
    const std::string config = write_config(dir, {{"aio", {program("aio_acceptance")}, 60, true}});
    const Result r = station({"--config", config, "run", "--plan", "aio", "--serial", "UNIT-0002"},
                             {{"TAVRIX_SIM_SCENARIO", scenario("aio_voltage_output_takes_10001.json")}});
    ASSERT_EQ(r.exit_status, 1) << r.out << r.err;
    const json run = show_json(config, r.run_id);
    const json& p = run["programs"][0];
    EXPECT_NE(p["trace"].get<std::string>().find("[tavrix_sim] aio#0 construct"), std::string::npos);
    for (const auto& c : p["cases"]) {
        if (c["outcome"] != "FAILED") {
            EXPECT_EQ(c["failing_call"], "");
            continue;
        }
        EXPECT_NE(c["failing_call"].get<std::string>().find("set_OutputRegister reg=1 value=10001 -> 0 fault=faults[0]"),
                  std::string::npos)
            << c["failing_call"];
    }
    const Result shown = station({"--config", config, "show", r.run_id});
    EXPECT_NE(shown.out.find("failing call: [tavrix_sim] aio#0 set_OutputRegister reg=1 value=10001"), std::string::npos)
        << shown.out;
}

// Ctrl-C on the station: the running program's group is ended, the run is
// recorded ABORTED, and the programs after it never start.
TEST(OperatorStop, SigintAbortsRecordsAndLeavesNoProcess) {
    TempDir dir;
    const std::string config =
        write_config(dir, {{"stop", {fake("hang.sh"), fake("passes.sh")}, 120, false}});
    std::vector<std::string> argv = station_command();
    argv.insert(argv.end(), {"--config", config, "run", "--plan", "stop", "--serial", "UNIT-0003"});
    Started started(argv, {{"FAKE_PID_FILE", dir.file("pids")}});
    ASSERT_TRUE(wait_for_file(dir.file("pids"))) << "the program never started: " << started.out_so_far();
    ASSERT_EQ(kill(started.pid(), SIGINT), 0);
    const Result r = started.wait();
    SCOPED_TRACE("stdout:\n" + r.out + "stderr:\n" + r.err);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.verdict_outcome, "ABORTED");
    std::istringstream pids(read_file(dir.file("pids")));
    pid_t leader = 0, child = 0;
    ASSERT_TRUE(pids >> leader >> child);
    EXPECT_FALSE(group_alive(leader));
    EXPECT_NE(kill(child, 0), 0);
    const json run = show_json(config, r.run_id);
    EXPECT_EQ(run["outcome"], "ABORTED");
    ASSERT_EQ(run["programs"].size(), 2U);
    EXPECT_EQ(run["programs"][0]["outcome"], "ABORTED");
    EXPECT_EQ(run["programs"][1]["outcome"], "ABORTED");
    EXPECT_TRUE(run["programs"][1]["exit_status"].is_null()) << "the second program ran";
}

// Without a folder for the programs' results nothing can be judged: ERROR,
// nothing run, nothing recorded.
TEST(WorkFolder, UnusableTmpdirGivesErrorAndRunsNothing) {
    TempDir dir;
    const std::string config = write_config(dir, {{"p", {fake("hang.sh")}, 60, false}});
    const Result r = station({"--config", config, "run", "--plan", "p", "--serial", "UNIT-1"},
                             {{"TMPDIR", dir.file("no-such-folder")}, {"FAKE_PID_FILE", dir.file("pids")}});
    EXPECT_EQ(r.exit_status, 2) << r.out << r.err;
    EXPECT_EQ(r.verdict_outcome, "ERROR");
    EXPECT_NE(r.err.find("nothing run: cannot create a work folder"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("pids"))) << "the program ran";
    const Result history = station({"--config", config, "history", "UNIT-1", "--json"});
    EXPECT_EQ(history.out, "[]\n");
}

// A second run of a unit on a plan is its next attempt.
TEST(Attempts, CountPerSerialAndPlan) {
    TempDir dir;
    const std::string config =
        write_config(dir, {{"a", {fake("passes.sh")}, 60, false}, {"b", {fake("passes.sh")}, 60, false}});
    auto run = [&](const std::string& plan, const std::string& serial) {
        const Result r = station({"--config", config, "run", "--plan", plan, "--serial", serial});
        EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
        return show_json(config, r.run_id)["attempt"].get<int>();
    };
    EXPECT_EQ(run("a", "UNIT-1"), 1);
    EXPECT_EQ(run("a", "UNIT-1"), 2);
    EXPECT_EQ(run("b", "UNIT-1"), 1);
    EXPECT_EQ(run("a", "UNIT-2"), 1);
    EXPECT_EQ(run("a", "UNIT-1"), 3);
}

}  // namespace
}  // namespace stationtest
