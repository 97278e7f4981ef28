// One run at a time: a lock held by a live run refuses a start at once and
// names that run; a lock left for a moment to the child of a station that
// died is waited for, not mistaken for a run.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "station/run_lock.h"
#include "unit_files.h"

namespace {

using Clock = std::chrono::steady_clock;

// The lock as another process holds it: its own open file of the records,
// locked, with the holder's name written beside them.
class HeldElsewhere {
public:
    HeldElsewhere(const std::string& database, long long pid) {
        fd_ = open(database.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) throw std::runtime_error("cannot open the records");
        struct flock range {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        range.l_start = station::kRunLockOffset;
        range.l_len = 1;
        if (fcntl(fd_, F_OFD_SETLK, &range) != 0) throw std::runtime_error("cannot take the lock");
        const std::string text = R"({"serial":"UNIT-1","plan":"aio","since":"2026-12-15T04:00:00.000Z","pid":)" +
                                 std::to_string(pid) + "}\n";
        const int named = open((database + ".lock").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (named < 0) throw std::runtime_error("cannot open the holder's file");
        const bool written = pwrite(named, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
        close(named);
        if (!written) throw std::runtime_error("cannot write the holder");
    }
    ~HeldElsewhere() { release(); }
    void release() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

long long dead_pid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

const station::RunHolder kMe{"UNIT-2", "aio", "2026-12-15T04:00:01.000Z", getpid()};

TEST(RunLock, ALiveRunRefusesAtOnceAndIsNamed) {
    unittest::TempDir dir;
    const std::string database = dir.file("records.db");
    HeldElsewhere other(database, getppid());  // alive for as long as the test
    std::optional<station::RunHolder> busy;
    const auto start = Clock::now();
    EXPECT_EQ(station::RunLock::take(database, kMe, busy), nullptr);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    ASSERT_TRUE(busy.has_value());
    EXPECT_EQ(busy->serial, "UNIT-1");
    EXPECT_EQ(busy->pid, getppid());
    EXPECT_EQ(station::run_in_progress(database)->serial, "UNIT-1");
}

TEST(RunLock, ALockLeftByADeadStationsChildIsWaitedFor) {
    unittest::TempDir dir;
    const std::string database = dir.file("records.db");
    HeldElsewhere orphan(database, dead_pid());
    std::thread lets_go([&orphan] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        orphan.release();
    });
    std::optional<station::RunHolder> busy;
    auto lock = station::RunLock::take(database, kMe, busy);
    lets_go.join();
    ASSERT_NE(lock, nullptr);
    EXPECT_FALSE(busy.has_value());
    const auto now = station::run_in_progress(database);  // as the panel sees it: this run, by name
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->serial, "UNIT-2");
}

TEST(RunLock, ALockThatADeadHolderNeverLetsGoIsRefusedWithinBound) {
    unittest::TempDir dir;
    const std::string database = dir.file("records.db");
    const long long gone = dead_pid();
    HeldElsewhere stuck(database, gone);
    std::optional<station::RunHolder> busy;
    const auto start = Clock::now();
    EXPECT_EQ(station::RunLock::take(database, kMe, busy), nullptr);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    ASSERT_TRUE(busy.has_value());
    EXPECT_EQ(busy->pid, gone);
}

TEST(RunLock, ReleasedWhenDoneAndTheNextRunTakesIt) {
    unittest::TempDir dir;
    const std::string database = dir.file("records.db");
    std::optional<station::RunHolder> busy;
    {
        auto first = station::RunLock::take(database, kMe, busy);
        ASSERT_NE(first, nullptr);
        std::optional<station::RunHolder> refused;
        EXPECT_EQ(station::RunLock::take(database, kMe, refused), nullptr);
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(refused->serial, "UNIT-2");
    }
    EXPECT_EQ(station::run_in_progress(database), std::nullopt);
    EXPECT_NE(station::RunLock::take(database, kMe, busy), nullptr);
}

}  // namespace
