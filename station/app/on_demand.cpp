#include "on_demand.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace station {

const OnDemandCommands& on_demand() {
    static const OnDemandCommands* commands = nullptr;
    if (commands) return *commands;
    // Beside the binary as it was started, also under an emulator (which
    // answers for the program it runs here).
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) throw OnDemandMissing("cannot load " STATION_ON_DEMAND_PATH ": the program's own path is unknown");
    self[length] = '\0';
    std::string path = self;
    path.erase(path.rfind('/') + 1);
    path += STATION_ON_DEMAND_PATH;
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto entry = library ? reinterpret_cast<const OnDemandCommands* (*)()>(dlsym(library, STATION_ON_DEMAND_ENTRY))
                         : nullptr;
    // Whichever of the two failed says why.
    const char* why = entry ? nullptr : dlerror();
    if (entry) commands = entry();
    if (!commands) {
        // The loader's message may begin with the path again.
        std::string reason = why ? why : "no entry";
        if (reason.compare(0, path.size() + 2, path + ": ") == 0) reason.erase(0, path.size() + 2);
        throw OnDemandMissing("cannot load " + path + ": " + reason);
    }
    return *commands;
}

}  // namespace station
