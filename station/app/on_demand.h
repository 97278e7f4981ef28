// The commands that need the central records' client (libpq) or the HTTP
// server live in a library of their own, loaded by those commands alone:
// a run and the reading commands start without either.
#ifndef STATION_APP_ON_DEMAND_H
#define STATION_APP_ON_DEMAND_H

#include <stdexcept>
#include <string>

#include "cfx_command.h"
#include "db_command.h"
#include "station/config.h"
#include "sync_command.h"

namespace station {

class Store;

// What fails in them is thrown for the command line to say and give its
// exit status (station/faults.h, ConfigError, DatabaseError, the central
// records' faults); db and sync give theirs as they return.
struct OnDemandCommands {
    void (*serve)(const Config& config, const ListenSettings& listen);
    void (*serve_central)(const CentralSettings& settings, const ListenSettings& listen, int alarm_after,
                          int offline_after_s);
    int (*sync)(const std::string& config_file, const SyncOptions& o);
    void (*sync_after_run)(const std::string& config_file, const Config& config, Store& store);
    int (*db)(const std::string& subcommand, const DbOptions& o);
    int (*cfx)(const std::string& config_file, const CfxOptions& o);
};

// The library's one entry, looked up by this name.
#define STATION_ON_DEMAND_ENTRY "station_on_demand_commands"
extern "C" const OnDemandCommands* station_on_demand_commands();

// The library cannot be loaded: its path and the loader's reason.
struct OnDemandMissing : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Loads the library on first use: STATION_ON_DEMAND_PATH, relative to the
// folder of the running binary (the same in the build tree and installed).
// Throws OnDemandMissing.
const OnDemandCommands& on_demand();

}  // namespace station

#endif
