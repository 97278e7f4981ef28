#include "station/run_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <nlohmann/json.hpp>

#include "station/store.h"
#include "station/util.h"

namespace station {
namespace {

std::string lock_path(const std::string& database) { return database + ".lock"; }

// Not inherited by the programs a run starts: a process they leave behind
// must not keep the station locked. The station's group may read who holds
// it, others not (the umask may take more).
int open_lock_file(const std::string& database) {
    const std::string path = lock_path(database);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (fd < 0) throw DatabaseError(path + ": cannot open the run lock: " + std::strerror(errno));
    return fd;
}

// Open-file-description locks: released when the holder's file is closed
// (by the kernel when it dies), and another process can see one without
// taking it, so that looking never makes a start fail.
struct flock whole_file(short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    return range;
}

bool try_lock(int fd) {
    struct flock range = whole_file(F_WRLCK);
    return fcntl(fd, F_OFD_SETLK, &range) == 0;
}

bool held_by_another(int fd) {
    struct flock range = whole_file(F_WRLCK);
    return fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
}

RunHolder read_holder(int fd) {
    std::string text;
    char buffer[512];
    for (off_t at = 0; text.size() < 4096;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
    RunHolder holder;
    // Empty or half written while its holder is just starting: unnamed.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return holder;
    holder.serial = json.value("serial", "");
    holder.plan = json.value("plan", "");
    holder.since = json.value("since", "");
    holder.pid = json.value("pid", 0LL);
    return holder;
}

// A station killed while it was starting a program leaves a copy of the
// lock in the child, which lets go of it when it becomes the program (the
// file is close-on-exec). A lock whose named holder has died is therefore
// waited for, this long, before the run is refused.
constexpr auto kDeadHolderWait = std::chrono::seconds(2);
constexpr auto kDeadHolderPoll = std::chrono::milliseconds(10);

}  // namespace

std::unique_ptr<RunLock> RunLock::take(const std::string& database, const RunHolder& holder,
                                       std::optional<RunHolder>& busy) {
    const int fd = open_lock_file(database);
    const auto give_up = std::chrono::steady_clock::now() + kDeadHolderWait;
    while (!try_lock(fd)) {
        busy = read_holder(fd);
        // Unnamed: its holder is just starting. Named and alive: a run.
        if (busy->pid <= 0 || process_alive(busy->pid) || std::chrono::steady_clock::now() >= give_up) {
            close(fd);
            return nullptr;
        }
        std::this_thread::sleep_for(kDeadHolderPoll);
    }
    busy.reset();
    const std::string text =
        nlohmann::json{{"serial", holder.serial}, {"plan", holder.plan}, {"since", holder.since}, {"pid", holder.pid}}
            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
        "\n";
    // Only a name for others: the lock holds without it.
    if (ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t n = pwrite(fd, text.data(), text.size(), 0);
    }
    return std::unique_ptr<RunLock>(new RunLock(fd));
}

RunLock::~RunLock() {
    [[maybe_unused]] const int emptied = ftruncate(fd_, 0);
    close(fd_);
}

std::optional<RunHolder> run_in_progress(const std::string& database) {
    const int fd = open(lock_path(database).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;  // no run has ever held it
    std::optional<RunHolder> holder;
    if (held_by_another(fd)) holder = read_holder(fd);
    close(fd);
    return holder;
}

std::string run_in_progress_text(const std::optional<RunHolder>& holder) {
    std::string text = "a run is in progress on this station";
    if (!holder || holder->pid == 0) return text;
    return text + ": serial " + holder->serial + ", plan " + holder->plan + ", since " + holder->since + ", pid " +
           std::to_string(holder->pid);
}

}  // namespace station
