// What guards a run on the station beyond its verdict: one run at a time
// across the station's processes, no process of a program left behind, who
// stopped a run, a reader that goes away, work folders of killed stations,
// and results that the records could not take kept in the spool.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "station_harness.h"

namespace stationtest {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

bool wait_for_file(const std::string& path, int seconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fs::exists(path);
}

std::vector<std::string> station_args(const std::vector<std::string>& args) {
    std::vector<std::string> argv = station_command();
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

json history(const std::string& config, const std::string& serial) {
    const Result r = station({"--config", config, "history", serial, "--json"});
    // 66: no run of that serial (the list is empty then).
    if (r.exit_status != 0 && r.exit_status != 66) throw std::runtime_error("history failed: " + r.err);
    return json::parse(r.out);
}

// A second run while one goes is refused at once, naming the run in
// progress; the first goes on undisturbed.
TEST(OneRunPerStation, SecondCommandLineRunRefusedWhileOneGoes) {
    TempDir dir;
    const std::string config = write_config(dir, {{"wait", {fake("waits.sh")}, 60, false}});
    Started first(station_args({"--config", config, "run", "--plan", "wait", "--serial", "UNIT-FIRST"}),
                  {{"FAKE_PID_FILE", dir.file("pid")}, {"FAKE_GO_FILE", dir.file("go")}});
    ASSERT_TRUE(wait_for_file(dir.file("pid")));

    const auto asked = std::chrono::steady_clock::now();
    const Result second = station({"--config", config, "run", "--plan", "wait", "--serial", "UNIT-SECOND"},
                                  {{"FAKE_GO_FILE", dir.file("go")}});
    const auto waited = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ(second.exit_status, 75) << second.out << second.err;
    EXPECT_LT(waited, std::chrono::seconds(10)) << "not refused at once";
    EXPECT_EQ(std::count(second.err.begin(), second.err.end(), '\n'), 1) << second.err;
    for (const std::string& part : {std::string("a run is in progress"), std::string("serial UNIT-FIRST"),
                                    std::string("plan wait"), std::string("since 20"),
                                    "pid " + std::to_string(first.pid())}) {
        EXPECT_NE(second.err.find(part), std::string::npos) << part << " not in: " << second.err;
    }
    EXPECT_EQ(second.out, "") << "the refused run printed a verdict";

    write_file(dir.file("go"), "");
    const Result done = first.wait();
    EXPECT_EQ(done.exit_status, 0) << done.out << done.err;
    EXPECT_EQ(history(config, "UNIT-SECOND").size(), 0U) << "the refused run was recorded";
    EXPECT_EQ(history(config, "UNIT-FIRST").size(), 1U);
    // Free again once the first has ended.
    const Result third = station({"--config", config, "run", "--plan", "wait", "--serial", "UNIT-THIRD"},
                                 {{"FAKE_GO_FILE", dir.file("go")}});
    EXPECT_EQ(third.exit_status, 0) << third.out << third.err;
}

// The lock goes with the records file, not with its name: a second
// configuration that names it by a link, or a run started after the
// holder's file was removed, is refused while the first goes.
struct OtherNameRow {
    const char* name;
    bool named;  // the refusal names the run in progress
};

class OneRunPerRecordsFile : public ::testing::TestWithParam<OtherNameRow> {};

TEST_P(OneRunPerRecordsFile, SecondRunByAnotherNameRefused) {
    const std::string how = GetParam().name;
    TempDir dir, other;
    const std::string config = write_config(dir, {{"wait", {fake("waits.sh")}, 60, false}});
    Started first(station_args({"--config", config, "run", "--plan", "wait", "--serial", "UNIT-FIRST"}),
                  {{"FAKE_PID_FILE", dir.file("pid")}, {"FAKE_GO_FILE", dir.file("go")}});
    ASSERT_TRUE(wait_for_file(dir.file("pid")));

    std::string second_config = config;
    if (how == "symbolic_link") {
        fs::create_symlink(dir.file("records.db"), other.file("records.db"));
    } else if (how == "hard_link") {
        fs::create_hard_link(dir.file("records.db"), other.file("records.db"));
    } else {
        ASSERT_TRUE(fs::remove(dir.file("records.db.lock")));
    }
    if (how != "lock_file_removed") {
        second_config = write_config(other, {{"wait", {fake("waits.sh")}, 60, false}});
    }
    // Bounded: were it not refused, it would give up waiting after 5 s.
    const Result second =
        station({"--config", second_config, "run", "--plan", "wait", "--serial", "UNIT-SECOND"},
                {{"FAKE_GO_FILE", dir.file("go")}, {"FAKE_WAIT_S", "5"}});
    EXPECT_EQ(second.exit_status, 75) << second.out << second.err;
    EXPECT_EQ(std::count(second.err.begin(), second.err.end(), '\n'), 1) << second.err;
    EXPECT_NE(second.err.find("a run is in progress on this station"), std::string::npos) << second.err;
    EXPECT_EQ(second.err.find("serial UNIT-FIRST") != std::string::npos, GetParam().named) << second.err;
    EXPECT_EQ(second.out, "") << "the refused run printed a verdict";

    write_file(dir.file("go"), "");
    const Result done = first.wait();
    EXPECT_EQ(done.exit_status, 0) << done.out << done.err;
    EXPECT_EQ(history(config, "UNIT-SECOND").size(), 0U) << "the refused run was recorded";
    // Free again by the other name once the first has ended.
    const Result third = station({"--config", second_config, "run", "--plan", "wait", "--serial", "UNIT-THIRD"},
                                 {{"FAKE_GO_FILE", dir.file("go")}});
    EXPECT_EQ(third.exit_status, 0) << third.out << third.err;
    EXPECT_EQ(history(config, "UNIT-THIRD").size(), 1U);
}

const OtherNameRow kOtherNames[] = {
    {"symbolic_link", true},
    {"hard_link", false},  // its own name's holder file is empty
    {"lock_file_removed", false},
};

INSTANTIATE_TEST_SUITE_P(Names, OneRunPerRecordsFile, ::testing::ValuesIn(kOtherNames),
                         [](const ::testing::TestParamInfo<OtherNameRow>& info) { return std::string(info.param.name); });

// A station killed in the middle of its run holds the station no longer.
TEST(OneRunPerStation, KilledHolderReleasesTheStation) {
    TempDir dir;
    const std::string config = write_config(dir, {{"wait", {fake("waits.sh")}, 60, false}});
    {
        Started first(station_args({"--config", config, "run", "--plan", "wait", "--serial", "UNIT-KILLED"}),
                      {{"FAKE_PID_FILE", dir.file("pid")}, {"FAKE_GO_FILE", dir.file("never")}});
        ASSERT_TRUE(wait_for_file(dir.file("pid")));
        kill(first.pid(), SIGKILL);
        first.wait();
    }
    const Result next = station({"--config", config, "run", "--plan", "wait", "--serial", "UNIT-NEXT"},
                                {{"FAKE_GO_FILE", dir.file("pid")}});
    EXPECT_EQ(next.exit_status, 0) << next.out << next.err;
}

// A grandchild that left the program's session and group is ended with
// the run: nothing of the program outlives it.
TEST(NoProcessOutlivesItsRun, DoubleForkedSetsidGrandchildIsEnded) {
    // The station becomes the orphans' parent through the kernel; qemu-user
    // (7.2) refuses that request (EINVAL), so under it the grandchild goes to
    // init instead. This test runs under the same emulator as the station.
    int subreaper = 0;
    if (prctl(PR_GET_CHILD_SUBREAPER, &subreaper, 0, 0, 0) != 0) {
        GTEST_SKIP() << "no child subreaper here (qemu-user refuses it): " << std::strerror(errno);
    }
    TempDir dir;
    const std::string config = write_config(dir, {{"plan", {fake("escapes.sh")}, 60, false}});
    const Result r = station({"--config", config, "run", "--plan", "plan", "--serial", "UNIT-ORPHAN"},
                             {{"FAKE_PID_FILE", dir.file("pid")}});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    std::ifstream in(dir.file("pid"));
    pid_t grandchild = 0;
    ASSERT_TRUE(in >> grandchild) << "the fake left no process id";
    const bool left = kill(grandchild, 0) == 0;
    if (left) kill(grandchild, SIGKILL);
    EXPECT_FALSE(left) << "process " << grandchild << " outlived the run";
}

// Who stopped a run: the operator (Ctrl-C) or the station's own end
// (SIGTERM at shut-down, SIGHUP of a closed terminal).
struct StopCase {
    std::string name;
    int sig;
    std::string detail;
};

void PrintTo(const StopCase& row, std::ostream* out) { *out << row.name; }

class StoppedRun : public ::testing::TestWithParam<StopCase> {};

TEST_P(StoppedRun, RecordsWhoStoppedIt) {
    TempDir dir;
    const std::string config = write_config(dir, {{"wait", {fake("waits.sh")}, 60, false}});
    Started run(station_args({"--config", config, "run", "--plan", "wait", "--serial", "UNIT-STOP"}),
                {{"FAKE_PID_FILE", dir.file("pid")}, {"FAKE_GO_FILE", dir.file("never")}});
    ASSERT_TRUE(wait_for_file(dir.file("pid")));
    kill(run.pid(), GetParam().sig);
    const Result r = run.wait();
    EXPECT_EQ(r.exit_status, 2) << r.out << r.err;
    EXPECT_EQ(r.verdict_outcome, "ABORTED") << r.out;
    const json runs = history(config, "UNIT-STOP");
    ASSERT_EQ(runs.size(), 1U);
    EXPECT_EQ(runs[0]["outcome"], "ABORTED");
    // It names the case it stopped in.
    EXPECT_EQ(runs[0]["detail"], "waits.sh: " + GetParam().detail + "; Fake.One was running");
}

INSTANTIATE_TEST_SUITE_P(Table, StoppedRun,
                         ::testing::Values(StopCase{"ctrl_c", SIGINT, "stopped by the operator"},
                                           StopCase{"sigterm", SIGTERM, "the station was stopped"},
                                           StopCase{"sighup", SIGHUP, "the station was stopped"}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// `run ... | head -1`: the reader leaves after the first line; the run is
// finished and recorded all the same, and the exit status is its verdict.
TEST(ReaderGone, RunFinishedAndRecorded) {
    TempDir dir;
    const std::string config = write_config(dir, {{"wait", {fake("waits.sh")}, 60, false}});
    // bash: the station's own status in the pipeline.
    std::vector<std::string> argv = {"/bin/bash", "-c", "set -o pipefail; \"$@\" | head -1 >/dev/null; exit ${PIPESTATUS[0]}",
                                     "pipe"};
    for (const auto& word : station_args({"--config", config, "run", "--plan", "wait", "--serial", "UNIT-PIPE"})) {
        argv.push_back(word);
    }
    const Result r = command(argv, {{"FAKE_WAIT_S", "1"}});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    const json runs = history(config, "UNIT-PIPE");
    ASSERT_EQ(runs.size(), 1U);
    EXPECT_EQ(runs[0]["outcome"], "PASS");
}

// Work folders of stations that were killed are removed at the next run;
// those of a station at work and those that name no owner (unless very
// old) are left alone.
TEST(WorkFolders, ThoseOfDeadStationsRemoved) {
    TempDir dir;
    const std::string tmp = dir.file("tmp");
    fs::create_directory(tmp);
    std::string boot;
    std::getline(std::ifstream("/proc/sys/kernel/random/boot_id"), boot);
    auto folder = [&](const std::string& name, const std::string& owner) {
        fs::create_directory(tmp + "/" + name);
        write_file(tmp + "/" + name + "/0.json", "{}");
        if (!owner.empty()) write_file(tmp + "/" + name + "/owner", owner + "\n");
        return tmp + "/" + name;
    };
    // A process id that is surely free: one of ours that has ended.
    Started ended({"/bin/true"}, {});
    const pid_t ended_pid = ended.pid();
    ended.wait();
    const std::string of_dead = folder("acceptance-station-dead01", std::to_string(ended_pid) + " " + boot);
    const std::string of_other_boot =
        folder("acceptance-station-boot01", std::to_string(getpid()) + " 00000000-0000-0000-0000-000000000000");
    // A live process that is no station (the pid was reused).
    const std::string of_not_station = folder("acceptance-station-other1", std::to_string(getpid()) + " " + boot);
    const std::string unowned_new = folder("acceptance-station-new001", "");
    const std::string unowned_old = folder("acceptance-station-old001", "");
    const auto month_ago = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) - std::time_t{30} * 86400;
    const utimbuf times{month_ago, month_ago};
    ASSERT_EQ(utime(unowned_old.c_str(), &times), 0);
    const std::string not_ours = folder("something-else-dead01", std::to_string(ended_pid) + " " + boot);

    // A station at work with the same folder for its work.
    TempDir other;
    const std::string other_config = write_config(other, {{"wait", {fake("waits.sh")}, 60, false}});
    Started working(station_args({"--config", other_config, "run", "--plan", "wait", "--serial", "UNIT-WORKS"}),
                    {{"TMPDIR", tmp}, {"FAKE_PID_FILE", other.file("pid")}, {"FAKE_GO_FILE", other.file("go")}});
    ASSERT_TRUE(wait_for_file(other.file("pid")));
    std::string working_folder;
    for (const auto& entry : fs::directory_iterator(tmp)) {
        if (fs::exists(entry.path() / "owner") &&
            read_file((entry.path() / "owner").string()).rfind(std::to_string(working.pid()) + " ", 0) == 0) {
            working_folder = entry.path().string();
        }
    }
    ASSERT_FALSE(working_folder.empty()) << "the working station's folder names no owner";

    const std::string config = write_config(dir, {{"plan", {fake("passes.sh")}, 60, false}});
    const Result r = station({"--config", config, "run", "--plan", "plan", "--serial", "UNIT-TIDY"}, {{"TMPDIR", tmp}});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists(of_dead)) << "a dead station's folder is left";
    EXPECT_FALSE(fs::exists(of_other_boot)) << "a folder of an earlier boot is left";
    EXPECT_FALSE(fs::exists(of_not_station)) << "a folder whose owner is no station is left";
    EXPECT_FALSE(fs::exists(unowned_old)) << "a month-old folder is left";
    EXPECT_TRUE(fs::exists(unowned_new)) << "a fresh folder of no known owner was removed";
    EXPECT_TRUE(fs::exists(not_ours)) << "a folder of another name was removed";
    EXPECT_TRUE(fs::exists(working_folder)) << "the working station's folder was removed";

    write_file(other.file("go"), "");
    const Result worked = working.wait();
    EXPECT_EQ(worked.exit_status, 0) << worked.out << worked.err;
    EXPECT_FALSE(fs::exists(working_folder));
}

// A station in another PID namespace (a container beside this one, /tmp
// shared) sees no process of the id a working station's folder names; the
// folder is kept all the same (its owner file is locked while in use), so
// the working station's program finds it: without it googletest 1.12 dies
// by SIGSEGV before its first line, unable to write its premature-exit file.
TEST(WorkFolders, OfAStationAtWorkKeptByOneInAnotherPidNamespace) {
    std::vector<std::string> unshare = {"/usr/bin/unshare"};
    if (geteuid() != 0) unshare.insert(unshare.end(), {"--user", "--map-root-user"});
    unshare.insert(unshare.end(), {"--pid", "--fork", "--mount-proc"});
    std::vector<std::string> probe = unshare;
    probe.push_back("/bin/true");
    if (!fs::exists(unshare[0]) || command(probe).exit_status != 0) {
        GTEST_SKIP() << "a PID namespace cannot be made here (unshare --pid)";
    }
    TempDir dir;
    const std::string tmp = dir.file("tmp");
    fs::create_directory(tmp);
    TempDir other;
    const std::string other_config = write_config(other, {{"wait", {fake("waits.sh")}, 60, false}});
    Started working(station_args({"--config", other_config, "run", "--plan", "wait", "--serial", "UNIT-WORKS"}),
                    {{"TMPDIR", tmp}, {"FAKE_PID_FILE", other.file("pid")}, {"FAKE_GO_FILE", other.file("go")}});
    ASSERT_TRUE(wait_for_file(other.file("pid")));
    std::vector<std::string> folders;
    for (const auto& entry : fs::directory_iterator(tmp)) folders.push_back(entry.path().string());
    ASSERT_EQ(folders.size(), 1U);

    const std::string config = write_config(dir, {{"plan", {fake("passes.sh")}, 60, false}});
    std::vector<std::string> beside = unshare;
    for (const auto& word : station_args({"--config", config, "run", "--plan", "plan", "--serial", "UNIT-BESIDE"})) {
        beside.push_back(word);
    }
    const Result r = command(beside, {{"TMPDIR", tmp}});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(folders[0])) << "the working station's folder was removed";

    write_file(other.file("go"), "");
    const Result worked = working.wait();
    EXPECT_EQ(worked.exit_status, 0) << worked.out << worked.err;
    EXPECT_EQ(worked.verdict_outcome, "PASS") << worked.out;
}

// Root's run on records of the service user: run as that user, so that
// nothing root makes there (the records, their lock) locks the service out;
// a folder's owner that cannot be become: refused in one line, nothing run.
TEST(RootsRun, RunsAsTheRecordsOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    constexpr uid_t kNobody = 65534;
    constexpr uid_t kNoUser = 54321;
    if (!getpwuid(kNobody) || getpwuid(kNoUser)) GTEST_SKIP() << "needs a user 65534 and no user 54321";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);  // the owner's way to its folder
    const std::string folder = dir.file("state");
    ASSERT_EQ(mkdir(folder.c_str(), 0750), 0);
    const std::string config =
        write_config(dir, {PlanSpec{"aio", {program("aio_acceptance")}}}, "^[A-Z0-9][A-Z0-9-]{3,31}$",
                     "state/records.db");

    ASSERT_EQ(chown(folder.c_str(), kNoUser, kNoUser), 0);
    const Result refused = station({"--config", config, "run", "--plan", "aio", "--serial", "SN-ROOT0"});
    EXPECT_EQ(refused.exit_status, 74) << refused.out << refused.err;
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    EXPECT_NE(refused.err.find("uid 54321, which has no user"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("nothing run"), std::string::npos) << refused.err;
    EXPECT_TRUE(fs::is_empty(folder)) << "something was made as root";

    ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
    const Result done = station({"--config", config, "run", "--plan", "aio", "--serial", "SN-ROOT1",
                                 "--operator", "op-root"});
    EXPECT_EQ(done.exit_status, 0) << done.out << done.err;
    for (const auto& entry : fs::directory_iterator(folder)) {
        struct stat st {};
        ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kNobody) << entry.path();
        EXPECT_EQ(st.st_mode & 0007, 0U) << entry.path() << ": open to others";
    }
    EXPECT_TRUE(fs::exists(folder + "/records.db.lock"));
}

}  // namespace
}  // namespace stationtest
