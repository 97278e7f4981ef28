// The Store's SQLite failures as DatabaseError, saying which records and
// what was being done.
#ifndef STATION_STORE_GUARD_H
#define STATION_STORE_GUARD_H

#include <SQLiteCpp/Exception.h>

#include <cerrno>

#include <string>

#include "station/store.h"

namespace station {

// SQLite says "database or disk is full" or, when a write of the WAL finds
// no room, "disk I/O error": the operator is told the cause.
inline std::string failure_text(const SQLite::Exception& e, int saved_errno) {
    constexpr int full = 13;    // SQLITE_FULL
    constexpr int io_error = 10;  // SQLITE_IOERR
    if (e.getErrorCode() == full || (e.getErrorCode() == io_error && saved_errno == ENOSPC)) return "disk full";
    return e.what();
}

template <typename F>
auto guarded(const std::string& path, const char* what, F&& f) -> decltype(f()) {
    errno = 0;
    try {
        return f();
    } catch (const SQLite::Exception& e) {
        throw DatabaseError(path + ": " + what + ": " + failure_text(e, errno));
    }
}

}  // namespace station

#endif
