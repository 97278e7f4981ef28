// Preloaded into the station by tests (LD_PRELOAD): each statement run
// through SQLite's API that took at least $STATEMENT_STEPS_MIN steps of
// SQLite's machine is written to the file $STATEMENT_STEPS_LOG, as
// "<steps>\t<SQL on one line>". The steps grow with the rows a statement
// reads: what grows with the records shows, whatever the clock says.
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

void note(sqlite3_stmt* stmt) {
    if (!stmt) return;
    const char* log = std::getenv("STATEMENT_STEPS_LOG");
    if (!log) return;
    const char* min_text = std::getenv("STATEMENT_STEPS_MIN");
    const long long min = min_text ? std::atoll(min_text) : 0;
    const long long steps = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 1);
    if (steps < min) return;
    std::string line = std::to_string(steps) + "\t";
    const char* sql = sqlite3_sql(stmt);
    for (const char* c = sql ? sql : ""; *c; ++c) line += (*c == '\n' || *c == '\t') ? ' ' : *c;
    line += '\n';
    // One write of an appending file: the lines of threads do not mix.
    const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const ssize_t written = write(fd, line.data(), line.size());
    (void)written;
    close(fd);
}

}  // namespace

extern "C" {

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
