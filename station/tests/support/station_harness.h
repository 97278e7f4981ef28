// Runs the built acceptance-station as a child process, as the operator
// does (under the build's emulator in a cross build), with a configuration
// written for the test, and reads back what it recorded.
#ifndef STATION_TESTS_STATION_HARNESS_H
#define STATION_TESTS_STATION_HARNESS_H

#include <sys/types.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "child_process.h"
#include "files.h"

namespace stationtest {

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::wait_for_file;
using testsupport::write_file;

// Built programs as this build's station starts them (wrapper scripts in a
// cross build), the fake misbehaving programs, and the fault scenarios.
std::string program(const std::string& name);  // aio_acceptance, ...
std::string fake(const std::string& name);      // crash.sh, ...
std::string scenario(const std::string& name);  // aio_voltage_output_takes_10001.json, ...

// The command that starts the station: emulator words, then the binary.
std::vector<std::string> station_command();

struct PlanSpec {
    std::string name;
    std::vector<std::string> programs;
    int timeout_s = 60;
    bool trace = false;
};

// A configuration in dir/station.toml with records in dir/records.db.
std::string write_config(const TempDir& dir, const std::vector<PlanSpec>& plans,
                         const std::string& serial_pattern = "^[A-Z0-9][A-Z0-9-]{3,31}$",
                         const std::string& database = "records.db");

// TAVRIX_SIM_* and GTEST_* of the test's own environment are never passed
// on; `set` adds to what remains.
using Env = std::map<std::string, std::string>;

struct Result : testsupport::ChildRun {
    std::string verdict_outcome;  // from the "verdict:" line, empty if none
    std::string run_id;           // from the "verdict:" line
};

// A station started in the background; killed with the object unless
// waited for.
class Started {
public:
    Started(const std::vector<std::string>& command_args, const Env& set);
    pid_t pid() const { return child_.pid(); }
    std::string out_so_far() const { return child_.out_so_far(); }
    Result wait();

private:
    testsupport::Child child_;
};

// A crash (SIGSEGV) of a program is a signal here even in a sanitizer's
// build, whose runtime would otherwise catch it, report it and exit 99:
// for the tests of what a crash leaves, not of memory errors.
void let_crashes_be_signals(Env& env);

// Runs acceptance-station with these arguments and waits.
Result station(const std::vector<std::string>& args, const Env& set = {});
// Runs any command (argv[0] a path) with the same environment rules.
Result command(const std::vector<std::string>& argv, const Env& set = {});

// `show --json` of a run.
nlohmann::json show_json(const std::string& config, const std::string& run_id);

// Whether any process of the group is left.
bool group_alive(pid_t group);

}  // namespace stationtest

#endif
