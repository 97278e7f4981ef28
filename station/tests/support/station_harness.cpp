#include "station_harness.h"

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace stationtest {
namespace {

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

std::string program(const std::string& name) { return std::string(STATION_PROGRAMS_DIR) + "/" + name; }
std::string fake(const std::string& name) { return std::string(STATION_FAKES_DIR) + "/" + name; }
std::string scenario(const std::string& name) { return std::string(STATION_SCENARIOS_DIR) + "/" + name; }

std::vector<std::string> station_command() {
    std::vector<std::string> words = testsupport::joined_words(STATION_EMULATOR);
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

Started::Started(const std::vector<std::string>& command_args, const Env& set)
    : child_(command_args, testsupport::environment_without({"TAVRIX_SIM_", "GTEST_"}, set)) {}

Result Started::wait() {
    Result r;
    static_cast<testsupport::ChildRun&>(r) = child_.wait();
    parse_verdict(r);
    return r;
}

void let_crashes_be_signals(Env& env) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":handle_segv=0";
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
