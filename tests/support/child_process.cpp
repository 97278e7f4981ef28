#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace testsupport {
namespace {

// posix_spawn's argument form: pointers into the strings, then a null.
class CStrings {
public:
    explicit CStrings(std::vector<std::string> strings) : strings_(std::move(strings)) {
        pointers_.reserve(strings_.size() + 1);
        for (auto& s : strings_) pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
    }
    CStrings(const CStrings&) = delete;
    CStrings& operator=(const CStrings&) = delete;
    char* const* get() const { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

}  // namespace

std::vector<std::string> joined_words(const std::string& joined) {
    std::vector<std::string> words;
    std::stringstream in(joined);
    for (std::string word; std::getline(in, word, '|');) {
        if (!word.empty()) words.push_back(word);
    }
    return words;
}

std::vector<std::string> environment_without(const std::vector<std::string>& left_out,
                                             const std::map<std::string, std::string>& set) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        std::string name = entry.substr(0, eq);
        const bool dropped = std::any_of(left_out.begin(), left_out.end(),
                                         [&](const std::string& prefix) { return name.rfind(prefix, 0) == 0; });
        if (!dropped) env[std::move(name)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : set) env[name] = value;
    std::vector<std::string> flat;
    flat.reserve(env.size());
    for (const auto& [name, value] : env) {
        std::string entry = name;
        entry += '=';
        entry += value;
        flat.push_back(std::move(entry));
    }
    return flat;
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    if (argv.empty()) throw std::runtime_error("no program to start");
    const std::string out = capture_.file("out");
    const std::string err = capture_.file("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const CStrings c_argv(argv);
    const CStrings c_envp(environment);
    const int spawned = posix_spawn(&pid_, c_argv.get()[0], &actions, nullptr, c_argv.get(), c_envp.get());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
    }
}

Child::~Child() {
    if (!waited_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::string Child::out_so_far() const { return read_file(capture_.file("out")); }
std::string Child::err_so_far() const { return read_file(capture_.file("err")); }

ChildRun Child::wait() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    waited_ = true;
    ChildRun run;
    if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.out = read_file(capture_.file("out"));
    run.err = read_file(capture_.file("err"));
    return run;
}

}  // namespace testsupport
