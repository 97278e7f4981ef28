// A configuration that cannot be used stops the station before anything
// runs: one line naming the file, the key and the fault, exit status 78.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "station_harness.h"

namespace stationtest {
namespace {

struct ConfigCase {
    std::string name;
    std::string text;  // {PROGRAM}: a real program; {DIR}: the config's folder
    std::string key;
    std::string fault;
};

void PrintTo(const ConfigCase& row, std::ostream* out) { *out << row.name; }

std::string replaced(std::string text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

const std::string kHead = "station = \"s1\"\ndatabase = \"records.db\"\nserial_pattern = \"^[A-Z0-9-]+$\"\n";
const std::string kPlan = "[[plans]]\nname = \"p\"\ntimeout_s = 60\nprograms = [\"{PROGRAM}\"]\n";

class BadConfig : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(BadConfig, OneLineNamingFileKeyAndFaultBeforeAnythingRuns) {
    const ConfigCase& row = GetParam();
    TempDir dir;
    write_file(dir.file("not-executable"), "#!/bin/sh\n");
    chmod(dir.file("not-executable").c_str(), 0644);
    std::filesystem::create_directory(dir.file("a-folder"));
    const std::string path = dir.file("station.toml");
    if (row.name != "missing_file") {
        write_file(path, replaced(replaced(row.text, "{PROGRAM}", fake("passes.sh")), "{DIR}", dir.path()));
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"run", "--plan", "p", "--serial", "SN-1"}, {"history", "SN-1"}}) {
        std::vector<std::string> full = {"--config", path};
        full.insert(full.end(), args.begin(), args.end());
        const Result r = station(full);
        SCOPED_TRACE(args[0] + "\nstdout:\n" + r.out + "stderr:\n" + r.err);
        EXPECT_EQ(r.exit_status, 78);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "not one line";
        EXPECT_EQ(r.err.rfind("acceptance-station: " + path + ": " + row.key + ": ", 0), 0U);
        EXPECT_NE(r.err.find(row.fault), std::string::npos);
        EXPECT_TRUE(r.out.empty());
        EXPECT_FALSE(std::filesystem::exists(dir.file("records.db"))) << "records were opened";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadConfig,
    ::testing::Values(
        ConfigCase{"missing_file", "", "(file)", "no such file"},
        ConfigCase{"syntax", kHead + "plans = [\n", "line 4", "encountered end-of-file"},
        ConfigCase{"unknown_key", kHead + "statoin = \"x\"\n" + kPlan, "statoin", "unknown key"},
        ConfigCase{"unknown_plan_key", kHead + kPlan + "timeout = 3\n", "plans[0].timeout", "unknown key"},
        ConfigCase{"station_wrong_type", "station = 3\ndatabase = \"r.db\"\nserial_pattern = \"x\"\n" + kPlan,
                   "station", "must be a string, not an integer"},
        ConfigCase{"timeout_wrong_type", kHead + "[[plans]]\nname = \"p\"\ntimeout_s = \"60\"\nprograms = [\"{PROGRAM}\"]\n",
                   "plans[0].timeout_s", "must be an integer, not a string"},
        ConfigCase{"timeout_zero", kHead + "[[plans]]\nname = \"p\"\ntimeout_s = 0\nprograms = [\"{PROGRAM}\"]\n",
                   "plans[0].timeout_s", "must be 1 to 86400"},
        ConfigCase{"trace_wrong_type", kHead + kPlan + "trace = \"yes\"\n", "plans[0].trace", "must be a boolean"},
        ConfigCase{"missing_station", "database = \"r.db\"\nserial_pattern = \"x\"\n" + kPlan, "station", "missing"},
        ConfigCase{"missing_plans", kHead, "plans", "missing"},
        ConfigCase{"no_programs", kHead + "[[plans]]\nname = \"p\"\ntimeout_s = 60\nprograms = []\n",
                   "plans[0].programs", "at least one program"},
        ConfigCase{"program_missing", kHead + "[[plans]]\nname = \"p\"\ntimeout_s = 60\nprograms = [\"/nonexistent/aio\"]\n",
                   "plans[0].programs[0]", "no such program: /nonexistent/aio"},
        ConfigCase{"program_not_executable",
                   kHead + "[[plans]]\nname = \"p\"\ntimeout_s = 60\nprograms = [\"{PROGRAM}\", \"not-executable\"]\n",
                   "plans[0].programs[1]", "not executable"},
        ConfigCase{"program_is_a_folder", kHead + "[[plans]]\nname = \"p\"\ntimeout_s = 60\nprograms = [\"a-folder\"]\n",
                   "plans[0].programs[0]", "not a regular file"},
        ConfigCase{"bad_pattern", "station = \"s\"\ndatabase = \"r.db\"\nserial_pattern = \"([A-Z\"\n" + kPlan,
                   "serial_pattern", "not a regular expression"},
        ConfigCase{"bad_plan_pattern", kHead + kPlan + "serial_pattern = \"(AIO-[0-9]+\"\n", "plans[0].serial_pattern",
                   "not a regular expression"},
        ConfigCase{"unknown_text", kHead + "[texts]\nstart = \"Los\"\nstrat = \"Los\"\n" + kPlan, "texts.strat",
                   "unknown key"},
        ConfigCase{"sound_wrong_type", kHead + "[panel]\nsound = \"off\"\n" + kPlan, "panel.sound",
                   "must be a boolean"},
        ConfigCase{"duplicate_plan", kHead + kPlan + kPlan, "plans[1].name", "defined twice"},
        ConfigCase{"bad_plan_name", kHead + "[[plans]]\nname = \"a b;rm\"\ntimeout_s = 60\nprograms = [\"{PROGRAM}\"]\n",
                   "plans[0].name", "not a plan name"},
        ConfigCase{"grace_out_of_range", kHead + "kill_grace_s = 0\n" + kPlan, "kill_grace_s", "must be 1 to 60"}),
    [](const ::testing::TestParamInfo<ConfigCase>& info) { return info.param.name; });

// A relative database and relative programs are taken from the
// configuration's folder, not from where the station was started.
TEST(ConfigPaths, RelativeToTheConfigurationsFolder) {
    TempDir dir;
    std::filesystem::copy_file(fake("passes.sh"), dir.file("prog.sh"));
    std::filesystem::copy_file(std::string(STATION_FAKES_DIR) + "/common.sh", dir.file("common.sh"));
    write_file(dir.file("station.toml"),
               kHead + "[[plans]]\nname = \"p\"\ntimeout_s = 60\nprograms = [\"prog.sh\"]\n");
    const Result r = station({"--config", dir.file("station.toml"), "run", "--plan", "p", "--serial", "SN-1"});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir.file("records.db")));
    EXPECT_NE(r.out.find("record: " + dir.file("records.db")), std::string::npos) << r.out;
}

// Where the plans have serial patterns of their own, `run` without --plan
// takes the plan the serial fits; none or several: nothing runs.
TEST(PlanBySerial, RunWithoutPlanTakesThePlanTheSerialFits) {
    TempDir dir;
    std::string plans;
    for (const auto& [name, pattern] : {std::pair{"aio", "^AIO-[0-9]+$"}, std::pair{"relay", "^(REL|AIO)-[0-9]+$"},
                                        std::pair{"base", "^BASE-[0-9]+$"}}) {
        plans += "[[plans]]\nname = \"" + std::string(name) + "\"\ntimeout_s = 60\nprograms = [\"" + fake("passes.sh") +
                 "\"]\nserial_pattern = \"" + pattern + "\"\n";
    }
    write_file(dir.file("station.toml"), kHead + plans);
    const std::string config = dir.file("station.toml");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string said;  // in stderr, or the plan in `history`
    };
    for (const Case& c :
         {Case{{"--serial", "BASE-1"}, 0, "base"}, Case{{"--serial", "REL-2"}, 0, "relay"},
          Case{{"--plan", "aio", "--serial", "AIO-3"}, 0, "aio"},
          Case{{"--serial", "AIO-4"}, 64, "the serial fits more than one plan (aio, relay): name the plan; nothing run"},
          Case{{"--serial", "PWM-5"}, 64, "no plan's serial_pattern matches the serial; nothing run"},
          Case{{"--plan", "base", "--serial", "REL-6"}, 64, "does not match plan base's pattern ^BASE-[0-9]+$"}}) {
        std::vector<std::string> argv = {"--config", config, "run"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Result r = station(argv);
        const std::string& serial = c.args.back();
        SCOPED_TRACE(serial + "\nstdout:\n" + r.out + "stderr:\n" + r.err);
        EXPECT_EQ(r.exit_status, c.status);
        if (c.status != 0) {
            EXPECT_NE(r.err.find(c.said), std::string::npos);
            continue;
        }
        const Result history = station({"--config", config, "history", serial, "--json"});
        const auto runs = nlohmann::json::parse(history.out);
        ASSERT_EQ(runs.size(), 1U) << history.out;
        EXPECT_EQ(runs[0].value("plan", ""), c.said);
    }
}

// Usage errors have their own status.
TEST(Usage, BadCommandLinesGive64) {
    TempDir dir;
    const std::string config = write_config(dir, {{"p", {fake("passes.sh")}, 60, false}});
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--config", config},
          {"--config", config, "run", "--serial", "SN-12345"},
          {"--config", config, "run", "--plan", "nope", "--serial", "SN-12345"},
          {"--config", config, "export", "--format", "xml"},
          {"--config", config, "export", "--format", "csv", "--since", "yesterday'; --"},
          // Days and times the calendar does not have.
          {"--config", config, "export", "--format", "csv", "--since", "2026-13-01"},
          {"--config", config, "export", "--format", "csv", "--since", "2026-12-32"},
          {"--config", config, "export", "--format", "csv", "--since", "2026-02-30"},
          {"--config", config, "export", "--format", "csv", "--since", "2025-02-29"},
          {"--config", config, "export", "--format", "junit", "--since", "2026-04-31T08:00:00Z"},
          {"--config", config, "export", "--format", "junit", "--since", "2026-01-01T24:00:00Z"},
          {"--config", config, "export", "--format", "json", "--since", "2026-01-01T23:60Z"},
          {"--config", config, "frobnicate"}}) {
        const Result r = station(args);
        EXPECT_EQ(r.exit_status, 64) << args.back() << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("records.db")));
}

}  // namespace
}  // namespace stationtest
