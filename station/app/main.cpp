// acceptance-station: runs a unit's test plan and keeps the record of it.
// Each subcommand is in a file of its own (run_command.cpp, ...); here are
// the command line as a whole and what the exit status is when a command
// ends in an exception. Exit statuses: station/outcome.h, listed in
// doc/exit-statuses.md.
#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "cfx_command.h"
#include "station/complain.h"
#include "db_command.h"
#include "export_command.h"
#include "history_command.h"
#include "on_demand.h"
#include "release_command.h"
#include "run_command.h"
#include "serve_command.h"
#include "show_command.h"
#include "station/config.h"
#include "station/faults.h"
#include "station/outcome.h"
#include "station/store.h"
#include "sync_command.h"
#include "unblock_command.h"

namespace station {
namespace {

const char* const kDefaultConfig = "/etc/acceptance-station/station.toml";

// "--serial=" gives an empty value: the parser would take the next word
// (another option) for it instead, so the empty value goes apart.
std::vector<std::string> with_empty_values_apart(int argc, char** argv) {
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i) {
        const std::string word = argv[i];
        if (i > 0 && word.size() > 3 && word.compare(0, 2, "--") == 0 && word.back() == '=' &&
            word.find('=') == word.size() - 1) {
            words.push_back(word.substr(0, word.size() - 1));
            words.emplace_back();
        } else {
            words.push_back(word);
        }
    }
    return words;
}

int main_guarded(int argc, char** argv) {
    CLI::App app{"acceptance-station: runs a unit's acceptance test plan and keeps its record"};
    app.require_subcommand(1);
    app.fallthrough();
    std::string config_file = kDefaultConfig;
    app.add_option("--config", config_file, "configuration file")->capture_default_str();
    int status = 0;
    add_run_command(app, config_file, status);
    add_history_command(app, config_file, status);
    add_show_command(app, config_file, status);
    add_export_command(app, config_file, status);
    add_serve_command(app, config_file, status);
    add_sync_command(app, config_file, status);
    add_release_command(app, config_file, status);
    add_unblock_command(app, config_file, status);
    add_db_command(app, status);
    add_cfx_command(app, config_file, status);

    std::vector<std::string> words = with_empty_values_apart(argc, argv);
    std::vector<char*> word_pointers;
    word_pointers.reserve(words.size());
    for (auto& word : words) word_pointers.push_back(word.data());
    // The command given runs at the end of the parse, by its callback.
    try {
        app.parse(static_cast<int>(word_pointers.size()), word_pointers.data());
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        return complain(kExitUsage, std::string(e.what()) + " (see --help)");
    } catch (const OnDemandMissing& e) {
        return complain(kExitMissingPart, e.what());
    } catch (const ConfigError& e) {
        return complain(kExitConfig, e.what());
    } catch (const SettingsFault& e) {
        return complain(kExitConfig, e.what());
    } catch (const UsageFault& e) {
        return complain(kExitUsage, e.what());
    } catch (const ListenFault& e) {
        return complain(kExitCantListen, e.what());
    } catch (const SchemaTooOld& e) {
        return complain(kExitOldSchema, e.what());
    } catch (const DatabaseError& e) {
        return complain(kExitDatabase, e.what());
    }
    return status;
}

}  // namespace
}  // namespace station

int main(int argc, char** argv) {
    try {
        return station::main_guarded(argc, argv);
    } catch (const std::exception& e) {
        return station::complain(station::kExitError, std::string("unexpected failure: ") + e.what());
    }
}
