#include "station_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace stationtest {
namespace {

std::vector<std::string> split_list(const std::string& list) {
    std::vector<std::string> parts;
    std::stringstream in(list);
    for (std::string part; std::getline(in, part, '|');) {
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

std::vector<std::string> environment(const Env& set) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        if (entry.rfind("TAVRIX_SIM_", 0) == 0 || entry.rfind("GTEST_", 0) == 0) continue;
        const std::string name = entry.substr(0, entry.find('='));
        if (set.count(name)) continue;
        env.push_back(entry);
    }
    for (const auto& [name, value] : set) {
        env.push_back(name);
        env.back().append("=").append(value);
    }
    return env;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

pid_t spawn(const std::vector<std::string>& command, const Env& set, const std::string& out, const std::string& err) {
    std::vector<std::string> argv = command;
    std::vector<std::string> envp = environment(set);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    auto c_argv = c_strings(argv);
    auto c_envp = c_strings(envp);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, c_argv[0], &actions, nullptr, c_argv.data(), c_envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

// "verdict: <OUTCOME> serial <serial> run <id>"; the serial may hold spaces.
void parse_verdict(Result& r) {
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("verdict: ", 0) != 0) continue;
        const std::string rest = line.substr(9);
        r.verdict_outcome = rest.substr(0, rest.find(' '));
        r.run_id = rest.substr(rest.rfind(' ') + 1);
    }
}

std::string toml_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "station-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary directory");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string program(const std::string& name) { return std::string(STATION_PROGRAMS_DIR) + "/" + name; }
std::string fake(const std::string& name) { return std::string(STATION_FAKES_DIR) + "/" + name; }
std::string scenario(const std::string& name) { return std::string(STATION_SCENARIOS_DIR) + "/" + name; }

std::vector<std::string> station_command() {
    std::vector<std::string> words = split_list(STATION_EMULATOR);
    words.push_back(STATION_BINARY);
    return words;
}

std::string write_config(const TempDir& dir, const std::vector<PlanSpec>& plans, const std::string& serial_pattern,
                         const std::string& database) {
    std::string text = "station = \"test-station\"\ndatabase = " + toml_string(database) +
                       "\nserial_pattern = " + toml_string(serial_pattern) + "\nkill_grace_s = 1\n";
    for (const auto& plan : plans) {
        text += "\n[[plans]]\nname = " + toml_string(plan.name) + "\ntimeout_s = " + std::to_string(plan.timeout_s) +
                "\ntrace = " + (plan.trace ? "true" : "false") + "\nprograms = [";
        for (std::size_t i = 0; i < plan.programs.size(); ++i) text += (i ? ", " : "") + toml_string(plan.programs[i]);
        text += "]\n";
    }
    std::string path = dir.file("station.toml");
    write_file(path, text);
    return path;
}

Started::Started(const std::vector<std::string>& command_args, const Env& set) {
    pid_ = spawn(command_args, set, capture_.file("out"), capture_.file("err"));
}

Started::~Started() {
    if (!waited_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::string Started::out_so_far() const { return read_file(capture_.file("out")); }

Result Started::wait() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    waited_ = true;
    Result r;
    if (WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.out = read_file(capture_.file("out"));
    r.err = read_file(capture_.file("err"));
    parse_verdict(r);
    return r;
}

Result command(const std::vector<std::string>& argv, const Env& set) { return Started(argv, set).wait(); }

Result station(const std::vector<std::string>& args, const Env& set) {
    std::vector<std::string> argv = station_command();
    argv.insert(argv.end(), args.begin(), args.end());
    return command(argv, set);
}

nlohmann::json show_json(const std::string& config, const std::string& run_id) {
    const Result r = station({"--config", config, "show", run_id, "--json"});
    if (r.exit_status != 0) throw std::runtime_error("show " + run_id + " failed: " + r.err);
    return nlohmann::json::parse(r.out);
}

bool group_alive(pid_t group) { return kill(-group, 0) == 0 || errno == EPERM; }

}  // namespace stationtest
