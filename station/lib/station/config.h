// The station's configuration: a TOML file naming the station, its records
// and its test plans. Everything is checked on loading, before anything runs.
#ifndef STATION_CONFIG_H
#define STATION_CONFIG_H

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "station/outcome.h"

namespace station {

// What the operator is told to do with the unit after each outcome.
struct Instructions {
    std::string pass = "label and pack the unit";
    std::string fail = "put the unit on the red shelf with its printout";
    std::string timeout = "put the unit on the red shelf with its printout";
    std::string error = "call the line engineer; do not scrap the unit";
    std::string aborted = "test the unit again";

    const std::string& for_outcome(Outcome outcome) const;
};

struct Plan {
    std::string name;
    int timeout_s = 0;                  // per program
    std::vector<std::string> programs;  // absolute paths, in run order
    bool trace = false;                 // keep the device library's call trace
    Instructions instructions;          // the station's, with the plan's own over them
};

// Where the station's finished runs are copied: the central records.
struct CentralSettings {
    std::string connection;     // libpq key=value string or URI, without the password
    std::string password_file;  // one line, mode 0600; empty: libpq's own means (peer, .pgpass)
    int connect_timeout_s = 5;  // the operator never waits longer than this on the network
    int heartbeat_s = 30;       // serve reports the station's state at least this often
};

struct Config {
    std::string file;            // the configuration file, as given
    std::string station;
    std::string database;        // absolute, or relative to the working directory
    std::string serial_pattern;  // ECMAScript regular expression, matched in full
    std::string serial_hint;     // the pattern in words, for the operator; empty: none
    int kill_grace_s = 2;        // SIGTERM to SIGKILL
    std::string token_file;      // the panel's access token (serve on a non-loopback address); empty: none
    std::vector<Plan> plans;
    std::optional<CentralSettings> central;  // none: the records stay on the station

    const Plan* find_plan(const std::string& name) const;
};

// "<file>: <key>: <fault>" in what().
class ConfigError : public std::runtime_error {
public:
    ConfigError(const std::string& file, const std::string& key, const std::string& fault);
};

Config load_config(const std::string& path);

}  // namespace station

#endif
