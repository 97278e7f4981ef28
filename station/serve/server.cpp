#include "serve/server.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "records_alone_site.h"
#include "site_server.h"
#include "station/input_check.h"
#include "station/store.h"
#include "station_panel.h"
#include "station_records.h"

namespace station::serve {

int serve(const Config& config, const ListenSettings& settings) {
    std::string token;
    std::unique_ptr<Store> store;
    std::unique_ptr<StationRecords> records;
    SiteSetup setup;
    setup.records = config.database;
    // Off loopback, starting and stopping runs needs the access token.
    setup.check = [&](const ListenAddress& listen) {
        if (listen.loopback) return 0;
        if (config.token_file.empty()) {
            std::fprintf(stderr,
                         "acceptance-station: %s: token_file: missing; the panel listens on %s, which is not a "
                         "loopback address, only with an access token\n",
                         printable(config.file).c_str(), printable(listen.host).c_str());
            return kExitConfig;
        }
        try {
            token = load_token(config.token_file);
        } catch (const std::runtime_error& e) {
            std::fprintf(stderr, "acceptance-station: %s: token_file: %s\n", printable(config.file).c_str(),
                         printable(e.what()).c_str());
            return kExitConfig;
        }
        return 0;
    };
    setup.build = [&](const ListenAddress& listen, std::unique_ptr<RecordsSite>& site) {
        try {
            store = std::make_unique<Store>(config.database);
            store->cfx_enable(config.cfx.has_value());  // the panel's runs queue their CFX messages
        } catch (const DatabaseError& e) {
            std::fprintf(stderr, "acceptance-station: %s\n", printable(e.what()).c_str());
            return kExitDatabase;
        }
        for (const auto& id : store->imported()) {
            std::fprintf(stderr, "acceptance-station: run %s was recorded from the spool (as ERROR)\n", id.c_str());
        }
        for (const auto& id : store->recovered()) {
            std::fprintf(stderr, "acceptance-station: run %s was left unfinished; recorded as ABORTED\n", id.c_str());
        }
        records = std::make_unique<StationRecords>(config.database, config.station);
        site = std::make_unique<StationPanel>(config, listen, token, *store, *records);
        return 0;
    };
    return serve_site(settings, setup);
}

int serve_records(RecordsSource& records, const std::string& title, const std::string& shown,
                  const ListenSettings& settings, int alarm_after, LineReader line) {
    SiteSetup setup;
    setup.records = shown;
    setup.build = [&](const ListenAddress& listen, std::unique_ptr<RecordsSite>& site) {
        site = std::make_unique<RecordsAloneSite>(title, listen, records, alarm_after, std::move(line));
        return 0;
    };
    return serve_site(settings, setup);
}

}  // namespace station::serve
