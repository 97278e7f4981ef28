#include "open_records.h"

#include "station/complain.h"
#include "station/config.h"
#include "station/spool.h"

namespace station {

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
            warn(why + "; they are not shown");
        }
    }
    auto store = std::make_unique<Store>(config.database, Store::ReadOnly{});
    for (const auto& file : unreadable_spool_files(config.database)) warn(unreadable_spool_text(file));
    return store;
}

}  // namespace station
