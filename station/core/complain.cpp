#include "station/complain.h"

#include <cstdio>

#include "station/input_check.h"
#include "station/spool.h"
#include "station/store.h"

namespace station {

void warn(const std::string& message) { std::fprintf(stderr, "acceptance-station: %s\n", printable(message).c_str()); }

void announce(const std::string& message) {
    std::printf("acceptance-station: %s\n", printable(message).c_str());
    std::fflush(stdout);
}

void say_recovered(const Store& store) {
    for (const auto& file : store.unreadable()) warn(unreadable_spool_text(file));
    for (const auto& id : store.imported()) warn("run " + id + " was recorded from the spool (as ERROR)");
    for (const auto& id : store.recovered()) warn("run " + id + " was left unfinished; recorded as ABORTED");
}

}  // namespace station
