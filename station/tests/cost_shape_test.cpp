// What a run, a start of the panel and a scrape of /metrics do does not
// grow with the runs kept nor with the processes on the machine: no
// statement of theirs steps through as many rows as the records hold (a
// preloaded counter of SQLite's steps says which did), a run prepares each
// of its statements once, and the run reads nothing in /proc of a process
// that is not its own.
#include <SQLiteCpp/SQLiteCpp.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "station/store.h"
#include "station_harness.h"

namespace stationtest {
namespace {

// More rows than any statement of a run reads when it reads by an index.
constexpr int kRuns = 20000;

// The station's command with these settings in its own environment (under
// an emulator, passed on to the program it runs rather than taken by it).
std::vector<std::string> with_env(const std::vector<std::string>& args, const Env& set) {
    std::vector<std::string> argv = station_command();
    if (argv.size() > 1) {
        for (const auto& [name, value] : set) {
            std::string setting = name;
            setting += "=";
            setting += value;
            argv.insert(argv.end() - 1, {"-E", setting});
        }
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

Env env_for(const Env& set) { return station_command().size() > 1 ? Env{} : set; }

// A sanitizer build's settings with more of them (ASAN_OPTIONS).
std::string asan_options(const std::string& more) {
    const char* own = std::getenv("ASAN_OPTIONS");
    return (own && *own ? std::string(own) + ":" : std::string()) + more;
}

// GET of a path on loopback: the whole answer, headers and body.
std::string get(int port, const std::string& path) {
    std::string answer;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nConnection: close\r\n\r\n";
        if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buffer[65536];
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return answer;
}

class CostShape : public ::testing::Test {
protected:
    void SetUp() override {
        config_ = write_config(dir_, {{"pass", {fake("waits.sh")}, 60, false}});
        const Result first = station({"--config", config_, "run", "--plan", "pass", "--serial", "UNIT-FIRST"},
                                     {{"FAKE_GO_FILE", config_}});
        ASSERT_EQ(first.exit_status, 0) << first.out << first.err;
        // Many finished runs, and one left open by a station of another
        // boot: the next opening closes it.
        SQLite::Database db(dir_.file("records.db"), SQLite::OPEN_READWRITE);
        db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kRuns) +
                ") INSERT INTO runs (id, station, serial, operator, plan, started_at, finished_at, outcome, "
                "software_version, attempt, station_boot, station_pid) "
                "SELECT printf('gen-%06d', i), 'other', printf('GEN-%06d', i), 'op', 'pass', "
                "strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || i || ' minutes'), "
                "strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || i || ' minutes', '+7 seconds'), "
                "'PASS', 'gen', 1, 'gen-boot', 1 FROM n");
        db.exec("INSERT INTO runs (id, station, serial, operator, plan, started_at, software_version, attempt, "
                "station_boot, station_pid) VALUES ('left-open', 'other', 'GEN-OPEN', 'op', 'pass', "
                "'2026-06-01T00:00:00.000Z', 'gen', 1, 'another boot', 1)");
    }

    // The statements of the station's run of these arguments that stepped
    // kRuns times or more, one a line.
    std::string heavy_statements(const std::vector<std::string>& args) {
        const std::string log = dir_.file("steps.log");
        const Env set = {{"LD_PRELOAD", STATION_STEPS_PRELOAD}, {"STATEMENT_STEPS_LOG", log},
                         {"STATEMENT_STEPS_MIN", std::to_string(kRuns)},
                         {"STATEMENT_PREPARES_LOG", dir_.file("prepares.log")}};
        Env env = env_for(set);
        // The counter comes before a sanitizer's runtime.
        env["ASAN_OPTIONS"] = asan_options("verify_asan_link_order=0");
        env["FAKE_GO_FILE"] = config_;
        const Result r = command(with_env(args, set), env);
        EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
        return read_file(log);
    }

    // The statements prepared more than once by the last heavy_statements
    // (but the transactions' BEGIN and COMMIT, which SQLite prepares at each
    // use), one a line with its count.
    std::string prepared_again() {
        const std::string prepares = read_file(dir_.file("prepares.log"));
        std::map<std::string, int> count;
        std::istringstream lines(prepares);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("BEGIN", 0) != 0 && line.rfind("COMMIT", 0) != 0) ++count[line];
        }
        EXPECT_GT(count.size(), 5U) << "the counter saw no statements: " << prepares;
        std::string again;
        for (const auto& [sql, n] : count) {
            if (n > 1) again += std::to_string(n) + "\t" + sql + "\n";
        }
        return again;
    }

    TempDir dir_;
    std::string config_;
};

// The preloaded counter counts: the same records' runs all read by an
// export are noted (else an empty log below would prove nothing).
TEST_F(CostShape, TheCounterSeesAStatementThatReadsEveryRun) {
    const std::string heavy = heavy_statements({"--config", config_, "export", "--format", "csv", "-o",
                                                dir_.file("runs.csv")});
    EXPECT_NE(heavy.find("FROM runs"), std::string::npos) << heavy;
}

// The opening (runs left open closed, spool recorded, schema checked), the
// run's start and its finish with the figures kept.
TEST_F(CostShape, ARunReadsNoStatementThroughEveryRun) {
    EXPECT_EQ(heavy_statements({"--config", config_, "run", "--plan", "pass", "--serial", "UNIT-COST"}), "");
    // Its start, its finish and the figures around it (taken out and put
    // back: the same statements twice) keep their statements prepared.
    EXPECT_EQ(prepared_again(), "");
    const Result history = station({"--config", config_, "history", "GEN-OPEN", "--json"});
    EXPECT_NE(history.out.find("\"ABORTED\""), std::string::npos) << "the open run was not closed: " << history.out;
}

// The panel's start and a scrape of /metrics, which answers from the counts
// kept (here, made afresh from the generated runs).
TEST_F(CostShape, ServeStartAndMetricsReadNoStatementThroughEveryRun) {
    station::Store(dir_.file("records.db")).rebuild_figures();
    const std::string log = dir_.file("steps.log");
    const Env set = {{"LD_PRELOAD", STATION_STEPS_PRELOAD}, {"STATEMENT_STEPS_LOG", log},
                     {"STATEMENT_STEPS_MIN", std::to_string(kRuns)}};
    Env env = env_for(set);
    env["ASAN_OPTIONS"] = asan_options("verify_asan_link_order=0");
    Started serve(with_env({"--config", config_, "serve", "--listen", "127.0.0.1:0"}, set), env);
    const std::string mark = "panel on http://127.0.0.1:";
    std::string out;
    for (int i = 0; i < 1500 && out.find(mark) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        out = serve.out_so_far();
    }
    const auto at = out.find(mark);
    std::string metrics;
    if (at != std::string::npos) metrics = get(std::stoi(out.substr(at + mark.size())), "/metrics");
    kill(serve.pid(), SIGTERM);
    const Result ended = serve.wait();
    ASSERT_NE(at, std::string::npos) << "serve did not start: " << out << ended.err;
    EXPECT_NE(metrics.find("\nacceptance_runs_total{station=\"other\",plan=\"pass\",outcome=\"ABORTED\"} 1\n"),
              std::string::npos) << metrics;
    EXPECT_NE(metrics.find("\nacceptance_runs_total{station=\"other\",plan=\"pass\",outcome=\"PASS\"} " +
                           std::to_string(kRuns) + "\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("\nacceptance_run_duration_seconds_bucket{station=\"other\",plan=\"pass\",le=\"5\"} 0\n"),
              std::string::npos) << metrics;
    EXPECT_NE(metrics.find("\nacceptance_run_duration_seconds_bucket{station=\"other\",plan=\"pass\",le=\"10\"} " +
                           std::to_string(kRuns) + "\n"), std::string::npos) << metrics;
    EXPECT_EQ(read_file(log), "");
}

// A process of the machine that is none of the station's: the run looks in
// /proc for what its program left behind without reading that process.
TEST_F(CostShape, ARunReadsNothingOfAnUnrelatedProcess) {
    testsupport::Child unrelated({"/bin/sleep", "60"}, {});
    const std::string log = dir_.file("strace.log");
    std::vector<std::string> argv = {STATION_STRACE, "-f", "-qq", "-e", "trace=open,openat", "-o", log};
    for (const auto& word : station_command()) argv.push_back(word);
    for (const char* word : {"--config", config_.c_str(), "run", "--plan", "pass", "--serial", "UNIT-PROC"}) {
        argv.push_back(word);
    }
    // LeakSanitizer cannot look for leaks under ptrace: in a sanitizer
    // build it is left out of this run.
    const Result r = command(argv, {{"FAKE_GO_FILE", config_}, {"ASAN_OPTIONS", asan_options("detect_leaks=0")}});
    kill(unrelated.pid(), SIGKILL);
    unrelated.wait();
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    const std::string opened = read_file(log);
    EXPECT_NE(opened.find("records.db"), std::string::npos) << "no opening seen: " << opened.substr(0, 2000);
    const std::string theirs = "/proc/" + std::to_string(unrelated.pid()) + "/";
    std::istringstream lines(opened);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.find(theirs), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace stationtest
