#include "station/runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "station/gtest_report.h"
#include "station/one_line.h"
#include "station/spool.h"
#include "station/store.h"
#include "station/util.h"

namespace station {
namespace fs = std::filesystem;

namespace {

// Settings of googletest and of the device library that would change what
// a program checks or reports; the station sets what it needs itself.
const std::vector<std::string> kClearedEnvironment = {"GTEST_", "TEST_PREMATURE_EXIT_FILE=", "TAVRIX_SIM_TRACE="};

// What could be read of the file. A read that fails ends it (a file of
// /proc whose process ends under the read fails with ESRCH; a stream
// iterator would throw that at the run).
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    char piece[4096];
    while (in.read(piece, sizeof piece) || in.gcount() > 0) text.append(piece, static_cast<std::size_t>(in.gcount()));
    return text;
}

// A program's JSON result, read only up to the limit of what is kept.
std::optional<std::string> read_result(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (!ec && size > kMaxProgramOutput) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    // In pieces, not into a buffer of the limit's size: a result of a few
    // KiB then costs a few KiB, not 8 MiB filled on every read.
    std::string text;
    char piece[1 << 16];
    while (in && text.size() <= kMaxProgramOutput) {
        in.read(piece, sizeof piece);
        text.append(piece, static_cast<std::size_t>(in.gcount()));
    }
    if (text.size() > kMaxProgramOutput) return std::nullopt;  // grew after the look
    return text;
}

const char* const kWorkPrefix = "acceptance-station-";
// A work folder that names no owner is left alone unless it is this old.
constexpr auto kUnownedWorkStale = std::chrono::hours(24 * 7);

std::string temporary_folder() {
    const char* tmp = getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// Whether the station that wrote this owner ("<pid> <boot id>") is still at
// work: the same boot, and its process an acceptance-station.
bool owner_alive(const std::string& owner) {
    std::istringstream in(owner);
    long long pid = 0;
    std::string boot;
    if (!(in >> pid >> boot) || boot != boot_id() || !process_alive(pid)) return false;
    const std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    return cmdline.find("acceptance-station") != std::string::npos;
}

// Whether a station holds the folder's owner file locked (WorkDir does while
// it works). The kernel lets the lock go when its holder dies, and sees it
// from any PID namespace: a station in a container beside this one (a
// shared /tmp) works under a process id that means nothing here.
bool owner_locked(const std::string& owner_file) {
    const int fd = open(owner_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    const bool locked = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return locked;
}

// Work folders of stations that were killed: removed. Only our own folders
// (same owner, real folders), and only those of a dead station or, where
// the folder names none, very old ones. A folder is in use while its owner
// file is locked, or, as older stations left it unlocked, while the
// station it names runs.
void remove_dead_work_folders() {
    // The names by readdir: the temporary folder is shared and may hold
    // hundreds of entries, and a path made of each cost more than the look.
    const std::string folder = temporary_folder();
    struct Closer {
        void operator()(DIR* d) const { closedir(d); }
    };
    const std::unique_ptr<DIR, Closer> dir(opendir(folder.c_str()));
    if (!dir) return;
    const std::size_t prefix = std::strlen(kWorkPrefix);
    // readdir64: on a 32-bit build a folder's 64-bit offsets or inode
    // numbers end readdir's look early (EOVERFLOW).
    while (const dirent64* entry = readdir64(dir.get())) {
        if (std::strncmp(entry->d_name, kWorkPrefix, prefix) != 0) continue;
        const fs::path path = fs::path(folder) / entry->d_name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
        const std::string owner_file = path.string() + "/owner";
        std::error_code ignored;
        if (fs::exists(owner_file, ignored)) {
            if (owner_locked(owner_file) || owner_alive(read_file(owner_file))) continue;
        } else {
            const auto age = fs::file_time_type::clock::now() - fs::last_write_time(path, ignored);
            if (ignored || age < kUnownedWorkStale) continue;
        }
        fs::remove_all(path, ignored);
    }
}

// A folder of its own for the programs' result files; removed at the end,
// or, when the station is killed, by the next run (it names its owner).
class WorkDir {
public:
    WorkDir() {
        std::string pattern = temporary_folder() + "/" + kWorkPrefix + "XXXXXX";
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a work folder in " + pattern);
        path_ = pattern;
        // Named whole or not at all: another station must never read it
        // half written and take the folder for a dead one's. Locked before
        // it is named, and held until the folder is gone.
        const std::string part = file("owner.part");
        owner_fd_ = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (owner_fd_ >= 0) {
            flock(owner_fd_, LOCK_EX);  // without it the process id still names the owner
            const std::string owner = std::to_string(getpid()) + " " + boot_id() + "\n";
            if (write(owner_fd_, owner.data(), owner.size()) != static_cast<ssize_t>(owner.size())) {
                // A folder that names no owner is kept a week: better than
                // an owner nobody can read.
                close(owner_fd_);
                owner_fd_ = -1;
                unlink(part.c_str());
                return;
            }
        }
        std::rename(part.c_str(), file("owner").c_str());
    }
    ~WorkDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
        if (owner_fd_ >= 0) close(owner_fd_);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int owner_fd_ = -1;
};

std::string signal_name(int sig) {
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

// What a program said (a failure message, its last line) goes into a
// run's detail on one line, shortened past this many bytes.
constexpr std::size_t kSaidLimit = 200;

// The cases that neither passed nor failed (skipped, not run, unknown), on
// one line: the first few by name.
std::string undecided(const std::vector<const CaseRecord*>& cases) {
    constexpr std::size_t named = 5;
    std::string text = std::to_string(cases.size()) +
                       (cases.size() == 1 ? " listed test case did" : " listed test cases did") + " not pass or fail:";
    for (std::size_t i = 0; i < cases.size() && i < named; ++i) {
        const CaseRecord& c = *cases[i];
        text += (i ? ", " : " ") + c.suite + "." + c.name + " (" + (c.outcome.empty() ? "no outcome" : c.outcome) + ")";
    }
    if (cases.size() > named) text += ", and " + std::to_string(cases.size() - named) + " more";
    return one_line(text, kSaidLimit);
}

// The last line of a program's output that says anything.
std::string last_line(const std::string& output) {
    std::size_t end = output.size();
    while (end > 0) {
        const std::size_t start = output.rfind('\n', end - 1);
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        std::string line = one_line(output.substr(from, end - from), kSaidLimit);
        if (!line.empty()) return line;
        if (start == std::string::npos) break;
        end = start;
    }
    return "";
}

// Why a listing failed, with the program's own last word on it.
std::string listing_failure(const std::string& reason, const std::string& output) {
    const std::string said = last_line(output);
    return reason + (said.empty() ? "" : ": " + said);
}

// Whether a result reports exactly the listed cases.
bool reports_listed(const std::vector<std::string>& listed, const std::vector<CaseRecord>& cases) {
    std::set<std::string> reported;
    for (const auto& c : cases) reported.insert(c.suite + "." + c.name);
    return cases.size() == listed.size() && reported == std::set<std::string>(listed.begin(), listed.end());
}

std::string digest_of(const std::string& path) {
    try {
        return sha256_of_file(path);
    } catch (const std::exception&) {
        return "";
    }
}

// Settings that change what a program lists: the device library's
// (TAVRIX_SIM_SCENARIO, _TRACE, _REPLAY; the trace library's TAVRIX_TRACE)
// and googletest's. The rest of the environment (the shell's `_`, the
// login's) does not: keyed on it, every other shell would list again.
const std::vector<std::string> kListingSettings = {"TAVRIX_", "GTEST_"};

// What besides its binary can change what a program lists: its path,
// arguments, those settings and working folder, as one digest (a setting
// may hold a secret: only the digest is kept).
std::string listing_key(const ChildCommand& command) {
    std::string text;
    auto add = [&](const std::string& part) { text += std::to_string(part.size()) + ':' + part; };
    for (const auto& arg : command.argv) add(arg);
    std::vector<std::string> env;
    for (const auto& entry : command.env) {
        for (const auto& prefix : kListingSettings) {
            if (entry.rfind(prefix, 0) == 0) {
                env.push_back(entry);
                break;
            }
        }
    }
    std::sort(env.begin(), env.end());
    text += '|';
    for (const auto& entry : env) add(entry);
    std::error_code ec;
    text += '|';
    add(fs::current_path(ec).string());
    return sha256_of_text(text);
}

enum class ListedBy { Records, Program, None };

// A program's test cases: as the records keep them for this binary listed
// this way, else from the program itself (a list worth keeping when that
// succeeded). The records are only an aid here: when they fail the program
// is listed.
ListedBy list_cases(const ChildCommand& command, const std::string& sha256, const std::string& key, Store& store,
                    const StopSignal& stop, ProgramEvidence& e) {
    if (!sha256.empty()) {
        try {
            if (auto kept = store.kept_case_list(sha256, key)) {
                e.listed = std::move(*kept);
                return ListedBy::Records;
            }
        } catch (const DatabaseError&) {
        }
    }
    const ChildResult listing = run_child(command, nullptr, stop);
    if (listing.stopped) {
        e.stopped = true;
    } else if (listing.timed_out) {
        e.list_error = "listing its test cases took longer than " + std::to_string(command.timeout_s) + " s";
    } else if (listing.exit_status != 0) {
        e.list_error = listing_failure(
            "listing its test cases failed (" +
                (listing.signal ? signal_name(listing.signal) : "exit status " + std::to_string(listing.exit_status)) +
                ")",
            listing.output);
    } else {
        e.listed = parse_test_list(listing.output);
        if (e.listed.empty()) e.list_error = listing_failure("lists no test case", listing.output);
    }
    if (!e.list_error.empty()) e.list_output = listing.output;
    // Kept under the digest of the binary that was listed, not of one put
    // in its place meanwhile.
    const bool keep = e.list_error.empty() && !e.listed.empty() && !sha256.empty() &&
                      digest_of(command.argv[0]) == sha256;
    return keep ? ListedBy::Program : ListedBy::None;
}

// What judge makes of a program that left no usable result.
Outcome unfinished_outcome(const ProgramEvidence& e) {
    return e.stopped ? Outcome::Aborted : e.timed_out ? Outcome::Timeout : Outcome::Error;
}

}  // namespace

void judge(ProgramRecord& p, const ProgramEvidence& e, int timeout_s) {
    const std::string name = fs::path(p.path).filename().string();
    auto set = [&](Outcome outcome, std::string detail) {
        p.outcome = outcome;
        p.detail = name + ": " + std::move(detail);
    };
    // A program that ended in a case names it.
    const std::string running = e.running.empty() ? "" : "; " + e.running + " was running";
    if (e.stopped) {
        return set(Outcome::Aborted, (e.station_stopped ? "the station was stopped" : "stopped by the operator") + running);
    }
    if (e.timed_out) {
        return set(Outcome::Timeout, "no end within the timeout of " + std::to_string(timeout_s) + " s" + running);
    }
    if (!e.list_error.empty()) return set(Outcome::Error, e.list_error);
    if (e.start_failed) return set(Outcome::Error, "could not be started");
    if (!e.lost_work_folder.empty()) {
        const std::string ended = e.signal ? "ended by " + signal_name(e.signal)
                                           : "exit status " + std::to_string(e.exit_status);
        return set(Outcome::Error, "its work folder " + e.lost_work_folder + " was removed while it ran (" + ended +
                                       ")" + running);
    }
    if (e.signal) return set(Outcome::Error, "ended by " + signal_name(e.signal) + running);
    if (e.exit_status != 0 && e.exit_status != 1) {
        return set(Outcome::Error, "exit status " + std::to_string(e.exit_status) + running);
    }
    if (e.premature_exit_file) {
        return set(Outcome::Error, "exited before googletest finished (premature-exit file left)" + running);
    }
    if (!e.has_json) return set(Outcome::Error, "wrote no JSON result" + running);
    if (!e.json_error.empty()) return set(Outcome::Error, e.json_error + running);

    if (!reports_listed(e.listed, p.cases)) {
        return set(Outcome::Error, std::to_string(e.listed.size()) + " test cases listed, " +
                                       std::to_string(p.cases.size()) + " in the result");
    }
    const CaseRecord* failed = nullptr;
    std::vector<const CaseRecord*> not_decided;
    for (const auto& c : p.cases) {
        if (c.outcome == "FAILED") {
            if (!failed) failed = &c;
        } else if (c.outcome != "PASSED") {
            not_decided.push_back(&c);
        }
    }
    if (e.exit_status == 1) {
        if (!failed) return set(Outcome::Error, "exit status 1 but no failed test case in the result");
        // The operator's words where the catalogue has them.
        std::string text = !failed->symptom_code.empty()
                               ? one_line(failed->symptom_code + " " + failed->symptom_text, kSaidLimit)
                           : failed->failures.empty() ? ""
                                                      : one_line(failed->failures.front().text, kSaidLimit);
        return set(Outcome::Fail, failed->suite + "." + failed->name + " failed" + (text.empty() ? "" : ": " + text));
    }
    if (failed) return set(Outcome::Error, "exit status 0 but " + failed->suite + "." + failed->name + " failed");
    if (e.reported_failures > 0) {
        return set(Outcome::Error, "exit status 0 but the JSON result counts " + std::to_string(e.reported_failures) +
                                       " failed test case" + (e.reported_failures == 1 ? "" : "s") +
                                       " and names none");
    }
    // A skipped case checked nothing: the unit is not accepted on it.
    if (!not_decided.empty()) return set(Outcome::Error, undecided(not_decided));
    p.outcome = Outcome::Pass;
    p.detail.clear();
}

RunResult run_plan(const Config& config, const RunRequest& request, Store& store, RunEvents& events,
                   const StopSignal& stop) {
    RunResult result;
    RunRecord& run = result.record;
    const Plan* plan = config.find_plan(request.plan);
    if (!plan) throw std::invalid_argument("no plan \"" + request.plan + "\"");
    run.id = new_uuid();
    run.station = config.station;
    run.serial = request.serial;
    run.operator_id = request.operator_id;
    run.limit_sample = request.limit_sample;
    run.plan = plan->name;
    run.software_version = software_version();
    run.started_at = utc_now();

    // The programs' result files go to a folder of their own; without one
    // nothing can be judged, so nothing starts.
    std::unique_ptr<WorkDir> work;
    remove_dead_work_folders();
    try {
        work = std::make_unique<WorkDir>();
    } catch (const std::runtime_error& e) {
        run.outcome = Outcome::Error;
        run.finished_at = utc_now();
        run.detail = std::string("nothing run: ") + e.what();
        return result;
    }

    // The room to keep the results is taken before anything is recorded or
    // run: a disk that fills up during the run cannot lose them.
    struct Reservation {
        std::string file;
        ~Reservation() { release_spool(file); }  // unused: given back (a spool written is no longer there)
    } reservation;
    try {
        reservation.file = reserve_spool(store.path(), run.id, plan->programs.size());
    } catch (const std::runtime_error& e) {
        run.outcome = Outcome::Error;
        run.finished_at = utc_now();
        run.detail = std::string("nothing run: ") + e.what();
        return result;
    }
    try {
        store.start_run(run);
        result.started = true;
    } catch (const DatabaseError& e) {
        run.outcome = Outcome::Error;
        run.finished_at = utc_now();
        run.detail = "record not written, nothing run: " + std::string(e.what());
        result.record_error = e.what();
        return result;
    }
    events.run_recorded(run);

    std::vector<std::string> base_env = environment_without(kClearedEnvironment);
    if (plan->trace) base_env.push_back("TAVRIX_SIM_TRACE=stdout");

    // The list first: it is the count each result must match, and the
    // progress bar's length.
    std::vector<std::string> digests;
    for (const auto& path : plan->programs) digests.push_back(digest_of(path));
    std::vector<ProgramEvidence> evidence(plan->programs.size());
    std::vector<std::string> listing_keys(plan->programs.size());
    std::vector<ListedBy> listed_by(plan->programs.size(), ListedBy::None);
    int total = 0;
    for (std::size_t i = 0; i < plan->programs.size() && !stop.requested(); ++i) {
        ChildCommand command;
        command.argv = {plan->programs[i], "--gtest_list_tests"};
        command.env = base_env;
        command.timeout_s = plan->timeout_s;
        command.kill_grace_s = config.kill_grace_s;
        listing_keys[i] = listing_key(command);
        listed_by[i] = list_cases(command, digests[i], listing_keys[i], store, stop, evidence[i]);
        // A catalogue entry for a case the program does not have is a
        // mistake of the station's: the program is not run on it.
        if (evidence[i].list_error.empty() && !evidence[i].stopped) {
            const std::string unlisted =
                config.symptoms.unlisted_case(fs::path(plan->programs[i]).filename().string(), evidence[i].listed);
            if (!unlisted.empty()) evidence[i].list_error = "symptom catalogue " + unlisted;
        }
        total += static_cast<int>(evidence[i].listed.size());
    }
    std::vector<std::vector<std::string>> listed;
    listed.reserve(evidence.size());
    for (const auto& e : evidence) listed.push_back(e.listed);
    events.cases_listed(run, listed);
    events.run_started(run, total);

    int done = 0;
    Outcome outcome = Outcome::Pass;
    std::vector<CaseList> case_lists;  // kept or dropped with the run's finish
    std::size_t kept = 0;  // bytes of the programs' output so far
    for (std::size_t i = 0; i < plan->programs.size(); ++i) {
        ProgramRecord p;
        p.index = static_cast<int>(i);
        p.path = plan->programs[i];
        auto& e = evidence[i];
        p.listed_cases = static_cast<int>(e.listed.size());
        p.sha256 = digests[i];
        if (stop.requested()) e.stopped = true;
        // Why it could not be listed is in what it said.
        if (!e.list_error.empty()) p.console = e.list_output;
        if (!e.stopped && e.list_error.empty()) {
            events.program_started(run, p.index, p.path);
            // A folder removed under an earlier program (see below) is made
            // anew for this one.
            std::error_code gone;
            if (!fs::is_directory(work->path(), gone)) {
                try {
                    work = std::make_unique<WorkDir>();
                } catch (const std::runtime_error&) {
                }
            }
            const std::string json_file = work->file(std::to_string(i) + ".json");
            const std::string premature_file = work->file(std::to_string(i) + ".premature");
            ChildCommand command;
            command.argv = {p.path, "--gtest_output=json:" + json_file, "--gtest_color=no"};
            command.env = base_env;
            command.env.push_back("TEST_PREMATURE_EXIT_FILE=" + premature_file);
            command.timeout_s = plan->timeout_s;
            command.kill_grace_s = config.kill_grace_s;
            ConsoleReport report;
            const ChildResult child = run_child(
                command,
                [&](const std::string& line) {
                    report.add(line);
                    events.output_line(p.index, line);
                    if (const auto finished = finished_case(line)) {
                        ++done;
                        events.case_finished(p.index, finished->name, finished->passed, done, total);
                    }
                },
                stop);
            p.duration_ms = child.duration_ms;
            p.console = child.output;
            if (child.output_truncated) p.console += "\n[acceptance-station: output cut here]\n";
            if (child.exit_status >= 0 && !child.start_failed) p.exit_status = child.exit_status;
            if (child.signal) p.signal = child.signal;
            e.exit_status = child.exit_status;
            e.signal = child.signal;
            e.timed_out = child.timed_out;
            e.stopped = child.stopped;
            e.start_failed = child.start_failed;
            std::error_code ec;
            // Without its folder googletest cannot write its result, nor
            // (1.12) its premature-exit file: it dies by SIGSEGV at once.
            if (!fs::is_directory(work->path(), ec)) e.lost_work_folder = work->path();
            e.premature_exit_file = fs::exists(premature_file, ec);
            e.has_json = fs::exists(json_file, ec);
            p.warnings = report.warnings();
            // The JSON result, whenever the program wrote one: also after it
            // hung or was stopped once it had written it.
            bool result_usable = false;
            if (e.has_json) {
                if (auto text = read_result(json_file)) {
                    p.result_json = std::move(*text);
                    GtestResult parsed = parse_gtest_json(p.result_json);
                    e.json_error = parsed.error;
                    e.reported_failures = parsed.failures;
                    if (parsed.error.empty()) {
                        result_usable = true;
                        p.cases = std::move(parsed.cases);
                        order_as_run(p.cases, p.console);
                        check_against_console(p.cases, report);
                    }
                } else {
                    e.json_error = "result too large";
                }
            }
            if (!result_usable && !e.start_failed) {
                // No result: what ended and where it stopped, from what it
                // showed. The case it stopped in takes the program's outcome.
                p.cases = cases_from_console(e.listed, report, to_string(unfinished_outcome(e)));
                for (const auto& c : p.cases) {
                    if (c.suite + "." + c.name == report.running()) e.running = report.running();
                }
            }
            if (plan->trace) {
                p.trace = trace_lines(p.console);
                attach_failing_calls(p.cases, p.console);
            }
            for (auto& c : p.cases) config.symptoms.describe(fs::path(p.path).filename().string(), c);
        }
        e.station_stopped = e.stopped && stop.by() == StopSignal::By::Station;
        judge(p, e, plan->timeout_s);
        // A list its own result contradicts is not kept: the next run asks
        // the program again.
        const bool contradicted = !e.timed_out && !e.stopped && e.has_json && e.json_error.empty() &&
                                  !reports_listed(e.listed, p.cases);
        if (listed_by[i] == ListedBy::Program && !contradicted) {
            case_lists.push_back({p.sha256, listing_keys[i], e.listed});
        } else if (listed_by[i] == ListedBy::Records && contradicted) {
            case_lists.push_back({p.sha256, listing_keys[i], {}});
        }
        outcome = worst(outcome, p.outcome);
        if (run.detail.empty() && p.outcome != Outcome::Pass) run.detail = p.detail;
        events.program_finished(p);
        // Room for what it left, while the disk has it: a disk that fills up
        // later cuts none of it.
        kept += p.console.size() + p.result_json.size() + p.trace.size() + p.warnings.size();
        grow_spool(reservation.file, spool_reserve_bytes(plan->programs.size()) + kept);
        run.programs.push_back(std::move(p));
    }
    run.outcome = outcome;
    run.finished_at = utc_now();

    // Kept on disk, in the room taken at the start, before the records are
    // asked: a finish they cannot take (locked past the wait, full) loses
    // nothing. Without it (an I/O error) the finish is still tried.
    std::string spool;
    std::string spool_error;
    try {
        spool = spool_run(store.path(), run, reservation.file);
    } catch (const std::runtime_error& e) {
        spool_error = e.what();
    }
    try {
        store.finish_run(run, case_lists);
        result.recorded = true;
        if (!spool.empty()) remove_spool(spool);
    } catch (const DatabaseError& e) {
        result.spool = spool;
        result.spool_error = spool_error;
        // Never a PASS (or any verdict) that the record does not hold.
        result.record_error = e.what();
        const std::string worst_detail = run.detail;
        run.outcome = Outcome::Error;
        run.detail = "record not written: " + std::string(e.what());
        try {
            // Said in the record too, if the little it takes still fits;
            // otherwise the next start records the run from the spool, as
            // ERROR too.
            store.close_run_unrecorded(run.id, run.detail + (worst_detail.empty() ? "" : "; " + worst_detail));
        } catch (const DatabaseError&) {
        }
    }
    return result;
}

}  // namespace station
