#include "station/child.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace station {
namespace {

using Clock = std::chrono::steady_clock;

long long ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Reaps whatever of the group has ended. Orphans of the group come to us
// because the station is a child subreaper.
void reap_group(pid_t group) {
    int status = 0;
    while (waitpid(-group, &status, WNOHANG) > 0) {
    }
}

bool group_alive(pid_t group) {
    reap_group(group);
    return kill(-group, 0) == 0 || errno == EPERM;
}

// SIGTERM to what is left of the group, SIGKILL after the grace period,
// until none is left (bounded: an unkillable process is not waited for).
void end_group(pid_t group, int grace_s) {
    if (!group_alive(group)) return;
    kill(-group, SIGTERM);
    const auto term_deadline = Clock::now() + std::chrono::seconds(grace_s);
    while (group_alive(group) && Clock::now() < term_deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!group_alive(group)) return;
    kill(-group, SIGKILL);
    const auto kill_deadline = Clock::now() + std::chrono::seconds(5);
    while (group_alive(group) && Clock::now() < kill_deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Whether this process has a child at all, running or not yet reaped: one
// call, so that a program that left nothing behind costs no look at the
// machine's processes.
bool has_children() {
    siginfo_t info{};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0) return true;
    return errno != ECHILD;
}

// The process ids listed in a file of /proc (.../children: separated by
// spaces); false when it cannot be read.
bool read_pids(const std::string& path, std::vector<pid_t>& pids) {
    std::ifstream in(path);
    if (!in) return false;
    for (long pid = 0; in >> pid;) {
        if (pid > 0) pids.push_back(static_cast<pid_t>(pid));
    }
    return true;
}

// The processes whose parent is this one: as the kernel lists each of our
// threads' children where it does (CONFIG_PROC_CHILDREN); else from the
// parent of every process there is (threads are not listed in /proc).
std::vector<pid_t> children() {
    std::vector<pid_t> found;
    if (!has_children()) return found;
    const pid_t self = getpid();
    if (DIR* tasks = opendir("/proc/self/task")) {
        bool listed = true;
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.') continue;
            listed = read_pids(std::string("/proc/self/task/") + entry->d_name + "/children", found) && listed;
        }
        closedir(tasks);
        if (listed) return found;
        found.clear();
    }
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self) continue;
        std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("PPid:", 0) == 0) {
                if (std::strtol(line.c_str() + 5, nullptr, 10) == self) found.push_back(static_cast<pid_t>(pid));
                break;
            }
        }
    }
    closedir(proc);
    return found;
}

// Whatever a program left behind outside its group (a new session, a
// double fork) came to us as the child subreaper: killed and reaped, and
// what those leave comes to us in turn. Only between programs, when the
// station has no child of its own (bounded: an unkillable process is not
// waited for).
void end_descendants() {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    for (std::vector<pid_t> left = children(); !left.empty() && Clock::now() < deadline; left = children()) {
        for (const pid_t pid : left) kill(pid, SIGKILL);
        for (const pid_t pid : left) {
            int status = 0;
            const auto reap_deadline = Clock::now() + std::chrono::seconds(1);
            while (waitpid(pid, &status, WNOHANG) == 0 && Clock::now() < reap_deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }
}

class LineSplitter {
public:
    LineSplitter(ChildResult& result, std::size_t max, const std::function<void(const std::string&)>& on_line)
        : result_(result), max_(max), on_line_(on_line) {}

    void feed(const char* data, std::size_t n) {
        if (result_.output.size() < max_) {
            const std::size_t keep = std::min(n, max_ - result_.output.size());
            result_.output.append(data, keep);
            if (keep < n) result_.output_truncated = true;
        } else if (n > 0) {
            result_.output_truncated = true;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (data[i] == '\n') {
                flush();
            } else if (data[i] != '\r' && pending_.size() < 65536) {
                pending_ += data[i];
            }
        }
    }

    void flush() {
        if (on_line_) on_line_(pending_);
        pending_.clear();
    }

    void finish() {
        if (!pending_.empty()) flush();
    }

private:
    ChildResult& result_;
    std::size_t max_;
    const std::function<void(const std::string&)>& on_line_;
    std::string pending_;
};

std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

StopSignal::StopSignal() {
    if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
}

StopSignal::~StopSignal() {
    close(pipe_[0]);
    close(pipe_[1]);
}

void StopSignal::request(By by) {
    if (!requested_.exchange(true)) by_station_.store(by == By::Station);
    const char byte = 1;
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = write(pipe_[1], &byte, 1);
    errno = saved;
}

bool StopSignal::requested() const { return requested_.load(); }

std::vector<std::string> environment_without(const std::vector<std::string>& prefixes) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        bool drop = false;
        for (const auto& prefix : prefixes) drop = drop || entry.rfind(prefix, 0) == 0;
        if (!drop) env.push_back(entry);
    }
    return env;
}

ChildResult run_child(const ChildCommand& command, const std::function<void(const std::string&)>& on_line,
                      const StopSignal& stop) {
    ChildResult result;
    // Orphans of the program are re-parented to us, whatever session or group
    // they moved to, so that none outlives the run (no effect where the
    // emulator does not pass it on).
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);

    std::vector<std::string> argv = command.argv;
    std::vector<std::string> env = command.env;
    auto c_argv = c_strings(argv);
    auto c_env = c_strings(env);

    // No echo, no CR before LF: the output is recorded as the program wrote it.
    termios tio{};
    cfmakeraw(&tio);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    winsize size{};
    size.ws_row = 50;
    size.ws_col = 132;
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, &tio, &size) != 0) {
        result.start_failed = true;
        result.output = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno) + "\n";
        return result;
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    char slave_name[128];
    if (ptsname_r(master, slave_name, sizeof slave_name) != 0) {
        close(master);
        close(slave);
        result.start_failed = true;
        result.output = "cannot name the pseudo-terminal\n";
        return result;
    }

    // posix_spawn rather than fork: it also works where the station itself
    // runs under qemu-user. A new session (setsid), then the terminal opened
    // by name on 0, 1 and 2, which makes it the session's controlling one.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, slave_name, O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);

    const auto start = Clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, c_argv[0], &actions, &attr, c_argv.data(), c_env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) {
        close(master);
        close(slave);
        result.start_failed = true;
        result.output = std::string("cannot start ") + c_argv[0] + ": " + std::strerror(spawned) + "\n";
        return result;
    }
    // The station holds the terminal's other end until the program has
    // ended. Else the program's last close makes Linux answer "no writer"
    // (EIO) on our end, and that answer has been seen to come before the
    // lines written just ahead of the close: the run lost the rest of its
    // output. Held open, our end says EAGAIN when it is empty, and the
    // program's end is told by a descriptor of the process instead.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    const pid_t group = pid;  // setsid made it the group's leader
    // -1 on a kernel without it: then the loop below looks every 5 ms. By
    // its number: the target's C library does not declare it for C++.
    const int ended_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (ended_fd >= 0) fcntl(ended_fd, F_SETFD, FD_CLOEXEC);

    LineSplitter lines(result, command.max_output, on_line);
    const auto deadline = start + std::chrono::seconds(command.timeout_s);
    bool master_open = true;
    bool terminating = false;
    Clock::time_point kill_at{};
    int status = 0;
    bool exited = false;
    char buffer[4096];

    // Reads all the terminal holds now (a read also pushes through what is
    // on its way); once it has no writer left at all, never again.
    auto drain = [&] {
        while (master_open) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) {
                lines.feed(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || errno != EAGAIN) master_open = false;  // EIO: no writer left
            return;
        }
    };

    while (!exited) {
        // The stop pipe stays readable once asked: watched only until then.
        pollfd fds[3];
        nfds_t count = 0;
        const int master_slot = master_open ? static_cast<int>(count) : -1;
        if (master_open) fds[count++] = {master, POLLIN, 0};
        if (!terminating && !stop.requested()) fds[count++] = {stop.fd(), POLLIN, 0};
        if (ended_fd >= 0) fds[count++] = {ended_fd, POLLIN, 0};
        // Output, the program's end and a stop wake us at once; the clock
        // (timeout, kill grace) is looked at at least every 50 ms.
        if (poll(fds, count, ended_fd >= 0 ? 50 : 5) < 0 && errno != EINTR) break;
        if (master_slot >= 0 && (fds[master_slot].revents & (POLLIN | POLLHUP | POLLERR))) drain();

        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) {
            exited = true;
            break;
        }
        if (got < 0 && errno == ECHILD) break;  // not ours to wait for: its end is unknown
        const auto now = Clock::now();
        if (!terminating && stop.requested()) {
            result.stopped = true;
        } else if (!terminating && now >= deadline) {
            result.timed_out = true;
        }
        if (!terminating && (result.stopped || result.timed_out)) {
            terminating = true;
            kill(-group, SIGTERM);
            kill_at = now + std::chrono::seconds(command.kill_grace_s);
        } else if (terminating && now >= kill_at) {
            kill(-group, SIGKILL);
            kill_at = now + std::chrono::seconds(1);
        }
    }
    result.duration_ms = ms_since(start);
    if (ended_fd >= 0) close(ended_fd);
    // Everything the program wrote before it ended is in the terminal now.
    drain();
    // What the program left running in its group ends with it, and so does
    // what left the group. Then our end is let go: what those wrote is read
    // until no writer is left (or one outside the group still holds it,
    // which is not waited for).
    end_group(group, command.kill_grace_s);
    drain();
    close(slave);
    drain();
    lines.finish();
    close(master);

    if (!exited) {
        // poll failed, or the child could not be waited for: make sure it is
        // gone. A status it did not leave us is not read as its exit.
        kill(-group, SIGKILL);
        exited = waitpid(pid, &status, 0) == pid;
    }
    end_descendants();
    if (exited && WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (exited && WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace station
