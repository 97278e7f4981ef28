#include "open_records.h"

#include <cstdio>

#include "station/config.h"
#include "station/input_check.h"
#include "station/spool.h"

namespace station {

namespace {

void say_unreadable(const std::vector<std::string>& files) {
    for (const auto& file : files) {
        std::fprintf(stderr, "acceptance-station: %s\n", printable(unreadable_spool_text(file)).c_str());
    }
}

}  // namespace

void say_recovered(const Store& store) {
    say_unreadable(store.unreadable());
    for (const auto& id : store.imported()) {
        std::fprintf(stderr, "acceptance-station: run %s was recorded from the spool (as ERROR)\n", id.c_str());
    }
    for (const auto& id : store.recovered()) {
        std::fprintf(stderr, "acceptance-station: run %s was left unfinished; recorded as ABORTED\n", id.c_str());
    }
}

// Reading commands open the records read-only, but for results waiting in
// the spool: those go in first, or what is shown would miss a run. Where
// the records cannot take them, history and show say so, and an export,
// which must hold every run, is refused.
std::unique_ptr<Store> open_records(const std::string& config_file, bool whole) {
    const Config config = load_config(config_file);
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
    auto store = std::make_unique<Store>(config.database, Store::ReadOnly{});
    say_unreadable(unreadable_spool_files(config.database));
    return store;
}

}  // namespace station
