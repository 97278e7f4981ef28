// The records survive what a production line does to a station: killed at
// any moment (SIGKILL stands in for a power cut), and a full disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>

#include "station/spool.h"
#include "station/store.h"
#include "station_harness.h"

namespace stationtest {
namespace {

using nlohmann::json;

std::string run_id_of_start(const std::string& out) {
    // "run <id>: plan ..." once the start is recorded.
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("run ", 0) == 0 && line.find(": plan ") != std::string::npos) return line.substr(4, 36);
    }
    return {};
}

TEST(KilledStation, FinishedRunsIntactUnfinishedAbortedNoneLostOrDoubled) {
    constexpr unsigned kSeed = 20261214;
    constexpr int kRuns = 14;
    TempDir dir;
    const std::string config = write_config(dir, {{"aio", {program("aio_acceptance")}, 120, false}});
    const std::vector<std::string> run_args = {"--config", config, "run", "--plan", "aio", "--serial", "UNIT-KILL"};

    // One whole run sets the span the kills are spread over.
    const auto t0 = std::chrono::steady_clock::now();
    const Result first = station(run_args);
    const auto whole_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(first.exit_status, 0) << first.out << first.err;

    std::mt19937 random(kSeed);
    std::uniform_int_distribution<long long> delay_ms(0, whole_ms * 6 / 5);
    std::set<std::string> completed = {first.run_id};  // ended on their own with a verdict
    std::set<std::string> announced;                   // said their start was recorded
    int killed = 0;
    for (int i = 0; i < kRuns; ++i) {
        std::vector<std::string> argv = station_command();
        argv.insert(argv.end(), run_args.begin(), run_args.end());
        Started started(argv, {});
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        kill(started.pid(), SIGKILL);
        const Result r = started.wait();
        if (r.signal == SIGKILL) ++killed;
        if (r.signal == 0) {
            ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
            completed.insert(r.run_id);
        }
        const std::string id = run_id_of_start(r.out);
        if (!id.empty()) announced.insert(id);
    }
    std::printf("seed %u: %d runs, %zu ended on their own, whole run %lld ms\n", kSeed, kRuns + 1, completed.size(),
                static_cast<long long>(whole_ms));

    // The next start closes what was left unfinished.
    const Result restart = station({"--config", config, "history", "UNIT-KILL", "--json"});
    ASSERT_EQ(restart.exit_status, 0) << restart.err;
    const json history = json::parse(restart.out);

    station::Store store(dir.file("records.db"));
    EXPECT_EQ(store.integrity_check(), "ok");
    // Nothing left beside the records: no spool, no room taken for one.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".spool-"), std::string::npos) << entry.path();
    }
    const auto runs = store.select_runs({});
    ASSERT_EQ(runs.size(), history.size());
    EXPECT_LE(runs.size(), static_cast<std::size_t>(kRuns + 1));
    std::set<std::string> ids;
    std::vector<int> attempts;
    int aborted = 0;
    for (const auto& run : runs) {
        SCOPED_TRACE(run.id);
        EXPECT_TRUE(ids.insert(run.id).second) << "run recorded twice";
        attempts.push_back(run.attempt);
        ASSERT_TRUE(run.outcome.has_value()) << "left unfinished";
        EXPECT_FALSE(run.finished_at.empty());
        if (*run.outcome == station::Outcome::Aborted) {
            ++aborted;
            EXPECT_EQ(completed.count(run.id), 0U) << "a run that ended on its own was closed as aborted";
            EXPECT_NE(run.detail.find("station stopped before the run finished"), std::string::npos) << run.detail;
            EXPECT_TRUE(run.programs.empty());
        } else if (*run.outcome == station::Outcome::Error) {
            // Killed between keeping its result in the spool and finishing
            // it: recorded from the spool at the next start, whole, as
            // ERROR (no verdict was given), saying what its program gave.
            EXPECT_EQ(completed.count(run.id), 0U) << "a run that ended on its own was recorded from the spool";
            EXPECT_NE(run.detail.find("recorded from the spool"), std::string::npos) << run.detail;
            EXPECT_NE(run.detail.find("PASS"), std::string::npos) << run.detail;
            ASSERT_EQ(run.programs.size(), 1U);
            EXPECT_EQ(run.programs[0].outcome, station::Outcome::Pass);
            EXPECT_EQ(run.programs[0].cases.size(), static_cast<std::size_t>(run.programs[0].listed_cases));
            EXPECT_GT(run.programs[0].listed_cases, 0);
        } else {
            // Finished: whole (killed after its last write, it is still whole).
            EXPECT_EQ(*run.outcome, station::Outcome::Pass) << run.detail;
            ASSERT_EQ(run.programs.size(), 1U);
            EXPECT_EQ(run.programs[0].cases.size(), static_cast<std::size_t>(run.programs[0].listed_cases));
            EXPECT_GT(run.programs[0].listed_cases, 0);
            EXPECT_FALSE(run.programs[0].console.empty());
        }
    }
    for (const auto& id : completed) EXPECT_EQ(ids.count(id), 1U) << "finished run " << id << " lost";
    for (const auto& id : announced) EXPECT_EQ(ids.count(id), 1U) << "started run " << id << " lost";
    std::sort(attempts.begin(), attempts.end());
    for (std::size_t i = 0; i < attempts.size(); ++i) EXPECT_EQ(attempts[i], static_cast<int>(i) + 1);
    std::printf("killed %d, recorded %zu, closed as aborted %d\n", killed, runs.size(), aborted);
}

// A station killed during its runs leaves the room it took for their
// results: the next start gives it back, and where the run's result was
// written whole into it (killed before it named the file) records that.
TEST(KilledStation, TakenRoomGivenBackAWholeSpoolRecorded) {
    TempDir dir;
    const std::string config = write_config(dir, {{"wait", {fake("waits.sh")}, 60, false}});
    auto killed_run = [&](const std::string& serial) {
        std::vector<std::string> argv = station_command();
        const std::vector<std::string> args = {"--config", config, "run", "--plan", "wait", "--serial", serial};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string pid_file = dir.file(serial + ".pid");
        Started started(argv, {{"FAKE_PID_FILE", pid_file}, {"FAKE_WAIT_S", "2"}});
        wait_for_file(pid_file);
        std::string id = run_id_of_start(started.out_so_far());
        kill(started.pid(), SIGKILL);
        started.wait();
        kill(std::stoi(read_file(pid_file)), SIGKILL);  // its program, left behind
        return id;
    };
    const std::string reserved = killed_run("UNIT-RESERVED");
    ASSERT_FALSE(reserved.empty());
    const std::string reserved_file = dir.file("records.db.spool-" + reserved + ".part");
    EXPECT_TRUE(std::filesystem::exists(reserved_file)) << "no room was taken for the run's results";
    // The next start (itself killed) gives that room back.
    const std::string written = killed_run("UNIT-WRITTEN");
    ASSERT_FALSE(written.empty());
    EXPECT_FALSE(std::filesystem::exists(reserved_file)) << "the room of a run that is over was kept";
    station::RunRecord run;
    run.id = written;
    run.finished_at = "2027-01-04T03:00:00.000Z";
    run.outcome = station::Outcome::Pass;
    station::ProgramRecord p;
    p.path = fake("waits.sh");
    p.outcome = station::Outcome::Pass;
    p.listed_cases = 1;
    p.cases.push_back({"Fake", "One", 0, "PASSED", 1, {}, "", "", "", ""});
    run.programs.push_back(p);
    std::filesystem::rename(station::spool_run(dir.file("elsewhere.db"), run),
                            dir.file("records.db.spool-" + written + ".part"));

    const Result next = station({"--config", config, "run", "--plan", "wait", "--serial", "UNIT-NEXT"},
                                {{"FAKE_GO_FILE", config}});
    EXPECT_EQ(next.exit_status, 0) << next.out << next.err;
    EXPECT_NE(next.err.find("run " + written + " was recorded from the spool"), std::string::npos) << next.err;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().find("records.db.spool-"), std::string::npos) << entry.path();
    }
    EXPECT_EQ(show_json(config, reserved)["outcome"], "ABORTED");
    const json recorded = show_json(config, written);
    EXPECT_EQ(recorded["outcome"], "ERROR");
    ASSERT_EQ(recorded["programs"].size(), 1U);
    EXPECT_EQ(recorded["programs"][0]["cases"].size(), 1U);
}

// The database on a file system with no room left: a run is ERROR, never
// PASS, and the record says so where the little it takes still fits. The
// file system is a small tmpfs in a private mount namespace (on newer
// kernels each file, the run lock's too, takes some of its size).
TEST(FullDisk, RunIsErrorNeverPass) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs in a private mount namespace";
    if (command({"/usr/bin/unshare", "-m", "/bin/true"}).exit_status != 0) {
        GTEST_SKIP() << "unshare -m is not permitted here";
    }
    TempDir dir;
    const std::string mount_point = dir.file("disk");
    std::filesystem::create_directory(mount_point);
    const std::string config =
        write_config(dir, {{"plan", {fake("passes.sh")}, 60, false}}, "^[A-Z0-9-]+$", mount_point + "/records.db");
    std::string station_words;
    for (const auto& word : station_command()) station_words += " '" + word + "'";
    // Steps in one namespace; each step's output goes to dir/<step>.*.
    const std::string script = R"(
set -u
disk=$1 out=$2 config=$3
mount -t tmpfs -o size=512k tmpfs "$disk" || exit 77
fill() { dd if=/dev/zero of="$disk/fill.$1" bs=1k 2>/dev/null; sync; }
step() { name=$1; shift;)" + station_words + R"( --config "$config" "$@" >"$out/$name.out" 2>"$out/$name.err"; echo $? >"$out/$name.status"; }
fill 1
step no_room run --plan plan --serial UNIT-1
rm -f "$disk"/fill.*
step room run --plan plan --serial UNIT-2
FAKE_OUTPUT_BYTES=300000 ; export FAKE_OUTPUT_BYTES
# Room for the start of the run (with the room it takes for the spool),
# not for its 300 kB of output (the close that says so writes the runs,
# their indexes, the outbox and the counts).
dd if=/dev/zero of="$disk/spare" bs=1k count=144 2>/dev/null
fill 2
rm -f "$disk/spare"
step filled_up run --plan plan --serial UNIT-3
unset FAKE_OUTPUT_BYTES
rm -f "$disk"/fill.*
step history history UNIT-3 --json
# Room for nothing at the start of a run (the records open).
fill 3
step full_at_start run --plan plan --serial UNIT-4
rm -f "$disk"/fill.*
step history_at_start history UNIT-4 --json
)";
    write_file(dir.file("steps.sh"), script);
    const Result ns = command({"/usr/bin/unshare", "-m", "/bin/sh", dir.file("steps.sh"), mount_point, dir.path(), config});
    if (ns.exit_status == 77) GTEST_SKIP() << "cannot mount a tmpfs: " << ns.err;
    ASSERT_EQ(ns.exit_status, 0) << ns.err;
    auto step = [&](const std::string& name) {
        Result r;
        r.exit_status = std::stoi(read_file(dir.file(name + ".status")));
        r.out = read_file(dir.file(name + ".out"));
        r.err = read_file(dir.file(name + ".err"));
        return r;
    };

    const Result no_room = step("no_room");
    EXPECT_EQ(no_room.exit_status, 2) << no_room.out << no_room.err;
    EXPECT_NE(no_room.out.find("verdict: ERROR"), std::string::npos) << no_room.out;
    EXPECT_EQ(no_room.out.find("PASS"), std::string::npos) << no_room.out;
    EXPECT_NE(no_room.err.find("record cannot be written"), std::string::npos) << no_room.err;
    EXPECT_NE(no_room.out.find("run - (no record)"), std::string::npos) << no_room.out;

    const Result room = step("room");
    EXPECT_EQ(room.exit_status, 0) << room.out << room.err;

    // No room for the run's start: nothing runs, and no run id is shown that
    // the records do not hold; the cause is said as it is.
    const Result at_start = step("full_at_start");
    EXPECT_EQ(at_start.exit_status, 2) << at_start.out << at_start.err;
    EXPECT_NE(at_start.out.find("verdict: ERROR serial UNIT-4 run - (no record)"), std::string::npos) << at_start.out;
    EXPECT_NE(at_start.err.find("disk full"), std::string::npos) << at_start.err;
    EXPECT_EQ(at_start.err.find("disk I/O error"), std::string::npos) << at_start.err;
    const Result history_at_start = step("history_at_start");
    ASSERT_EQ(history_at_start.exit_status, 66) << history_at_start.err;  // no run of that serial
    EXPECT_EQ(json::parse(history_at_start.out).size(), 0U) << history_at_start.out;

    const Result filled = step("filled_up");
    EXPECT_EQ(filled.exit_status, 2) << filled.out << filled.err;
    EXPECT_NE(filled.out.find("verdict: ERROR"), std::string::npos) << filled.out;
    EXPECT_EQ(filled.out.find("verdict: PASS"), std::string::npos) << filled.out;
    EXPECT_NE(filled.err.find("could not be written"), std::string::npos) << filled.err;
    EXPECT_NE(filled.err.find("disk full"), std::string::npos) << filled.err;
    EXPECT_EQ(filled.err.find("disk I/O error"), std::string::npos) << filled.err;

    // Afterwards the run is in the records as ERROR, said in the little
    // room that was left; never PASS.
    const Result history = step("history");
    ASSERT_EQ(history.exit_status, 0) << history.err;
    const json runs = json::parse(history.out);
    ASSERT_EQ(runs.size(), 1U) << history.out;
    EXPECT_EQ(runs[0]["outcome"], "ERROR") << runs[0].dump();
    EXPECT_NE(runs[0]["detail"].get<std::string>().find("record not written"), std::string::npos) << runs[0].dump();
}

// The disk filled up while the programs run, to each of a sweep of levels
// (records that grow run by run on a 2 MiB tmpfs): whatever is left at the
// finish, the results are kept (in the records, or in the spool until the
// next start), the operator is told the outcome the records come to hold,
// and the terminal says in one line where the results went.
TEST(FullDisk, FinishKeepsTheResultsWhateverIsLeft) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs in a private mount namespace";
    if (command({"/usr/bin/unshare", "-m", "/bin/true"}).exit_status != 0) {
        GTEST_SKIP() << "unshare -m is not permitted here";
    }
    TempDir dir;
    const std::string mount_point = dir.file("disk");
    std::filesystem::create_directory(mount_point);
    // Passes (60 kB of output), after filling the disk up to $LEFT_KIB.
    const std::string fills = dir.file("fills.sh");
    write_file(fills, R"(#!/bin/sh
case " $* " in *" --gtest_list_tests "*) ;; *)
  avail=$(df -k --output=avail "$FILL_DISK" | tail -1)
  count=$((avail - LEFT_KIB))
  [ $count -gt 0 ] && dd if=/dev/zero of="$FILL_DISK/fill" bs=1k count=$count 2>/dev/null
esac
FAKE_OUTPUT=$(head -c 60000 /dev/zero | tr '\0' x) exec ")" + fake("passes.sh") + R"(" "$@"
)");
    std::filesystem::permissions(fills, std::filesystem::perms::owner_all);
    // Before it, one that passes with 30 kB of output while there is room.
    const std::string talks = dir.file("talks.sh");
    write_file(talks, "#!/bin/sh\nFAKE_OUTPUT=$(head -c 30000 /dev/zero | tr '\\0' y) exec \"" + fake("passes.sh") +
                          "\" \"$@\"\n");
    std::filesystem::permissions(talks, std::filesystem::perms::owner_all);
    const std::string config =
        write_config(dir, {{"plan", {talks, fills}, 60, false}}, "^[A-Z0-9-]+$", mount_point + "/records.db");
    std::string station_words;
    for (const auto& word : station_command()) station_words += " '" + word + "'";
    const std::vector<int> levels = {0, 16, 40, 80, 160, 240};
    std::string levels_text;
    for (int level : levels) levels_text += " " + std::to_string(level);
    const std::string script = R"(
set -u
disk=$1 out=$2 config=$3
mount -t tmpfs -o size=2m tmpfs "$disk" || exit 77
FILL_DISK=$disk ; export FILL_DISK
station() {)" + station_words + R"( --config "$config" "$@"; }
for left in)" + levels_text + R"(; do
  LEFT_KIB=$left station run --plan plan --serial "UNIT-$left" >"$out/$left.out" 2>"$out/$left.err"
  echo $? >"$out/$left.status"
  ls "$disk" >"$out/$left.left"
  rm -f "$disk/fill"
  # The next start, with room again, records what the spool kept.
  station history "UNIT-$left" --json >"$out/$left.history" 2>"$out/$left.history_err"
  id=$(sed -n 's/^verdict: .* run //p' "$out/$left.out")
  station show "$id" --json >"$out/$left.show" 2>/dev/null
  ls "$disk" >"$out/$left.after"
done
)";
    write_file(dir.file("steps.sh"), script);
    const Result ns =
        command({"/usr/bin/unshare", "-m", "/bin/sh", dir.file("steps.sh"), mount_point, dir.path(), config});
    if (ns.exit_status == 77) GTEST_SKIP() << "cannot mount a tmpfs: " << ns.err;
    ASSERT_EQ(ns.exit_status, 0) << ns.err;

    int spooled = 0, cuts = 0;
    for (int level : levels) {
        const std::string name = std::to_string(level);
        SCOPED_TRACE(name + " KiB left at the finish");
        const int status = std::stoi(read_file(dir.file(name + ".status")));
        const std::string out = read_file(dir.file(name + ".out"));
        const std::string err = read_file(dir.file(name + ".err"));
        const std::string told = out.find("verdict: PASS") != std::string::npos    ? "PASS"
                                 : out.find("verdict: ERROR") != std::string::npos ? "ERROR"
                                                                                   : "";
        ASSERT_NE(told, "") << out << err;
        EXPECT_EQ(status, told == "PASS" ? 0 : 2) << err;
        EXPECT_EQ(out.find("(no record)"), std::string::npos) << "the run was not started: " << out << err;
        // Where the results went, in one line: the records, or the spool.
        if (told == "PASS") {
            EXPECT_NE(out.find("record: " + mount_point + "/records.db"), std::string::npos) << out;
            EXPECT_EQ(err, "");
        } else {
            ++spooled;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_NE(err.find("could not be written"), std::string::npos) << err;
            EXPECT_NE(err.find("kept in the spool " + mount_point + "/records.db.spool-"), std::string::npos) << err;
            EXPECT_NE(read_file(dir.file(name + ".left")).find("records.db.spool-"), std::string::npos);
            EXPECT_NE(read_file(dir.file(name + ".history_err")).find("was recorded from the spool"),
                      std::string::npos)
                << read_file(dir.file(name + ".history_err"));
        }
        // Recorded as told, with every case, nothing left beside the records.
        const json history = json::parse(read_file(dir.file(name + ".history")));
        ASSERT_EQ(history.size(), 1U) << history.dump();
        EXPECT_EQ(history[0]["outcome"], told) << history[0].dump();
        const json shown = json::parse(read_file(dir.file(name + ".show")));
        ASSERT_EQ(shown["programs"].size(), 2U) << shown.dump();
        for (int i = 0; i < 2; ++i) {
            const json& p = shown["programs"][i];
            EXPECT_EQ(p["outcome"], "PASS") << p["detail"];
            ASSERT_EQ(p["cases"].size(), 2U) << p.dump();
            for (const auto& c : p["cases"]) EXPECT_EQ(c["outcome"], "PASSED") << c.dump();
            EXPECT_NE(p["console"].get<std::string>().find("[       OK ] Fake.Two"), std::string::npos);
            EXPECT_FALSE(p["result_json"].get<std::string>().empty());
        }
        // The first program's output had its room before the disk filled:
        // whole. The second's is whole or, where no more than the room
        // taken for the run was left, its two ends with the cut marked.
        EXPECT_NE(shown["programs"][0]["console"].get<std::string>().find(std::string(30000, 'y')), std::string::npos);
        const std::string console = shown["programs"][1]["console"].get<std::string>();
        const bool whole = console.find(std::string(60000, 'x')) != std::string::npos;
        const bool cut = console.find("[acceptance-station: output cut here to fit the room kept for the results]") !=
                         std::string::npos;
        EXPECT_NE(whole, cut) << console.size();
        cuts += cut;
        EXPECT_EQ(read_file(dir.file(name + ".after")).find(".spool-"), std::string::npos)
            << read_file(dir.file(name + ".after"));
    }
    // The sweep reaches finishes that the records could not take.
    EXPECT_GT(spooled, 0);
    EXPECT_GT(cuts, 0) << "no level left too little for the whole output";
    std::printf("%d of %zu finishes kept in the spool, %d of them with the output cut\n", spooled, levels.size(), cuts);
}

// The records locked by another writer past the wait when the run
// finishes: the results are kept in the spool, the terminal says so, and
// the next start records them (as ERROR, which is what the operator was
// told) with every program and case, instead of "killed or power lost".
TEST(LockedRecords, ResultsKeptInSpoolAndRecordedAtNextStart) {
    TempDir dir;
    const std::string config = write_config(dir, {{"wait", {fake("waits.sh")}, 60, false}});
    std::vector<std::string> argv = station_command();
    argv.insert(argv.end(), {"--config", config, "run", "--plan", "wait", "--serial", "UNIT-SPOOL"});
    Started run(argv, {{"FAKE_PID_FILE", dir.file("pid")}, {"FAKE_GO_FILE", dir.file("go")}});
    ASSERT_TRUE(wait_for_file(dir.file("pid")));
    // Another writer holds the records until told (at most 90 s).
    const std::string locker = R"(
import os, sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=30)
db.execute("BEGIN EXCLUSIVE")
open(sys.argv[2], "w").close()
for _ in range(900):
    if os.path.exists(sys.argv[3]):
        break
    time.sleep(0.1)
db.execute("ROLLBACK")
)";
    Started lock({"/usr/bin/python3", "-c", locker, dir.file("records.db"), dir.file("locked"), dir.file("unlock")}, {});
    ASSERT_TRUE(wait_for_file(dir.file("locked")));
    write_file(dir.file("go"), "");
    const Result r = run.wait();
    write_file(dir.file("unlock"), "");
    EXPECT_EQ(lock.wait().exit_status, 0);

    EXPECT_EQ(r.exit_status, 2) << r.out << r.err;
    EXPECT_EQ(r.verdict_outcome, "ERROR") << r.out;
    ASSERT_FALSE(r.run_id.empty()) << r.out;
    const std::string spool = dir.file("records.db.spool-" + r.run_id);
    EXPECT_NE(r.err.find("kept in the spool " + spool), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::exists(spool));

    // The next start, whatever the command, records it first.
    const Result history = station({"--config", config, "history", "UNIT-SPOOL", "--json"});
    ASSERT_EQ(history.exit_status, 0) << history.err;
    EXPECT_NE(history.err.find("run " + r.run_id + " was recorded from the spool"), std::string::npos) << history.err;
    EXPECT_EQ(history.err.find("left unfinished"), std::string::npos) << history.err;
    EXPECT_FALSE(std::filesystem::exists(spool)) << "the spool is left after it was recorded";
    const json run_record = show_json(config, r.run_id);
    EXPECT_EQ(run_record["outcome"], "ERROR");
    const std::string detail = run_record["detail"];
    EXPECT_NE(detail.find("spool"), std::string::npos) << detail;
    EXPECT_NE(detail.find("PASS"), std::string::npos) << detail;
    ASSERT_EQ(run_record["programs"].size(), 1U);
    const json& spooled = run_record["programs"][0];
    EXPECT_EQ(spooled["outcome"], "PASS");
    ASSERT_EQ(spooled["cases"].size(), 1U);
    EXPECT_EQ(spooled["cases"][0]["name"], "One");
    EXPECT_EQ(spooled["cases"][0]["outcome"], "PASSED");
    EXPECT_NE(spooled["console"].get<std::string>().find("[       OK ] Fake.One"), std::string::npos);
    EXPECT_FALSE(spooled["result_json"].get<std::string>().empty());
    // Once only.
    const Result again = station({"--config", config, "history", "UNIT-SPOOL", "--json"});
    EXPECT_EQ(again.err.find("spool"), std::string::npos) << again.err;
    EXPECT_EQ(json::parse(again.out).size(), 1U);
}

// The panel reads the records while it runs a plan in the same process: a
// second opening must not close that run as abandoned; a run left by a
// process that is gone is closed.
TEST(Recovery, LeavesRunsOfThisProcessAndOfLiveStationsAlone) {
    TempDir dir;
    const std::string db = dir.file("records.db");
    station::Store running(db);
    station::RunRecord run;
    run.id = "00000000-0000-4000-8000-000000000001";
    run.station = "s";
    run.serial = "UNIT-1";
    run.plan = "p";
    run.started_at = "2026-01-01T00:00:00.000Z";
    run.software_version = "test";
    running.start_run(run);
    {
        station::Store reader(db);
        EXPECT_TRUE(reader.recovered().empty());
        const auto again = reader.load_run(run.id);
        ASSERT_TRUE(again.has_value());
        EXPECT_FALSE(again->outcome.has_value()) << "closed while still running";
    }
    run.outcome = station::Outcome::Pass;
    run.finished_at = "2026-01-01T00:00:01.000Z";
    running.finish_run(run);

    // A station killed in the middle of a run: its start is recorded, the
    // process is gone.
    TempDir other;
    const std::string config = write_config(other, {{"hang", {fake("hang.sh")}, 120, false}});
    std::vector<std::string> argv = station_command();
    argv.insert(argv.end(), {"--config", config, "run", "--plan", "hang", "--serial", "UNIT-2"});
    std::string id;
    {
        Started started(argv, {{"FAKE_PID_FILE", other.file("pids")}});
        ASSERT_TRUE(wait_for_file(other.file("pids")));
        // Still running: a reader leaves it alone.
        station::Store reader(other.file("records.db"));
        EXPECT_TRUE(reader.recovered().empty());
        kill(started.pid(), SIGKILL);
        id = run_id_of_start(started.wait().out);
    }
    // The hanging program outlives the killed station; end it.
    std::istringstream pids(read_file(other.file("pids")));
    pid_t leader = 0;
    ASSERT_TRUE(pids >> leader);
    kill(-leader, SIGKILL);
    station::Store after(other.file("records.db"));
    ASSERT_EQ(after.recovered().size(), 1U);
    EXPECT_EQ(after.recovered()[0], id);
    EXPECT_EQ(after.load_run(id)->outcome, station::Outcome::Aborted);
}

// The reading commands need no write access: records on a read-only mount,
// or of another user (file 0444 in a folder 0555), read as they are and stay
// untouched. As root the one is a read-only bind mount in a private mount
// namespace, the other the command run as an unprivileged user.
struct ReadOnlyRow {
    const char* name;
    bool needs_root;
    // The command's words before the station's own, given the records' folder.
    std::vector<std::string> (*wrap)(const std::string& folder);
};

const ReadOnlyRow kReadOnly[] = {
    {"read_only_mount", true,
     [](const std::string& folder) {
         return std::vector<std::string>{
             "/usr/bin/unshare", "-m", "/bin/sh", "-c",
             "mount --bind \"$0\" \"$0\" && mount -o remount,ro,bind \"$0\" \"$0\" && exec \"$@\"", folder};
     }},
    {"another_users_file", false,
     [](const std::string&) {
         if (geteuid() != 0) return std::vector<std::string>{};  // the owner's own 0444 file is read-only too
         return std::vector<std::string>{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
     }},
};

class ReadOnlyRecords : public ::testing::TestWithParam<ReadOnlyRow> {};

TEST_P(ReadOnlyRecords, HistoryShowAndExportReadThemUntouched) {
    if (GetParam().needs_root && geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
    TempDir dir;
    const std::string config = write_config(dir, {{"p", {fake("passes.sh")}, 60, false}});
    const Result run = station({"--config", config, "run", "--plan", "p", "--serial", "SN-RO"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::vector<std::vector<std::string>> commands = {
        {"--config", config, "history", "SN-RO", "--json"},
        {"--config", config, "show", run.run_id, "--json"},
        {"--config", config, "export", "--format", "junit"},
        {"--config", config, "export", "--format", "csv", "--serial", "SN-RO", "--since", "2020-01-01"}};
    std::vector<std::string> expected;
    expected.reserve(commands.size());
    for (const auto& args : commands) expected.push_back(station(args).out);
    const std::string db = dir.file("records.db");
    // As a station leaves them when it closes them last: no -wal, no -shm
    // (a reader then cannot make the index it reads through in this folder).
    { station::Store last(db); }
    ASSERT_FALSE(std::filesystem::exists(db + "-wal"));
    ASSERT_FALSE(std::filesystem::exists(db + "-shm"));
    const std::string bytes = read_file(db);

    std::filesystem::permissions(db, std::filesystem::perms(0444));
    std::filesystem::permissions(config, std::filesystem::perms(0444));
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0555));
    for (std::size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(commands[i][2]);
        std::vector<std::string> argv = GetParam().wrap(dir.path());
        for (const auto& word : station_command()) argv.push_back(word);
        argv.insert(argv.end(), commands[i].begin(), commands[i].end());
        const Result r = command(argv);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, expected[i]);
    }
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0700));
    EXPECT_EQ(read_file(db), bytes) << "the records were written";
    EXPECT_FALSE(std::filesystem::exists(db + "-wal"));
}

INSTANTIATE_TEST_SUITE_P(Records, ReadOnlyRecords, ::testing::ValuesIn(kReadOnly),
                         [](const ::testing::TestParamInfo<ReadOnlyRow>& info) { return std::string(info.param.name); });

// Results waiting in the spool belong in what a reading command shows; where
// the records cannot take them (read-only), history says so beside what it
// shows, and an export, which must hold every run, is refused in one line.
TEST(ReadOnlyRecordsWithSpool, HistoryWarnsAndExportRefuses) {
    if (geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
    TempDir dir;
    const std::string config = write_config(dir, {{"p", {fake("passes.sh")}, 60, false}});
    const Result run = station({"--config", config, "run", "--plan", "p", "--serial", "SN-SP"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    { station::Store last(dir.file("records.db")); }
    write_file(dir.file("records.db.spool-waiting"), "{}");
    auto read_only = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = kReadOnly[0].wrap(dir.path());
        for (const auto& word : station_command()) argv.push_back(word);
        argv.insert(argv.end(), args.begin(), args.end());
        return command(argv);
    };
    const Result history = read_only({"--config", config, "history", "SN-SP"});
    EXPECT_EQ(history.exit_status, 0) << history.err;
    EXPECT_NE(history.out.find(run.run_id), std::string::npos) << history.out;
    EXPECT_NE(history.err.find("1 run(s) wait in the spool"), std::string::npos) << history.err;
    const Result exported = read_only({"--config", config, "export", "--format", "csv"});
    EXPECT_EQ(exported.exit_status, 74) << exported.err;
    EXPECT_EQ(exported.out, "");
    EXPECT_EQ(std::count(exported.err.begin(), exported.err.end(), '\n'), 1) << exported.err;
    EXPECT_NE(exported.err.find("wait in the spool"), std::string::npos) << exported.err;
}

// A spool file that cannot be read as a run (cut short, not a run at all)
// is never passed over in silence: the first start sets it aside under a
// name that says so, and every start names it in one line; the run goes on.
struct BadSpoolRow {
    const char* name;
    std::string content;  // "<half>": the first half of a real spooled run
};

const BadSpoolRow kBadSpools[] = {
    {"truncated", "<half>"},
    {"garbage", "not a spooled run\n"},
    {"empty", ""},
    {"json_not_cbor", "{\"id\": \"0\", \"programs\": []}"},
};

class BadSpool : public ::testing::TestWithParam<BadSpoolRow> {};

TEST_P(BadSpool, SetAsideAndNamedAtEveryStart) {
    TempDir dir;
    const std::string config = write_config(dir, {{"plan", {fake("passes.sh")}, 60, false}});
    ASSERT_EQ(station({"--config", config, "run", "--plan", "plan", "--serial", "SN-BAD"}).exit_status, 0);
    const std::string bad = dir.file("records.db.spool-6a1f2a0e-5b0c-4f3e-9d55-0c6f3cf0a9b1");
    std::string content = GetParam().content;
    if (content == "<half>") {
        station::RunRecord run;
        run.id = "6a1f2a0e-5b0c-4f3e-9d55-0c6f3cf0a9b1";
        run.finished_at = "2027-01-04T03:00:00.000Z";
        run.outcome = station::Outcome::Pass;
        station::ProgramRecord p;
        p.path = "/opt/acceptance/aio_acceptance";
        p.console = std::string(2000, 'x');
        p.cases.push_back({"Fake", "One", 0, "PASSED", 1, {}, "", "", "", ""});
        run.programs.push_back(p);
        const std::string whole = read_file(station::spool_run(dir.file("spare.db"), run));
        content = whole.substr(0, whole.size() / 2);
    }
    write_file(bad, content);
    const std::string aside = bad + ".unreadable";
    const std::string said = "acceptance-station: " + aside +
                             ": a spool file that cannot be read as a run, set aside; nothing was recorded from it";
    // The start that sets it aside, and a later one.
    const std::vector<std::vector<std::string>> starts = {{"run", "--plan", "plan", "--serial", "SN-BAD"},
                                                          {"history", "SN-BAD"}};
    for (const auto& args : starts) {
        SCOPED_TRACE(args[0]);
        std::vector<std::string> argv = {"--config", config};
        argv.insert(argv.end(), args.begin(), args.end());
        const Result r = station(argv);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind(said, 0), 0U) << r.err;
        EXPECT_FALSE(std::filesystem::exists(bad));
        EXPECT_EQ(read_file(aside), content) << "set aside changed";
    }
    const Result history = station({"--config", config, "history", "SN-BAD", "--json"});
    EXPECT_EQ(json::parse(history.out).size(), 2U) << "the run beside it was not recorded";
}

INSTANTIATE_TEST_SUITE_P(Rows, BadSpool, ::testing::ValuesIn(kBadSpools),
                         [](const ::testing::TestParamInfo<BadSpoolRow>& info) { return std::string(info.param.name); });

// Records of another schema: an older one that has the runs' tables is read
// as it is and not migrated by a reading command; one too old (or newer)
// is refused in one line, each with its own status.
struct SchemaRow {
    const char* name;
    int version;
    bool runs_tables;  // false: a database of something else
    int exit_status;
    const char* said;  // in the one line of a refusal
};

const SchemaRow kSchemas[] = {
    {"current", station::Store::kSchemaVersion, true, 0, ""},
    {"before_the_symptoms", station::Store::kSymptomsVersion - 1, true, 0, ""},
    {"before_the_case_lists", 4, true, 0, ""},
    {"before_the_warnings", 3, true, 0, ""},
    {"before_the_outbox", 2, true, 0, ""},
    {"first", 1, true, 0, ""},
    {"no_schema_yet", 0, false, 65, "too old to be read as it is"},
    {"newer", station::Store::kSchemaVersion + 1, true, 74, "newer than this station's"},
};

class RecordsSchema : public ::testing::TestWithParam<SchemaRow> {};

TEST_P(RecordsSchema, ReadAsItIsOrRefusedInOneLine) {
    const SchemaRow& row = GetParam();
    TempDir dir;
    const std::string config = write_config(dir, {{"p", {fake("passes.sh")}, 60, false}});
    const std::string db = dir.file("records.db");
    std::string id;
    if (row.runs_tables) {
        const Result run = station({"--config", config, "run", "--plan", "p", "--serial", "SN-S"});
        ASSERT_EQ(run.exit_status, 0) << run.err;
        id = run.run_id;
    }
    {
        SQLite::Database records(db, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        if (!row.runs_tables) records.exec("CREATE TABLE notes (text TEXT)");
        // What later versions added goes, as if never made.
        if (row.runs_tables && row.version < station::Store::kSymptomsVersion) {
            records.exec("ALTER TABLE cases DROP COLUMN symptom_code; ALTER TABLE cases DROP COLUMN symptom_text; "
                         "ALTER TABLE cases DROP COLUMN symptom_next");
        }
        if (row.runs_tables && row.version < 5) records.exec("DROP TABLE case_lists");
        if (row.runs_tables && row.version < 4) records.exec("ALTER TABLE programs DROP COLUMN warnings");
        if (row.runs_tables && row.version < 3) records.exec("DROP TABLE outbox; DROP TABLE central_link");
        if (row.runs_tables && row.version < 2) records.exec("DROP INDEX runs_first_attempts; DROP INDEX runs_latest; DROP INDEX cases_failed");
        records.exec("PRAGMA user_version=" + std::to_string(row.version));
    }
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--config", config, "history", "SN-S", "--json"},
                                                 {"--config", config, "export", "--format", "json"}}) {
        SCOPED_TRACE(args[2]);
        const Result r = station(args);
        EXPECT_EQ(r.exit_status, row.exit_status) << r.err;
        if (row.exit_status == 0) {
            EXPECT_NE(r.out.find(id), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_NE(r.err.find(row.said), std::string::npos) << r.err;
        }
    }
    if (row.runs_tables && row.exit_status == 0) {
        const Result shown = station({"--config", config, "show", id});
        EXPECT_EQ(shown.exit_status, 0) << shown.err;
    }
    SQLite::Database records(db, SQLite::OPEN_READONLY);
    EXPECT_EQ(records.execAndGet("PRAGMA user_version").getInt(), row.version) << "migrated by a reading command";
}

INSTANTIATE_TEST_SUITE_P(Versions, RecordsSchema, ::testing::ValuesIn(kSchemas),
                         [](const ::testing::TestParamInfo<SchemaRow>& info) { return std::string(info.param.name); });

// No records yet: the reading commands find no run and make no file.
TEST(NoRecordsYet, ReadingFindsNothingAndCreatesNothing) {
    TempDir dir;
    const std::string config = write_config(dir, {{"p", {fake("passes.sh")}, 60, false}});
    const Result history = station({"--config", config, "history", "SN-1", "--json"});
    EXPECT_EQ(history.exit_status, 66) << history.err;
    EXPECT_EQ(history.out, "[]\n");
    EXPECT_EQ(station({"--config", config, "show", "00000000-0000-4000-8000-000000000000"}).exit_status, 66);
    const Result exported = station({"--config", config, "export", "--format", "json"});
    EXPECT_EQ(exported.exit_status, 0) << exported.err;
    EXPECT_EQ(nlohmann::json::parse(exported.out)["runs"].size(), 0U);
    EXPECT_FALSE(std::filesystem::exists(dir.file("records.db")));
}


// One unit tested twice, failed then passed, on plans with and without the
// call trace: what history and show tell the operator of it.
class ReadingCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        config_ = write_config(*dir_, {{"aio", {program("aio_acceptance")}, 60, false},
                                       {"traced", {program("aio_acceptance")}, 60, true}});
        const Env failing = {{"TAVRIX_SIM_SCENARIO", scenario("aio_voltage_output_takes_10001.json")}};
        auto run = [](const std::string& plan, const std::string& serial, const Env& env) {
            return station({"--config", config_, "run", "--plan", plan, "--serial", serial}, env).run_id;
        };
        failed_ = run("aio", "SN-READ", failing);
        passed_ = run("aio", "SN-READ", {});
        traced_ = run("traced", "SN-TRACED", failing);
    }
    static void TearDownTestSuite() { delete dir_; }

    static TempDir* dir_;
    static std::string config_, failed_, passed_, traced_;
};
TempDir* ReadingCommands::dir_ = nullptr;
std::string ReadingCommands::config_, ReadingCommands::failed_, ReadingCommands::passed_, ReadingCommands::traced_;

TEST_F(ReadingCommands, HistoryListsNewestFirst) {
    const Result text = station({"--config", config_, "history", "SN-READ"});
    ASSERT_EQ(text.exit_status, 0) << text.err;
    const auto newer = text.out.find(passed_);
    const auto older = text.out.find(failed_);
    ASSERT_NE(newer, std::string::npos) << text.out;
    ASSERT_NE(older, std::string::npos) << text.out;
    EXPECT_LT(newer, older) << text.out;
    EXPECT_LT(text.out.find("PASS"), text.out.find("FAIL")) << text.out;

    const Result listed = station({"--config", config_, "history", "SN-READ", "--json"});
    ASSERT_EQ(listed.exit_status, 0) << listed.err;
    const json runs = json::parse(listed.out);
    ASSERT_EQ(runs.size(), 2U) << listed.out;
    EXPECT_EQ(runs[0]["id"], passed_);
    EXPECT_EQ(runs[0]["attempt"], 2);
    EXPECT_EQ(runs[1]["id"], failed_);
    EXPECT_EQ(runs[1]["attempt"], 1);
}

// A serial the records do not know: said in one line, status 66; the JSON
// form still prints an empty list.
TEST_F(ReadingCommands, HistoryOfUnknownSerialSaysSoAndExits66) {
    struct Row {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Row> rows = {
        {{"history", "SN-NEVER"}, ""},
        {{"history", "SN-NEVER", "--json"}, "[]\n"},
        {{"history", "SN-REA"}, ""},  // a prefix of a known serial is not that serial
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = {"--config", config_};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Result r = station(args);
        SCOPED_TRACE(row.args[1] + (row.args.size() > 2 ? " " + row.args[2] : ""));
        EXPECT_EQ(r.exit_status, 66) << r.out << r.err;
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("no run of serial " + row.args[1]), std::string::npos) << r.err;
    }
}

// show of a failed run kept without the trace says what would name the
// failing call; with the trace it names it, and a pass says nothing of it.
TEST_F(ReadingCommands, ShowSaysTheTraceWouldNameTheFailingCall) {
    const std::string note = "trace = true in the plan would name the failing library call";
    struct Row {
        std::string name;
        std::string run_id;
        bool note;
        bool failing_call;
    };
    const std::vector<Row> rows = {
        {"failed without trace", failed_, true, false},
        {"failed with trace", traced_, false, true},
        {"passed", passed_, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Result r = station({"--config", config_, "show", row.run_id});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out.find(note) != std::string::npos, row.note) << r.out;
        EXPECT_EQ(r.out.find("failing call: ") != std::string::npos, row.failing_call) << r.out;
    }
}

// Each program's test cases are listed once per binary and kept in the
// records: later runs (other station processes) take the list from there.
// The program here counts its listings in "listings" beside it; it lists
// the cases written into it (or $TAVRIX_SIM_FAKE_CASES), reports those in "reported"
// beside it if that is there, and its listing fails as "listing" beside it
// says: "none" lists no case, any other text is its last word before exit
// status 3.
class CaseLists : public ::testing::Test {
protected:
    void SetUp() override {
        write_program("One Two");
        config_ = write_config(dir_, {{"p", {program_}, 60, false}});
    }

    void write_program(const std::string& cases) {
        write_file(program_,
                   "#!/bin/sh\n"
                   "here=$(dirname \"$0\")\n"
                   "case \" $* \" in *\" --gtest_list_tests \"*)\n"
                   "  echo listed >>\"$here/listings\"\n"
                   "  if [ -e \"$here/listing\" ]; then\n"
                   "    [ \"$(cat \"$here/listing\")\" = none ] && exit 0\n"
                   "    cat \"$here/listing\"; exit 3\n"
                   "  fi ;;\n"
                   "esac\n"
                   "cases=${TAVRIX_SIM_FAKE_CASES:-\"" + cases + "\"}\n"
                   ". \"" STATION_FAKES_DIR "/common.sh\"\n"
                   "reported=$cases\n"
                   "[ -e \"$here/reported\" ] && reported=$(cat \"$here/reported\")\n"
                   "for c in $reported; do echo \"[ RUN      ] Fake.$c\"; echo \"[       OK ] Fake.$c (0 ms)\"; done\n"
                   "write_json $reported\n"
                   "exit 0\n");
        std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
    }

    int listings() const {
        const std::string text = read_file(dir_.file("listings"));
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    // One run: its outcome, and the program's as recorded.
    json run(const Env& env = {}) {
        const Result r = station({"--config", config_, "run", "--plan", "p", "--serial", "SN-LIST"}, env);
        EXPECT_FALSE(r.run_id.empty()) << r.out << r.err;
        if (r.run_id.empty()) return json::object();
        const json shown = show_json(config_, r.run_id);
        EXPECT_EQ(shown["outcome"], r.verdict_outcome);
        return shown["programs"].at(0);
    }

    TempDir dir_;
    std::string program_ = dir_.file("unit_test");
    std::string config_;
};

TEST_F(CaseLists, ListedOnceAndReadFromTheRecordsByTheNextStation) {
    const json first = run();
    EXPECT_EQ(first["outcome"], "PASS") << first["detail"];
    EXPECT_EQ(first["listed_cases"], 2);
    EXPECT_EQ(listings(), 1);
    for (int i = 0; i < 2; ++i) {
        const json later = run();
        EXPECT_EQ(later["outcome"], "PASS") << later["detail"];
        EXPECT_EQ(later["listed_cases"], 2);
        EXPECT_EQ(later["sha256"], first["sha256"]);
    }
    EXPECT_EQ(listings(), 1) << "listed again although the binary is the same";
    SQLite::Database records(dir_.file("records.db"), SQLite::OPEN_READONLY);
    EXPECT_EQ(records.execAndGet("SELECT COUNT(*) FROM case_lists WHERE sha256 = '" +
                                 first["sha256"].get<std::string>() + "'").getInt(), 1);
}

// Another binary at the same path, or the same one where its environment
// changes what it lists, is listed afresh: its own cases are the count.
TEST_F(CaseLists, ChangedBinaryOrEnvironmentIsListedAfresh) {
    EXPECT_EQ(run()["outcome"], "PASS");
    write_program("One Two Three");
    const json changed = run();
    EXPECT_EQ(changed["outcome"], "PASS") << changed["detail"];
    EXPECT_EQ(changed["listed_cases"], 3);
    EXPECT_EQ(listings(), 2);

    const json other_env = run({{"TAVRIX_SIM_FAKE_CASES", "One Two Three Four"}});
    EXPECT_EQ(other_env["outcome"], "PASS") << other_env["detail"];
    EXPECT_EQ(other_env["listed_cases"], 4);
    EXPECT_EQ(listings(), 3);
    EXPECT_EQ(run()["listed_cases"], 3);
    EXPECT_EQ(listings(), 3);
}

// The kept list is for the program, not for the shell that started the
// station: what the device library and googletest do not read (the shell's
// `_`, the login's settings) lists nothing again; a device library setting
// does.
struct ListingEnvRow {
    const char* name;
    Env env;
    int listings;  // after the run
};

class ListingEnvironment : public CaseLists, public ::testing::WithParamInterface<ListingEnvRow> {};

TEST_P(ListingEnvironment, OnlyTheLibrarysSettingsListAgain) {
    EXPECT_EQ(run({{"_", "/usr/bin/acceptance-station"}, {"SHLVL", "1"}})["outcome"], "PASS");
    EXPECT_EQ(listings(), 1);
    const json later = run(GetParam().env);
    EXPECT_EQ(later["outcome"], "PASS") << later["detail"];
    EXPECT_EQ(listings(), GetParam().listings);
}

const ListingEnvRow kListingEnvs[] = {
    {"other_shell_and_login",
     {{"_", "/usr/bin/sudo"}, {"SHLVL", "3"}, {"OLDPWD", "/home/line"}, {"HOME", "/home/second"},
      {"LOGNAME", "second"}, {"MAIL", "/var/mail/second"}},
     1},
    {"scenario", {{"TAVRIX_SIM_SCENARIO", ""}, {"_", "/usr/bin/acceptance-station"}, {"SHLVL", "1"}}, 2},
    {"replay", {{"TAVRIX_SIM_REPLAY", "/tmp/aio.trace"}, {"_", "/usr/bin/acceptance-station"}, {"SHLVL", "1"}}, 2},
};

INSTANTIATE_TEST_SUITE_P(Rows, ListingEnvironment, ::testing::ValuesIn(kListingEnvs),
                         [](const ::testing::TestParamInfo<ListingEnvRow>& info) { return std::string(info.param.name); });

// The kept list is still the count a result must match: a program that
// reports other cases is ERROR, as after a fresh listing; the list is not
// kept then, so the next run lists it again.
TEST_F(CaseLists, OtherCasesThanTheKeptListAreErrorAndListedAgainNextRun) {
    EXPECT_EQ(run()["outcome"], "PASS");
    write_file(dir_.file("reported"), "One");
    const json other = run();
    EXPECT_EQ(other["outcome"], "ERROR");
    EXPECT_EQ(other["detail"], "unit_test: 2 test cases listed, 1 in the result");
    EXPECT_EQ(listings(), 1) << "the kept list was not used";
    std::filesystem::remove(dir_.file("reported"));
    const json again = run();
    EXPECT_EQ(again["outcome"], "PASS") << again["detail"];
    EXPECT_EQ(listings(), 2);
}

// A listing that failed keeps nothing: it is recorded as before, and the
// next run lists again; only a listing that succeeded is kept.
struct FailedListingRow {
    const char* name;
    const char* listing;  // what "listing" beside the program says
    const char* detail;
};

const FailedListingRow kFailedListings[] = {
    {"exit_status", "cannot open the module",
     "unit_test: listing its test cases failed (exit status 3): cannot open the module"},
    {"no_case", "none", "unit_test: lists no test case"},
};

class FailedListing : public CaseLists, public ::testing::WithParamInterface<FailedListingRow> {};

TEST_P(FailedListing, KeepsNothing) {
    const FailedListingRow& row = GetParam();
    write_file(dir_.file("listing"), row.listing);
    const json failed = run();
    EXPECT_EQ(failed["outcome"], "ERROR");
    EXPECT_EQ(failed["detail"], row.detail);
    EXPECT_EQ(failed["listed_cases"], 0);
    std::filesystem::remove(dir_.file("listing"));
    for (int i = 0; i < 2; ++i) {
        const json later = run();
        EXPECT_EQ(later["outcome"], "PASS") << later["detail"];
        EXPECT_EQ(later["listed_cases"], 2);
    }
    EXPECT_EQ(listings(), 2) << "the failed listing was kept, or the next one was not";
}

INSTANTIATE_TEST_SUITE_P(Listing, FailedListing, ::testing::ValuesIn(kFailedListings),
                         [](const ::testing::TestParamInfo<FailedListingRow>& info) { return std::string(info.param.name); });

// A kept list that is not a list of cases is never trusted: the program is
// listed afresh and the list kept anew.
class DamagedCaseList : public CaseLists, public ::testing::WithParamInterface<const char*> {};

TEST_P(DamagedCaseList, IsListedAfresh) {
    EXPECT_EQ(run()["outcome"], "PASS");
    {
        SQLite::Database records(dir_.file("records.db"), SQLite::OPEN_READWRITE);
        SQLite::Statement damage(records, "UPDATE case_lists SET cases = ?");
        damage.bind(1, std::string(GetParam()));
        ASSERT_EQ(damage.exec(), 1);
    }
    const json damaged = run();
    EXPECT_EQ(damaged["outcome"], "PASS") << damaged["detail"];
    EXPECT_EQ(damaged["listed_cases"], 2);
    EXPECT_EQ(listings(), 2);
    EXPECT_EQ(run()["outcome"], "PASS");
    EXPECT_EQ(listings(), 2) << "the list was not kept anew";
}

INSTANTIATE_TEST_SUITE_P(Rows, DamagedCaseList,
                         ::testing::Values("not json", "[]", "{\"Fake.One\": 1}", "[1, 2]", "[\"Fake.One\", \"\"]",
                                           "[\"Fake.One\", \"Fake.One\"]"));

}  // namespace
}  // namespace stationtest
