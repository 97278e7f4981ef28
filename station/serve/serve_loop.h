// How serve serves a site, whichever it is: the --listen address read once,
// TLS made ready (and demanded off loopback), the threads prepared, then
// the site answered until a stop signal.
#ifndef STATION_SERVE_SERVE_LOOP_H
#define STATION_SERVE_SERVE_LOOP_H

#include <functional>
#include <memory>
#include <string>

#include "serve/access.h"
#include "site_base.h"
#include "station/config.h"

namespace station::serve {

// The steps that differ by site, in the order they are taken. Each throws
// what stops the serving (station/faults.h, DatabaseError).
struct SiteSetup {
    // What the address demands of the site, before TLS is read.
    std::function<void(const ListenAddress& listen)> check = [](const ListenAddress&) {};
    // The site, once the threads are prepared.
    std::function<void(const ListenAddress& listen, std::unique_ptr<SiteBase>& site)> build;
    // The records as the first line names them (no secret in it).
    std::string records;
};

// Serves until SIGINT, SIGTERM or SIGHUP. Throws UsageFault (--listen),
// SettingsFault (TLS) and ListenFault.
void serve_site(const ListenSettings& settings, const SiteSetup& setup);

}  // namespace station::serve

#endif
