#include "central/sync.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <pqxx/pqxx>
#include <random>
#include <thread>

#include "central/central_error.h"
#include "central/connection.h"
#include "central/heartbeat.h"
#include "central/push.h"
#include "central/schema.h"
#include "station/one_line.h"
#include "station/util.h"

namespace station::central {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The central database unreachable: first tries again after a few seconds,
// at most every five minutes.
constexpr milliseconds kLinkBase = seconds(5);
constexpr milliseconds kLinkCap = seconds(300);
// A run the server refuses (a fault of the run or of the role's rights)
// is tried again far less often, and does not hold up the others.
constexpr milliseconds kRefusedBase = seconds(60);
constexpr milliseconds kRefusedCap = seconds(3600);

std::string utc_after(milliseconds wait) { return utc_time(std::chrono::system_clock::now() + wait); }

}  // namespace

std::string sync_lock_path(const std::string& database) { return database + ".sync-lock"; }

std::unique_ptr<SyncLock> SyncLock::take(const std::string& database, milliseconds wait) {
    const std::string path = sync_lock_path(database);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw DatabaseError(path + ": cannot open the sync's lock: " + std::strerror(errno));
    const auto until = std::chrono::steady_clock::now() + wait;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            const int error = errno;
            close(fd);
            throw DatabaseError(path + ": cannot lock: " + std::strerror(error));
        }
        if (std::chrono::steady_clock::now() >= until) {
            close(fd);
            return nullptr;
        }
        std::this_thread::sleep_for(milliseconds(50));
    }
    return std::unique_ptr<SyncLock>(new SyncLock(fd));
}

SyncLock::~SyncLock() { close(fd_); }

milliseconds backoff(int failures, milliseconds base, milliseconds cap) {
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}()};
    milliseconds wait = base;
    for (int i = 1; i < failures && wait < cap; ++i) wait *= 2;
    wait = std::min(wait, cap);
    const std::lock_guard<std::mutex> lock(mutex);
    std::uniform_int_distribution<long long> half(0, wait.count() / 2);
    return milliseconds(wait.count() - wait.count() / 2 + half(random));
}

void check_settings(const Config& config, Store& store) {
    if (!config.central) throw CentralSettingsError(config.file + ": no [central] table: the records stay on the station");
    try {
        connection_string(*config.central, "");
    } catch (const CentralSettingsError& e) {
        const std::string why = "settings unusable: " + one_line(e.what());
        // Noted once, not at every look: no try is due until they are fixed.
        if (store.central_link().last_error != why) store.note_central_attempt(why, "");
        throw CentralSettingsError(why);
    }
}

SyncReport sync_outbox(const Config& config, Store& store, const SyncOptions& options) {
    SyncReport report;
    // Unusable settings are said even when nothing waits.
    check_settings(config, store);
    const std::string now = utc_now();
    const auto entries = store.outbox(static_cast<std::size_t>(std::numeric_limits<int>::max()),
                                      options.push_now ? std::string() : now);
    const CentralLink link = store.central_link();
    const bool link_waits = !link.next_try.empty() && link.next_try > now;
    if (entries.empty() || (!options.push_now && link_waits)) {
        report.waiting = store.outbox_summary().waiting;
        return report;
    }
    report.attempted = true;
    auto link_failed = [&](const std::string& said) {
        const std::string why = one_line(said);
        store.note_central_attempt(why, utc_after(backoff(link.failures + 1, kLinkBase, kLinkCap)));
        report.problems.push_back(why);
    };

    std::unique_ptr<pqxx::connection> connection;
    try {
        connection = connect(*config.central, options.application);
        limit_session(*connection);
        check_version(*connection);
    } catch (const CentralSettingsError& e) {
        link_failed(e.what());
        throw;
    } catch (const CentralError& e) {
        link_failed(e.what());
        report.waiting = store.outbox_summary().waiting;
        return report;
    }
    report.reached = true;

    bool lost = false;
    for (const auto& entry : entries) {
        if ((options.stopped && options.stopped()) || std::chrono::steady_clock::now() >= options.deadline) break;
        const auto run = store.load_run(entry.run_id);
        if (!run) continue;  // cannot be: the outbox refers to its run
        try {
            const Pushed pushed = push_run(*connection, *run);
            store.outbox_sent(run->id);
            ++(pushed == Pushed::Stored ? report.stored : report.already_stored);
        } catch (const CentralUnreachable& e) {
            store.outbox_failed(run->id, e.what(), "");
            link_failed(e.what());
            lost = true;
            break;
        } catch (const CentralError& e) {
            ++report.refused;
            store.outbox_failed(run->id, e.what(), utc_after(backoff(entry.attempts + 1, kRefusedBase, kRefusedCap)));
            report.problems.push_back(e.what());
        }
    }
    if (!lost) {
        // Run ids of this station that another station's runs have too: the
        // runs are stored as each station's own, but the line must hear of it.
        std::string clash;
        try {
            pqxx::read_transaction tx(*connection);
            const auto row = tx.exec1("SELECT count(*), min(id) FROM run_clashes");
            if (row[0].as<long long>() > 0) {
                const long long n = row[0].as<long long>();
                clash = std::string(kClashPrefix) + std::to_string(n) + (n == 1 ? " run id" : " run ids") +
                        " of this station also recorded by another station in the central records (e.g. run " +
                        row[1].as<std::string>() + "); each is kept as its station's own, the line view shows both";
                report.problems.push_back(clash);
            }
        } catch (const std::exception&) {
            // Said at the next pass.
        }
        store.note_central_attempt(clash, "");
    }
    report.waiting = store.outbox_summary().waiting;
    return report;
}

}  // namespace station::central
