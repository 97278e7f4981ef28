// Verdicts from what a program really did: a real googletest program that
// skips, counts a failure it names nowhere or hangs; a program whose
// listing fails; and the device library's warnings, recorded and shown.
#include <SQLiteCpp/SQLiteCpp.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "station/store.h"
#include "station_harness.h"

namespace stationtest {
namespace {

using nlohmann::json;

const std::string kFake = STATION_GTEST_FAKE;

std::map<std::string, std::string> case_outcomes(const json& program) {
    std::map<std::string, std::string> outcomes;
    for (const auto& c : program["cases"]) {
        outcomes[c["suite"].get<std::string>() + "." + c["name"].get<std::string>()] = c["outcome"];
    }
    return outcomes;
}

struct VerdictCase {
    std::string name;
    std::string mode;  // $FAKE_GTEST
    int timeout_s;
    int exit_status;
    std::string outcome;
    std::string detail;  // the program's, after "station-gtest-fake: "; empty for a PASS
    std::map<std::string, std::string> cases;
    std::string shown_count;  // show's count line
};

void PrintTo(const VerdictCase& row, std::ostream* out) { *out << row.name; }

class Verdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(Verdict, AcceptsOnlyCasesThatRanAndPassed) {
    const VerdictCase& row = GetParam();
    TempDir dir;
    const std::string config = write_config(dir, {{"plan", {kFake}, row.timeout_s, false}});
    const Result r = station({"--config", config, "run", "--plan", "plan", "--serial", "UNIT-0001"},
                             {{"FAKE_GTEST", row.mode}});
    SCOPED_TRACE("stdout:\n" + r.out + "stderr:\n" + r.err);
    EXPECT_EQ(r.exit_status, row.exit_status);
    EXPECT_EQ(r.verdict_outcome, row.outcome);
    ASSERT_FALSE(r.run_id.empty());
    const json run = show_json(config, r.run_id);
    ASSERT_EQ(run["programs"].size(), 1U);
    const json& p = run["programs"][0];
    EXPECT_EQ(p["outcome"], row.outcome);
    const std::string name = std::filesystem::path(kFake).filename().string();
    EXPECT_EQ(p["detail"], row.detail.empty() ? "" : name + ": " + row.detail);
    EXPECT_EQ(case_outcomes(p), row.cases);
    // Cases in the order they ran, those that never started last.
    std::vector<std::string> order;
    for (const auto& c : p["cases"]) order.push_back(c["name"]);
    EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "C"}));
    const Result shown = station({"--config", config, "show", r.run_id});
    EXPECT_NE(shown.out.find(row.shown_count), std::string::npos) << shown.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Verdict,
    ::testing::Values(
        VerdictCase{"all_pass", "", 60, 0, "PASS", "",
                    {{"Fake_Gtest.A", "PASSED"}, {"Fake_Gtest.B", "PASSED"}, {"Fake_Gtest.C", "PASSED"}},
                    "3 of 3 test cases passed (3 listed)"},
        VerdictCase{"case_skip", "case_skip", 60, 2, "ERROR",
                    "1 listed test case did not pass or fail: Fake_Gtest.B (SKIPPED)",
                    {{"Fake_Gtest.A", "PASSED"}, {"Fake_Gtest.B", "SKIPPED"}, {"Fake_Gtest.C", "PASSED"}},
                    "2 of 3 test cases passed (3 listed)"},
        // googletest 1.12 writes COMPLETED for bodies it never ran.
        VerdictCase{"environment_skip", "environment_skip", 60, 2, "ERROR",
                    "3 listed test cases did not pass or fail: Fake_Gtest.A (NOT_RUN), Fake_Gtest.B (NOT_RUN), "
                    "Fake_Gtest.C (NOT_RUN)",
                    {{"Fake_Gtest.A", "NOT_RUN"}, {"Fake_Gtest.B", "NOT_RUN"}, {"Fake_Gtest.C", "NOT_RUN"}},
                    "0 of 3 test cases passed (3 listed)"},
        VerdictCase{"uncounted_failure", "uncounted_failure", 60, 2, "ERROR",
                    "exit status 0 but the JSON result counts 1 failed test case and names none",
                    {{"Fake_Gtest.A", "PASSED"}, {"Fake_Gtest.B", "PASSED"}, {"Fake_Gtest.C", "PASSED"}},
                    "3 of 3 test cases passed (3 listed)"},
        VerdictCase{"hang_after_a_pass", "hang", 2, 2, "TIMEOUT",
                    "no end within the timeout of 2 s; Fake_Gtest.B was running",
                    {{"Fake_Gtest.A", "PASSED"}, {"Fake_Gtest.B", "TIMEOUT"}, {"Fake_Gtest.C", "NOT_RUN"}},
                    "1 of 3 test cases passed (3 listed)"}),
    [](const ::testing::TestParamInfo<VerdictCase>& info) { return info.param.name; });

// A scenario with a misspelt key: the library refuses it with one line and
// the listing exits 78; that line is the record's reason.
TEST(ListingFailure, KeepsWhatTheProgramSaid) {
    TempDir dir;
    const std::string config = write_config(dir, {{"plan", {program("aio_acceptance")}, 60, false}});
    const Result r = station({"--config", config, "run", "--plan", "plan", "--serial", "UNIT-0002"},
                             {{"TAVRIX_SIM_SCENARIO", scenario("bad/unknown_key.json")}});
    SCOPED_TRACE("stdout:\n" + r.out + "stderr:\n" + r.err);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.verdict_outcome, "ERROR");
    const json run = show_json(config, r.run_id);
    const json& p = run["programs"][0];
    const std::string detail = p["detail"];
    const std::string head = "aio_acceptance: listing its test cases failed (exit status 78): tavrix_sim: ";
    EXPECT_EQ(detail.rfind(head, 0), 0U) << detail;
    EXPECT_NE(detail.find("occurence"), std::string::npos) << detail;
    EXPECT_EQ(detail.find('\n'), std::string::npos) << detail;
    EXPECT_NE(p["console"].get<std::string>().find("unknown key \"occurence\""), std::string::npos) << p["console"];
    EXPECT_EQ(run["detail"], detail);
}

// The page of a run as the panel serves it on loopback.
std::string run_page(const std::string& config, const std::string& run_id) {
    std::vector<std::string> argv = station_command();
    argv.insert(argv.end(), {"--config", config, "serve", "--listen", "127.0.0.1:0"});
    Started serve(argv, {});
    const std::string mark = "panel on http://127.0.0.1:";
    std::string out;
    for (int i = 0; i < 500 && out.find(mark) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        out = serve.out_so_far();
    }
    const auto at = out.find(mark);
    if (at == std::string::npos) {
        kill(serve.pid(), SIGTERM);
        serve.wait();
        ADD_FAILURE() << "serve did not start: " << out;
        return "";
    }
    const int port = std::stoi(out.substr(at + mark.size()));
    std::string page;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET /runs/" + run_id + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nConnection: close\r\n\r\n";
        if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buffer[65536];
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) page.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    kill(serve.pid(), SIGTERM);
    serve.wait();
    return page;
}

// A fault that never matched a call: the unit passes, and every view says
// the scenario did nothing there.
TEST(LibraryWarnings, AreRecordedAndShownByRunShowAndThePanel) {
    TempDir dir;
    const std::string config = write_config(dir, {{"plan", {program("aio_acceptance")}, 60, false}});
    const std::string warning = "faults[0] never matched a call";
    const Result r = station({"--config", config, "run", "--plan", "plan", "--serial", "UNIT-0003"},
                             {{"TAVRIX_SIM_SCENARIO", scenario("aio_fault_never_matches.json")}});
    SCOPED_TRACE("stdout:\n" + r.out + "stderr:\n" + r.err);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.verdict_outcome, "PASS");
    EXPECT_NE(r.out.find("aio_acceptance: warning: tavrix_sim: scenario "), std::string::npos);
    EXPECT_NE(r.out.find(warning), std::string::npos);

    const json run = show_json(config, r.run_id);
    const json& warnings = run["programs"][0]["warnings"];
    ASSERT_EQ(warnings.size(), 1U) << warnings;
    const std::string line = warnings[0];
    EXPECT_EQ(line.rfind("tavrix_sim: scenario ", 0), 0U) << line;
    EXPECT_EQ(line.substr(line.size() - warning.size()), warning);

    const Result shown = station({"--config", config, "show", r.run_id});
    EXPECT_NE(shown.out.find("warning: " + line), std::string::npos) << shown.out;
    const std::string page = run_page(config, r.run_id);
    EXPECT_NE(page.find("<li>" + line + "</li>"), std::string::npos) << page;

    // Without a scenario there is nothing to warn of.
    const Result good = station({"--config", config, "run", "--plan", "plan", "--serial", "UNIT-0004"});
    EXPECT_EQ(good.exit_status, 0) << good.out << good.err;
    EXPECT_EQ(good.out.find("warning"), std::string::npos) << good.out;
    EXPECT_TRUE(show_json(config, good.run_id)["programs"][0]["warnings"].empty());
}

// Records of the schema before warnings are brought up to date: the runs
// they hold stay, and new runs keep their warnings.
TEST(LibraryWarnings, RecordsOfTheEarlierSchemaAreMigrated) {
    TempDir dir;
    const std::string config = write_config(dir, {{"plan", {program("aio_acceptance")}, 60, false}});
    const Result before = station({"--config", config, "run", "--plan", "plan", "--serial", "UNIT-0005"});
    ASSERT_EQ(before.exit_status, 0) << before.out << before.err;
    {
        SQLite::Database raw(dir.file("records.db"), SQLite::OPEN_READWRITE);
        raw.exec("DROP TABLE case_lists; ALTER TABLE programs DROP COLUMN warnings; PRAGMA user_version=3");
    }
    const Result after = station({"--config", config, "run", "--plan", "plan", "--serial", "UNIT-0005"},
                                 {{"TAVRIX_SIM_SCENARIO", scenario("aio_fault_never_matches.json")}});
    ASSERT_EQ(after.exit_status, 0) << after.out << after.err;
    const json old_run = show_json(config, before.run_id);
    EXPECT_EQ(old_run["outcome"], "PASS");
    EXPECT_TRUE(old_run["programs"][0]["warnings"].empty());
    EXPECT_EQ(show_json(config, after.run_id)["programs"][0]["warnings"].size(), 1U);
    SQLite::Database raw(dir.file("records.db"), SQLite::OPEN_READONLY);
    EXPECT_EQ(raw.execAndGet("PRAGMA user_version").getInt(), station::Store::kSchemaVersion);
}

}  // namespace
}  // namespace stationtest
