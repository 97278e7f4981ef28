// How every command says what went wrong: one line on standard error.
#ifndef STATION_APP_COMPLAIN_H
#define STATION_APP_COMPLAIN_H

#include <cstdio>
#include <string>

#include "station/input_check.h"

namespace station {

// Returns status, for `return complain(kExit..., why);`.
inline int complain(int status, const std::string& message) {
    std::fprintf(stderr, "acceptance-station: %s\n", printable(message).c_str());
    return status;
}

}  // namespace station

#endif
