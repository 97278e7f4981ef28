// The Store's SQLite failures as DatabaseError, saying which records and
// what was being done.
#ifndef STATION_STORE_GUARD_H
#define STATION_STORE_GUARD_H

#include <SQLiteCpp/Exception.h>

#include <string>

#include "station/store.h"

namespace station {

template <typename F>
auto guarded(const std::string& path, const char* what, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const SQLite::Exception& e) {
        throw DatabaseError(path + ": " + what + ": " + e.what());
    }
}

}  // namespace station

#endif
