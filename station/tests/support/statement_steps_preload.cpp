// Preloaded into the station by tests (LD_PRELOAD): each statement run
// through SQLite's API that took at least $STATEMENT_STEPS_MIN steps of
// SQLite's machine is written to the file $STATEMENT_STEPS_LOG, as
// "<steps>\t<SQL on one line>". The steps grow with the rows a statement
// reads: what grows with the records shows, whatever the clock says. With
// $STATEMENT_PREPARES_LOG, each statement prepared is written there too, as
// its SQL on one line: what is prepared again for each use shows.
#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// One write of an appending file: the lines of threads do not mix.
void append(const char* log, const std::string& line) {
    const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const ssize_t written = write(fd, line.data(), line.size());
    (void)written;
    close(fd);
}

std::string one_line(const char* sql, int bytes) {
    std::string line;
    for (const char* c = sql ? sql : ""; *c && (bytes < 0 || c < sql + bytes); ++c) {
        line += (*c == '\n' || *c == '\t') ? ' ' : *c;
    }
    return line;
}

void note(sqlite3_stmt* stmt) {
    if (!stmt) return;
    const char* log = std::getenv("STATEMENT_STEPS_LOG");
    if (!log) return;
    const char* min_text = std::getenv("STATEMENT_STEPS_MIN");
    const long long min = min_text ? std::atoll(min_text) : 0;
    const long long steps = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 1);
    if (steps < min) return;
    append(log, std::to_string(steps) + "\t" + one_line(sqlite3_sql(stmt), -1) + "\n");
}

}  // namespace

extern "C" {

int sqlite3_prepare_v2(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** stmt, const char** tail) {
    static const auto next =
        real<int (*)(sqlite3*, const char*, int, sqlite3_stmt**, const char**)>("sqlite3_prepare_v2");
    if (const char* log = std::getenv("STATEMENT_PREPARES_LOG")) append(log, one_line(sql, bytes) + "\n");
    return next(db, sql, bytes, stmt, tail);
}

int sqlite3_reset(sqlite3_stmt* stmt) {
    static const auto next = real<int (*)(sqlite3_stmt*)>("sqlite3_reset");
    note(stmt);
    return next(stmt);
}

int sqlite3_finalize(sqlite3_stmt* stmt) {
    static const auto next = real<int (*)(sqlite3_stmt*)>("sqlite3_finalize");
    note(stmt);
    return next(stmt);
}

}  // extern "C"
