#include "serve/server.h"

#include <memory>
#include <stdexcept>

#include "records_alone_site.h"
#include "site_server.h"
#include "station/complain.h"
#include "station/faults.h"
#include "station/store.h"
#include "station_panel.h"
#include "station_records.h"

namespace station::serve {

void serve(const Config& config, const ListenSettings& settings) {
    std::string token;
    std::unique_ptr<Store> store;
    std::unique_ptr<StationRecords> records;
    SiteSetup setup;
    setup.records = config.database;
    // Off loopback, starting and stopping runs needs the access token.
    setup.check = [&](const ListenAddress& listen) {
        if (listen.loopback) return;
        if (config.token_file.empty()) {
            throw SettingsFault(config.file + ": token_file: missing; the panel listens on " + listen.host +
                                ", which is not a loopback address, only with an access token");
        }
        try {
            token = load_token(config.token_file);
        } catch (const std::runtime_error& e) {
            throw SettingsFault(config.file + ": token_file: " + e.what());
        }
    };
    setup.build = [&](const ListenAddress& listen, std::unique_ptr<RecordsSite>& site) {
        store = std::make_unique<Store>(config.database);
        store->cfx_enable(config.cfx.has_value());  // the panel's runs queue their CFX messages
        say_recovered(*store);
        records = std::make_unique<StationRecords>(config.database, config.station);
        site = std::make_unique<StationPanel>(config, listen, token, *store, *records);
    };
    serve_site(settings, setup);
}

void serve_records(RecordsSource& records, const std::string& title, const std::string& shown,
                   const ListenSettings& settings, int alarm_after, LineReader line) {
    SiteSetup setup;
    setup.records = shown;
    setup.build = [&](const ListenAddress& listen, std::unique_ptr<RecordsSite>& site) {
        site = std::make_unique<RecordsAloneSite>(title, listen, records, alarm_after, std::move(line));
    };
    serve_site(settings, setup);
}

}  // namespace station::serve
