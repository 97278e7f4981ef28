#include "serve/serve_modes.h"

#include <memory>
#include <stdexcept>

#include "panel_site.h"
#include "records_only_site.h"
#include "serve_loop.h"
#include "station/complain.h"
#include "station/faults.h"
#include "station/station_read_model.h"
#include "station/store.h"

namespace station::serve {

void serve(const Config& config, const ListenSettings& settings) {
    std::string token;
    std::unique_ptr<Store> store;
    std::unique_ptr<StationReadModel> records;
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
    setup.build = [&](const ListenAddress& listen, std::unique_ptr<SiteBase>& site) {
        store = std::make_unique<Store>(config.database);
        store->cfx_enable(config.cfx.has_value());  // the panel's runs queue their CFX messages
        say_recovered(*store);
        records = std::make_unique<StationReadModel>(config.database, config.station);
        site = std::make_unique<PanelSite>(config, listen, token, *store, *records);
    };
    serve_site(settings, setup);
}

void serve_records(ReadModel& records, const std::string& title, const std::string& shown,
                   const ListenSettings& settings, int alarm_after, LineReader line) {
    SiteSetup setup;
    setup.records = shown;
    setup.build = [&](const ListenAddress& listen, std::unique_ptr<SiteBase>& site) {
        site = std::make_unique<RecordsOnlySite>(title, listen, records, alarm_after, std::move(line));
    };
    serve_site(settings, setup);
}

}  // namespace station::serve
