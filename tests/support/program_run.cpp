#include "program_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace testsupport {
namespace {

// The emulator command as the build passes it: words joined by '|'.
std::vector<std::string> split_list(const std::string& list) {
    std::vector<std::string> parts;
    std::stringstream in(list);
    for (std::string part; std::getline(in, part, '|');) {
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

// Settings of the stand-in library and of call traces: a test gives its
// child only those it sets itself.
bool is_test_setting(const std::string& name) {
    return name.rfind("TAVRIX_SIM_", 0) == 0 || name.rfind("TAVRIX_TRACE", 0) == 0;
}

std::vector<std::string> environment_for(const RunOptions& options) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        std::string name = entry.substr(0, eq);
        if (!is_test_setting(name)) env[std::move(name)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : options.set_env) env[name] = value;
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

std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

std::map<std::string, std::string>& program_paths() {
    static std::map<std::string, std::string> paths;
    return paths;
}

}  // namespace

std::string program_path(const std::string& name) {
    const auto given = program_paths().find(name);
    if (given != program_paths().end()) return given->second;
    return std::string(TAVRIX_PROGRAMS_DIR) + "/" + name;
}

void set_program_path(const std::string& name, const std::string& path) {
    program_paths()[name] = path;
}

namespace {
std::string& golden_output() {
    static std::string dir;
    return dir;
}
}  // namespace

void set_golden_output_dir(const std::string& dir) { golden_output() = dir; }
const std::string& golden_output_dir() { return golden_output(); }

std::vector<std::string> emulator_prefix() {
    return split_list(TAVRIX_TEST_EMULATOR);
}

ProgramRun run_program(const std::string& program, const RunOptions& options) {
    TempDir capture;
    const std::string out_file = capture.file("stdout");
    const std::string err_file = capture.file("stderr");

    std::vector<std::string> argv;
    if (options.under_emulator) argv = emulator_prefix();
    argv.push_back(program);
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    std::vector<std::string> envp = environment_for(options);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    auto c_argv = c_strings(argv);
    auto c_envp = c_strings(envp);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, c_argv[0], &actions, nullptr, c_argv.data(), c_envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
    }

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    ProgramRun run;
    if (WIFEXITED(status)) {
        run.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    run.out = read_file(out_file);
    run.err = read_file(err_file);
    return run;
}

const TestResult* ReportedRun::find(const std::string& name) const {
    for (const auto& t : tests) {
        if (t.name == name) return &t;
    }
    return nullptr;
}

std::vector<std::string> ReportedRun::failed_names() const {
    std::vector<std::string> names;
    for (const auto& t : tests) {
        if (t.ran && !t.passed) names.push_back(t.name);
    }
    return names;
}

ReportedRun run_with_report(const std::string& program, RunOptions options) {
    TempDir dir;
    const std::string report = dir.file("report.json");
    options.args.push_back("--gtest_output=json:" + report);

    ReportedRun result;
    result.process = run_program(program, options);
    if (!std::filesystem::exists(report)) {
        return result;  // the program never got to write one
    }
    const auto json = nlohmann::json::parse(read_file(report));
    for (const auto& suite : json.value("testsuites", nlohmann::json::array())) {
        for (const auto& test : suite.value("testsuite", nlohmann::json::array())) {
            TestResult r;
            r.name = suite.at("name").get<std::string>() + "." + test.at("name").get<std::string>();
            r.ran = test.value("result", "") == "COMPLETED";
            for (const auto& failure : test.value("failures", nlohmann::json::array())) {
                r.failures.push_back(failure.value("failure", ""));
            }
            r.passed = r.ran && r.failures.empty();
            result.tests.push_back(std::move(r));
        }
    }
    return result;
}

std::vector<std::string> run_order(const std::string& console) {
    const std::string mark = "[ RUN      ] ";
    std::vector<std::string> names;
    std::istringstream in(console);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(mark, 0) == 0) names.push_back(line.substr(mark.size()));
    }
    return names;
}

}  // namespace testsupport
