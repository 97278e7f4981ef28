// acceptance-station: runs a unit's test plan and keeps the record of it.
// Exit statuses: see station/outcome.h (and the README).
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include "console_view.h"
#include "on_demand.h"
#include "record_view.h"
#include "station/config.h"
#include "station/export.h"
#include "station/input_check.h"
#include "station/run_lock.h"
#include "station/runner.h"
#include "station/spool.h"
#include "station/store.h"
#include "station/util.h"

namespace station {
namespace {

const char* const kDefaultConfig = "/etc/acceptance-station/station.toml";

StopSignal* g_stop = nullptr;

// Ctrl-C is the operator's; SIGTERM and SIGHUP end the station itself
// (shut-down, a closed terminal).
extern "C" void on_stop_signal(int sig) {
    if (g_stop) g_stop->request(sig == SIGINT ? StopSignal::By::Operator : StopSignal::By::Station);
}

void install_stop_handlers(StopSignal& stop) {
    g_stop = &stop;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
    // A reader that went away (`run ... | head -1`) does not end the run:
    // it is finished and recorded, and its verdict is the exit status.
    signal(SIGPIPE, SIG_IGN);
}

int complain(int status, const std::string& message) {
    std::fprintf(stderr, "acceptance-station: %s\n", printable(message).c_str());
    return status;
}

std::string login_name() {
    if (const passwd* pw = getpwuid(getuid())) return pw->pw_name;
    return std::to_string(getuid());
}

// What opening the records did to runs of earlier stations.
void say_recovered(const Store& store) {
    for (const auto& id : store.imported()) {
        std::fprintf(stderr, "acceptance-station: run %s was recorded from the spool (as ERROR)\n", id.c_str());
    }
    for (const auto& id : store.recovered()) {
        std::fprintf(stderr, "acceptance-station: run %s was left unfinished; recorded as ABORTED\n", id.c_str());
    }
}

struct Options {
    std::string config = kDefaultConfig;
    std::string plan, serial, operator_id;
    bool operator_given = false;
    std::string run_id;
    bool json = false;
    std::string format, since, output;
    ListenSettings listen;
    CentralSettings central;  // serve --database: the central records instead of a station's
    int alarm_after = kAlarmAfter;
    int offline_after_s = kOfflineAfterDefault_s;  // serve --database: /line's offline
};

// The configuration's TLS files, unless the command line names its own.
ListenSettings with_panel_settings(ListenSettings listen, const Config& config) {
    if (listen.tls_cert.empty() && listen.tls_key.empty()) {
        listen.tls_cert = config.panel.tls_cert;
        listen.tls_key = config.panel.tls_key;
        listen.tls_cert_name = config.file + ": panel.tls_cert";
        listen.tls_key_name = config.file + ": panel.tls_key";
    }
    return listen;
}

int command_run(const Options& o) {
    const Config config = load_config(o.config);
    if (!o.plan.empty() && !config.find_plan(o.plan)) {
        std::string plans;
        for (const auto& p : config.plans) plans += (plans.empty() ? "" : ", ") + p.name;
        return complain(kExitUsage, "no plan \"" + o.plan + "\" in " + o.config + " (plans: " + plans + ")");
    }
    if (auto why = serial_refusal(config, o.serial); !why.empty()) return complain(kExitUsage, why + "; nothing run");
    const PlanChoice choice = choose_plan(config, o.plan, o.serial);
    if (!choice.plan) return complain(kExitUsage, choice.fault + "; nothing run");
    const std::string plan = choice.plan->name;
    const std::string operator_id = o.operator_given ? o.operator_id : login_name();
    if (auto why = operator_refusal(operator_id); !why.empty()) return complain(kExitUsage, why + "; nothing run");

    StopSignal stop;
    install_stop_handlers(stop);
    // One run at a time on the station, held until the run is recorded.
    std::unique_ptr<RunLock> lock;
    std::unique_ptr<Store> store;
    try {
        std::optional<RunHolder> busy;
        lock = RunLock::take(config.database, RunHolder{o.serial, plan, utc_now(), getpid()}, busy);
        if (!lock) return complain(kExitBusy, run_in_progress_text(busy) + "; nothing run");
        store = std::make_unique<Store>(config.database);
    } catch (const DatabaseError& e) {
        complain(kExitError, std::string("the record cannot be written, nothing run: ") + e.what());
        std::printf("verdict: ERROR serial %s run - (no record)\n", o.serial.c_str());
        return kExitError;
    }
    say_recovered(*store);

    ConsoleView view(stdout, isatty(STDOUT_FILENO) != 0);
    RunRequest request{plan, o.serial, operator_id};
    const RunResult result = run_plan(config, request, *store, view, stop);
    const RunRecord& run = result.record;
    if (!result.record_error.empty()) {
        complain(kExitError, "the record could not be written, so the run counts as ERROR: " + result.record_error);
    } else if (!result.recorded) {
        complain(kExitError, run.detail);
    }
    if (!result.spool.empty()) {
        complain(kExitError, "the run's results were kept in the spool " + result.spool +
                                 "; the next start of the station records them");
    }
    // Only the id of a run the records hold is ever shown.
    std::printf("verdict: %s serial %s run %s\n", to_string(*run.outcome), run.serial.c_str(),
                result.started ? run.id.c_str() : "- (no record)");
    if (result.recorded) {
        std::printf("record: %s (acceptance-station show %s)\n", store->path().c_str(), run.id.c_str());
    }
    std::fflush(stdout);
    if (config.central) {
        // The run is recorded: its verdict stays the exit status, whatever
        // happens to the sending.
        try {
            on_demand().sync_after_run(o.config, config, *store);
        } catch (const OnDemandMissing& e) {
            complain(kExitMissingPart, e.what());
        }
    }
    return exit_status_for(*run.outcome);
}

// Reading commands open the records read-only, but for results waiting in
// the spool: those go in first, or what is shown would miss a run. Where
// the records cannot take them, history and show say so, and an export,
// which must hold every run, is refused.
std::unique_ptr<Store> open_records(const Options& o, bool whole) {
    const Config config = load_config(o.config);
    const auto waiting = spool_files(config.database);
    if (!waiting.empty()) {
        try {
            auto store = std::make_unique<Store>(config.database);
            say_recovered(*store);
            return store;
        } catch (const DatabaseError& e) {
            const std::string why = std::to_string(waiting.size()) + " run(s) wait in the spool beside " +
                                    config.database + " and cannot be recorded now (" + e.what() +
                                    "); a run or the panel of this station records them";
            if (whole) throw DatabaseError(why);
            std::fprintf(stderr, "acceptance-station: %s; they are not shown\n", why.c_str());
        }
    }
    return std::make_unique<Store>(config.database, Store::ReadOnly{});
}

int command_history(const Options& o) {
    auto store = open_records(o, false);
    auto runs = store->history(o.serial);
    std::reverse(runs.begin(), runs.end());  // newest first, as the unit page
    if (o.json) {
        // An empty list is still a list to a reader of the JSON.
        nlohmann::json list = nlohmann::json::array();
        for (const auto& r : runs) list.push_back(run_to_json(r, false));
        std::printf("%s\n", dump_json(list).c_str());
    } else if (!runs.empty()) {
        std::fputs(history_text(runs).c_str(), stdout);
    }
    if (runs.empty()) return complain(kExitNoRun, "no run of serial " + o.serial + " in " + store->path());
    return 0;
}

int command_show(const Options& o) {
    auto store = open_records(o, false);
    const auto run = store->load_run(o.run_id);
    if (!run) return complain(kExitNoRun, "no run " + o.run_id + " in " + store->path());
    if (o.json) {
        std::printf("%s\n", dump_json(run_to_json(*run)).c_str());
    } else {
        std::fputs(run_text(*run).c_str(), stdout);
    }
    return 0;
}

// Takes the export's text piece by piece; false when it could not be written.
using ExportSink = std::function<bool(const std::string&)>;

bool write_all(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes the export beside the target and renames it over: a reader never
// sees half an export. The temporary file is made anew (mkstemp, O_EXCL) and
// only a regular file is replaced, so that a link planted at either name
// cannot send the export elsewhere.
int write_export(const std::string& target, const std::function<bool(const ExportSink&)>& produce) {
    struct stat existing {};
    if (lstat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        return complain(kExitNotRegular, target + " exists and is not a regular file; nothing written");
    }
    std::string folder = std::filesystem::path(target).parent_path().string();
    if (folder.empty()) folder = ".";
    std::string temporary = folder + "/." + std::filesystem::path(target).filename().string() + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return complain(kExitCantCreate, "cannot write " + target + ": " + std::strerror(errno));
    // mkstemp makes it 0600; an export is as readable as any file made here.
    const mode_t mask = umask(0);
    umask(mask);
    bool written = fchmod(fd, 0666 & ~mask) == 0;
    try {
        // Runs come one at a time; they go to the file in blocks.
        std::string block;
        written = produce([&](const std::string& text) {
                      block += text;
                      if (block.size() < 65536) return true;
                      const bool ok = write_all(fd, block);
                      block.clear();
                      return ok;
                  }) &&
                  write_all(fd, block) && written;
    } catch (...) {
        close(fd);
        unlink(temporary.c_str());
        throw;
    }
    written = fsync(fd) == 0 && written;
    written = close(fd) == 0 && written;
    // Checked again just before: what appeared at the target meanwhile is
    // not replaced either.
    if (written && lstat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        unlink(temporary.c_str());
        return complain(kExitNotRegular, target + " exists and is not a regular file; nothing written");
    }
    if (!written || std::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        return complain(kExitCantCreate, "cannot write " + target + ": " + std::strerror(error));
    }
    return 0;
}

int command_export(const Options& o) {
    if (!o.since.empty() && !is_date_or_utc_time(o.since)) {
        return complain(kExitUsage, "--since: \"" + o.since + "\" is not a date (YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ)");
    }
    auto store = open_records(o, true);
    RunFilter filter;
    filter.serial = o.serial;
    filter.since = o.since;
    // Stored times end in ".mmmZ": compared without the Z, 09:00:00Z takes
    // 09:00:00.123Z in.
    if (!filter.since.empty() && filter.since.back() == 'Z') filter.since.pop_back();
    filter.run_id = o.run_id;
    // Run by run: an export of a year's records takes no more memory than
    // one run.
    const auto produce = [&](const ExportSink& sink) {
        ExportStream stream(*export_format(o.format));
        bool written = sink(stream.begin());
        store->each_run(filter, [&](RunRecord&& run) { return written = sink(stream.run(run)); });
        return written && sink(stream.end());
    };
    if (o.output.empty() || o.output == "-") {
        const bool written = produce([](const std::string& text) {
            return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
        });
        return written && std::fflush(stdout) == 0 ? 0 : complain(kExitCantCreate, "cannot write the export");
    }
    return write_export(o.output, produce);
}

int main_guarded(int argc, char** argv) {
    CLI::App app{"acceptance-station: runs a unit's acceptance test plan and keeps its record"};
    app.require_subcommand(1);
    app.fallthrough();
    Options o;
    app.add_option("--config", o.config, "configuration file")->capture_default_str();

    auto* run = app.add_subcommand("run", "run a plan for one unit");
    run->add_option("--plan", o.plan, "plan name (default: the one whose serial_pattern the serial fits)");
    run->add_option("--serial", o.serial, "the unit's serial number")->required();
    run->add_option("--operator", o.operator_id, "who runs it (default: the login name)");

    auto* history = app.add_subcommand("history", "the runs of one unit");
    history->add_option("serial", o.serial, "serial number")->required();
    history->add_flag("--json", o.json, "as JSON");

    auto* show = app.add_subcommand("show", "one run in full");
    show->add_option("run_id", o.run_id, "run id")->required();
    show->add_flag("--json", o.json, "as JSON");

    auto* exporter = app.add_subcommand("export", "the records as JUnit XML, JSON or CSV");
    exporter->add_option("--format", o.format, "junit, json or csv")->required()->check(CLI::IsMember(export_format_names()));
    exporter->add_option("--serial", o.serial, "only this unit");
    exporter->add_option("--since", o.since, "only runs started at or after (UTC, YYYY-MM-DD[THH:MM:SSZ])");
    exporter->add_option("--run", o.run_id, "only this run");
    exporter->add_option("-o,--output", o.output, "file to write (default: standard output)");

    auto* serve = app.add_subcommand("serve", "the operator panel and the dashboard in the browser");
    serve->add_option("--listen", o.listen.address,
                      "address and port (ADDR:PORT; not loopback: needs token_file, and TLS or --allow-plain-http)")
        ->capture_default_str();
    serve->add_option("--tls-cert", o.listen.tls_cert, "serve HTTPS with this certificate (PEM; with --tls-key)");
    serve->add_option("--tls-key", o.listen.tls_key,
                      "the certificate's private key (PEM, a file of mode 0600; with --tls-cert)");
    serve->add_flag("--allow-plain-http", o.listen.allow_plain_http,
                    "serve plain HTTP on a non-loopback address (the token crosses the network in clear)");
    auto* serve_database = serve->add_option(
        "--database", o.central.connection,
        "the central records of all stations instead (libpq key=value string or postgresql:// URI, without the "
        "password; read-only: no run control, no configuration file)");
    serve->add_option("--password-file", o.central.password_file,
                      "the password of --database's role (a file of mode 0600; default: libpq's own means)")
        ->needs(serve_database);
    serve->add_option("--alarm-after", o.alarm_after,
                      "with --database: a station is in alarm after this many different units in a row failed "
                      "first at the same test case")
        ->check(CLI::Range(2, 1000))
        ->needs(serve_database)
        ->capture_default_str();
    serve->add_option("--offline-after-s", o.offline_after_s,
                      "/line shows a station offline when it has not reported for this many seconds")
        ->check(CLI::Range(1, 86400))
        ->capture_default_str()
        ->needs(serve_database);

    SyncCommand sync_command;
    auto* sync = app.add_subcommand("sync", "send the finished runs to the central records now");
    sync->add_flag("--status", sync_command.status, "say how many runs wait and how the last attempt went; send nothing");
    sync->add_flag("--background", sync_command.background, "quiet and bounded in time, as after each run");

    DbOptions db_options;
    auto* db = app.add_subcommand("db", "set up the central records (PostgreSQL)");
    db->require_subcommand(1);
    auto add_connection = [&db_options](CLI::App* command) {
        command->add_option("--database", db_options.database,
                            "the central database: libpq key=value string or postgresql:// URI, without the password")
            ->required();
        command->add_option("--password-file", db_options.password_file,
                            "the administrator's password (a file of mode 0600; default: libpq's own means)");
    };
    auto* db_init = db->add_subcommand("init", "create or update the schema and the group roles");
    add_connection(db_init);
    auto* db_station = db->add_subcommand("add-station", "a login role that inserts one station's runs");
    add_connection(db_station);
    db_station->add_option("--station", db_options.station, "the station's name (station = in its configuration)")->required();
    db_station->add_option("--role", db_options.role, "the role to create or update")->required();
    db_station->add_option("--role-password-file", db_options.role_password_file, "its password (a file of mode 0600)")
        ->required();
    auto* db_dashboard = db->add_subcommand("add-dashboard", "a login role that reads all the records");
    add_connection(db_dashboard);
    db_dashboard->add_option("--role", db_options.role, "the role to create or update")->required();
    db_dashboard->add_option("--role-password-file", db_options.role_password_file, "its password (a file of mode 0600)")
        ->required();
    auto* db_figures = db->add_subcommand("rebuild-figures", "count the dashboard's day figures again from the runs");
    add_connection(db_figures);

    // "--serial=" gives an empty value: the parser would take the next word
    // (another option) for it instead, so the empty value goes apart.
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
    std::vector<char*> word_pointers;
    word_pointers.reserve(words.size());
    for (auto& word : words) word_pointers.push_back(word.data());
    try {
        app.parse(static_cast<int>(word_pointers.size()), word_pointers.data());
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        return complain(kExitUsage, std::string(e.what()) + " (see --help)");
    }
    o.operator_given = run->count("--operator") > 0;

    try {
        if (*run) return command_run(o);
        if (*history) return command_history(o);
        if (*show) return command_show(o);
        if (*exporter) return command_export(o);
        const OnDemandCommands& commands = on_demand();
        if (*serve && serve_database->count()) {
            return commands.serve_central(o.central, o.listen, o.alarm_after, o.offline_after_s);
        }
        if (*serve) {
            const Config config = load_config(o.config);
            return commands.serve(config, with_panel_settings(o.listen, config));
        }
        if (*sync) return commands.sync(o.config, sync_command);
        if (*db_init) return commands.db_init(db_options);
        if (*db_station) return commands.db_add_station(db_options);
        if (*db_figures) return commands.db_rebuild_figures(db_options);
        return commands.db_add_dashboard(db_options);
    } catch (const OnDemandMissing& e) {
        return complain(kExitMissingPart, e.what());
    } catch (const ConfigError& e) {
        return complain(kExitConfig, e.what());
    } catch (const SchemaTooOld& e) {
        return complain(kExitOldSchema, e.what());
    } catch (const DatabaseError& e) {
        return complain(kExitDatabase, e.what());
    }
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
