#include "station/run_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <nlohmann/json.hpp>

#include "station/store.h"
#include "station/util.h"

namespace station {

// The records file itself carries the lock, so that every name of it (a
// symbolic or hard link, the holder's file removed) is one station. A
// process never closes its descriptors of it: closing any descriptor of a
// file drops every POSIX lock the process holds on it, SQLite's among them.
// Two per file: one that holds the lock and one that looks at it (a look
// through the holder's own description would find it free).
struct RecordsFiles {
    int holds = -1;
    int looks = -1;
    bool held = false;  // by a run of this process (its lock would take it again)
};

namespace {

namespace fs = std::filesystem;

// The file that names the holder: beside the records as their path
// resolves, so that a link to them in another configuration finds it. The
// lock itself is not there: see RecordsFiles.
std::string holder_path(const std::string& database) {
    std::error_code ec;
    const fs::path real = fs::canonical(database, ec);
    return (ec ? database : real.string()) + ".lock";
}

std::mutex g_records_mutex;
std::map<std::pair<dev_t, ino_t>, RecordsFiles> g_records_files;

RecordsFiles* records_files(const std::string& database, bool to_hold) {
    struct stat st {};
    if (stat(database.c_str(), &st) == 0) {
        const auto known = g_records_files.find({st.st_dev, st.st_ino});
        if (known != g_records_files.end()) {
            const int fd = to_hold ? known->second.holds : known->second.looks;
            if (fd >= 0) return &known->second;
        }
    } else if (!to_hold) {
        return nullptr;  // no records: no run holds them
    }
    // Not inherited by the programs a run starts: a process they leave
    // behind must not keep the station locked. Made for the station's group
    // (the umask may take more).
    const int fd = to_hold ? open(database.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660)
                           : open(database.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (!to_hold) return nullptr;
        throw DatabaseError(database + ": cannot open the records for the run lock: " + std::strerror(errno));
    }
    if (fstat(fd, &st) != 0) st = {};
    RecordsFiles& files = g_records_files[{st.st_dev, st.st_ino}];
    // Raced with another thread: both stay open, one is used.
    (to_hold ? files.holds : files.looks) = fd;
    return &files;
}

// Open-file-description locks: released when the holder's file is closed
// (by the kernel when it dies), and another process can see one without
// taking it, so that looking never makes a start fail.
struct flock lock_range(short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = kRunLockOffset;
    range.l_len = 1;
    return range;
}

bool try_lock(int fd) {
    struct flock range = lock_range(F_WRLCK);
    return fcntl(fd, F_OFD_SETLK, &range) == 0;
}

bool held_by_another(int fd) {
    struct flock range = lock_range(F_WRLCK);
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
    const std::lock_guard<std::mutex> guard(g_records_mutex);
    RecordsFiles* files = records_files(database, true);
    const int fd = files->holds;
    const std::string named = holder_path(database);
    // The station's group may read who holds it, others not.
    const int holder_fd = open(named.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (holder_fd < 0) throw DatabaseError(named + ": cannot open the run lock: " + std::strerror(errno));
    const auto give_up = std::chrono::steady_clock::now() + kDeadHolderWait;
    while (files->held || !try_lock(fd)) {
        busy = read_holder(holder_fd);
        // Unnamed: its holder is just starting. Named and alive: a run.
        if (busy->pid <= 0 || process_alive(busy->pid) || std::chrono::steady_clock::now() >= give_up) {
            close(holder_fd);
            return nullptr;
        }
        std::this_thread::sleep_for(kDeadHolderPoll);
    }
    busy.reset();
    files->held = true;
    const std::string text =
        nlohmann::json{{"serial", holder.serial}, {"plan", holder.plan}, {"since", holder.since}, {"pid", holder.pid}}
            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
        "\n";
    // Only a name for others: the lock holds without it.
    if (ftruncate(holder_fd, 0) == 0) {
        [[maybe_unused]] const ssize_t n = pwrite(holder_fd, text.data(), text.size(), 0);
    }
    return std::unique_ptr<RunLock>(new RunLock(files, holder_fd));
}

RunLock::~RunLock() {
    [[maybe_unused]] const int emptied = ftruncate(holder_fd_, 0);
    close(holder_fd_);
    const std::lock_guard<std::mutex> guard(g_records_mutex);
    struct flock range = lock_range(F_UNLCK);
    fcntl(files_->holds, F_OFD_SETLK, &range);
    files_->held = false;
}

std::optional<RunHolder> run_in_progress(const std::string& database) {
    {
        const std::lock_guard<std::mutex> guard(g_records_mutex);
        const RecordsFiles* files = records_files(database, false);
        if (!files || !held_by_another(files->looks)) return std::nullopt;  // no records yet, or no run
    }
    RunHolder holder;  // unnamed until its file says
    const int holder_fd = open(holder_path(database).c_str(), O_RDONLY | O_CLOEXEC);
    if (holder_fd >= 0) {
        holder = read_holder(holder_fd);
        close(holder_fd);
    }
    return holder;
}

std::string run_in_progress_text(const std::optional<RunHolder>& holder) {
    std::string text = "a run is in progress on this station";
    if (!holder || holder->pid == 0) return text;
    return text + ": serial " + holder->serial + ", plan " + holder->plan + ", since " + holder->since + ", pid " +
           std::to_string(holder->pid);
}

}  // namespace station
