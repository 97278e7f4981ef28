#include "program_run.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace testsupport {
namespace {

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
    return joined_words(TAVRIX_TEST_EMULATOR);
}

ProgramRun run_program(const std::string& program, const RunOptions& options) {
    std::vector<std::string> argv;
    if (options.under_emulator) argv = emulator_prefix();
    argv.push_back(program);
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    // Settings of the stand-in library and of call traces: a test gives its
    // child only those it sets itself.
    return Child(argv, environment_without({"TAVRIX_SIM_", "TAVRIX_TRACE"}, options.set_env)).wait();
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
