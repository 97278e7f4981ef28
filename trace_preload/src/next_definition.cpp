#include "next_definition.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "tavrix_sim/exit_status.h"

namespace tavrix_trace {

void* next_definition(const char* symbol) {
    void* found = dlsym(RTLD_NEXT, symbol);
    if (!found) {
        std::fprintf(stderr, "tavrix_trace: %s: not defined by any library after this one\n", symbol);
        std::fflush(stderr);
        std::_Exit(tavrix_sim::kBadSettingExit);
    }
    return found;
}

}  // namespace tavrix_trace
