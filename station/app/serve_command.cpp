#include "serve_command.h"

#include <CLI/CLI.hpp>
#include <memory>

#include "central/central_error.h"
#include "on_demand.h"
#include "station/complain.h"
#include "station/config.h"
#include "station/outcome.h"
#include "station/records_owner.h"
#include "station/verification.h"

namespace station {
namespace {

struct ServeOptions {
    ListenSettings listen;
    CentralSettings central;  // --database: the central records instead of a station's
    int alarm_after = kAlarmAfter;
    int offline_after_s = kOfflineAfterDefault_s;  // --database: /line's offline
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

}  // namespace

void add_serve_command(CLI::App& app, const std::string& config_file, int& status) {
    auto o = std::make_shared<ServeOptions>();
    auto* serve = app.add_subcommand("serve", "the operator panel and the dashboard in the browser");
    serve->add_option("--listen", o->listen.address,
                      "address and port (ADDR:PORT; not loopback: needs token_file, and TLS or --allow-plain-http)")
        ->capture_default_str();
    serve->add_option("--tls-cert", o->listen.tls_cert, "serve HTTPS with this certificate (PEM; with --tls-key)");
    serve->add_option("--tls-key", o->listen.tls_key,
                      "the certificate's private key (PEM, a file of mode 0600; with --tls-cert)");
    serve->add_flag("--allow-plain-http", o->listen.allow_plain_http,
                    "serve plain HTTP on a non-loopback address (the token crosses the network in clear)");
    auto* database = serve->add_option(
        "--database", o->central.connection,
        "the central records of all stations instead (libpq key=value string or postgresql:// URI, without the "
        "password; read-only: no run control, no configuration file)");
    serve->add_option("--password-file", o->central.password_file,
                      "the password of --database's role (a file of mode 0600; default: libpq's own means)")
        ->needs(database);
    serve->add_option("--alarm-after", o->alarm_after,
                      "with --database: a station is in alarm after this many different units in a row failed "
                      "first at the same test case")
        ->check(CLI::Range(kAlarmAfterMin, kAlarmAfterMax))
        ->needs(database)
        ->capture_default_str();
    serve->add_option("--offline-after-s", o->offline_after_s,
                      "/line shows a station offline when it has not reported for this many seconds")
        ->check(CLI::Range(1, 86400))
        ->capture_default_str()
        ->needs(database);
    serve->callback([o, database, &config_file, &status] {
        const OnDemandCommands& commands = on_demand();
        if (database->count() > 0) {
            // As db and sync say them: unusable settings 78, the records 74.
            try {
                commands.serve_central(o->central, o->listen, o->alarm_after, o->offline_after_s);
            } catch (const central::CentralSettingsError& e) {
                status = complain(kExitConfig, e.what());
            } catch (const central::CentralError& e) {
                status = complain(kExitDatabase, e.what());
            }
            return;
        }
        const Config config = load_config(config_file);
        // Its token and TLS key are then the service user's files, as under the unit.
        if (auto why = become_records_owner(config.database, "serve"); !why.empty()) {
            status = complain(kExitDatabase, why);
            return;
        }
        // The known-bad samples' cases are the programs' own, or no sample
        // could ever verify the station; and so are the catalogue's, or its
        // entry would never be shown. (A run lists its programs anyway and
        // checks the catalogue then.)
        check_sample_cases(config);
        check_symptom_cases(config);
        commands.serve(config, with_panel_settings(o->listen, config));
    });
}

}  // namespace station
