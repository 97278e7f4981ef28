// The least a run that can be trusted must do, to measure the station
// against: the program's binary hashed (SHA-256), the run's start made
// durable in SQLite (WAL, synchronous=FULL), the program started on a
// pseudo-terminal and its output read to the end, its end waited for, and
// the end made durable. No listing, no judgement, no spool, no figures.
//
//   floor_run RECORDS PROGRAM [ARG...]
//
// Exits with the program's exit status (125 when the floor itself fails).
#include <openssl/evp.h>
#include <pty.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "floor_run: %s\n", what.c_str());
    std::exit(125);
}

std::string sha256_of(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(std::string("cannot read ") + path);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx, digest, &size);
    EVP_MD_CTX_free(ctx);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

void exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) fail(error ? error : "sqlite");
}

// One durable commit of a statement with text values bound in order.
void commit(sqlite3* db, const char* sql, const std::vector<std::string>& values) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) fail(sqlite3_errmsg(db));
    for (std::size_t i = 0; i < values.size(); ++i) {
        sqlite3_bind_text(statement, static_cast<int>(i + 1), values[i].c_str(), -1, SQLITE_TRANSIENT);
    }
    if (sqlite3_step(statement) != SQLITE_DONE) fail(sqlite3_errmsg(db));
    sqlite3_finalize(statement);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) fail("usage: floor_run RECORDS PROGRAM [ARG...]");
    sqlite3* db = nullptr;
    if (sqlite3_open(argv[1], &db) != SQLITE_OK) fail(sqlite3_errmsg(db));
    exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; "
             "CREATE TABLE IF NOT EXISTS runs (id INTEGER PRIMARY KEY, sha256 TEXT, output TEXT, status INTEGER)");
    const std::string sha = sha256_of(argv[2]);
    commit(db, "INSERT INTO runs (sha256) VALUES (?)", {sha});
    const std::string id = std::to_string(sqlite3_last_insert_rowid(db));

    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0) fail("forkpty failed");
    if (child == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got > 0) {
            output.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO: the program's side is closed
        }
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    close(terminal);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    commit(db, "UPDATE runs SET output = ?, status = ? WHERE id = ?", {output, std::to_string(code), id});
    sqlite3_close(db);
    return code;
}
