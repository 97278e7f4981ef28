#include "station/spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace station {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const char* const kSpoolInfix = ".spool-";
const char* const kPartSuffix = ".part";
const char* const kUnreadableSuffix = ".unreadable";

// Room taken for a run's result before its programs start: the run's own
// fields and, per program, its outcome, cases and failures, with what fits
// of its output.
constexpr std::size_t kReservedForRun = std::size_t{16} << 10;
constexpr std::size_t kReservedPerProgram = std::size_t{16} << 10;

const char* const kCutMark = "\n[acceptance-station: output cut here to fit the room kept for the results]\n";

// Stored text may be any bytes (program output): kept as binary, not as
// JSON text, which must be UTF-8.
json bytes(const std::string& text) { return json::binary(std::vector<std::uint8_t>(text.begin(), text.end())); }

std::string text(const json& value) {
    const auto& b = value.get_binary();
    return std::string(b.begin(), b.end());
}

json encode(const RunRecord& run) {
    json programs = json::array();
    for (const auto& p : run.programs) {
        json cases = json::array();
        for (const auto& c : p.cases) {
            json failures = json::array();
            for (const auto& f : c.failures) failures.push_back({bytes(f.file), f.line, bytes(f.text)});
            cases.push_back({bytes(c.suite), bytes(c.name), c.order, bytes(c.outcome), c.duration_ms, failures,
                             bytes(c.failing_call), bytes(c.symptom_code), bytes(c.symptom_text),
                             bytes(c.symptom_next)});
        }
        programs.push_back({p.index, bytes(p.path), bytes(p.sha256), p.exit_status ? json(*p.exit_status) : json(),
                            p.signal ? json(*p.signal) : json(), to_string(p.outcome), bytes(p.detail),
                            p.duration_ms, bytes(p.console), bytes(p.result_json), bytes(p.trace), p.listed_cases,
                            cases, bytes(p.warnings)});
    }
    return {{"id", run.id},
            {"finished_at", run.finished_at},
            {"outcome", run.outcome ? to_string(*run.outcome) : ""},
            {"detail", bytes(run.detail)},
            {"programs", programs}};
}

RunRecord decode(const json& j) {
    RunRecord run;
    run.id = j.at("id").get<std::string>();
    run.finished_at = j.at("finished_at").get<std::string>();
    run.outcome = outcome_from_string(j.at("outcome").get<std::string>());
    run.detail = text(j.at("detail"));
    for (const auto& pj : j.at("programs")) {
        ProgramRecord p;
        p.index = pj.at(0).get<int>();
        p.path = text(pj.at(1));
        p.sha256 = text(pj.at(2));
        if (!pj.at(3).is_null()) p.exit_status = pj.at(3).get<int>();
        if (!pj.at(4).is_null()) p.signal = pj.at(4).get<int>();
        p.outcome = outcome_from_string(pj.at(5).get<std::string>()).value_or(Outcome::Error);
        p.detail = text(pj.at(6));
        p.duration_ms = pj.at(7).get<long long>();
        p.console = text(pj.at(8));
        p.result_json = text(pj.at(9));
        p.trace = text(pj.at(10));
        p.listed_cases = pj.at(11).get<int>();
        for (const auto& cj : pj.at(12)) {
            CaseRecord c;
            c.suite = text(cj.at(0));
            c.name = text(cj.at(1));
            c.order = cj.at(2).get<int>();
            c.outcome = text(cj.at(3));
            c.duration_ms = cj.at(4).get<long long>();
            for (const auto& fj : cj.at(5)) c.failures.push_back({text(fj.at(0)), fj.at(1).get<int>(), text(fj.at(2))});
            c.failing_call = text(cj.at(6));
            // A spool of a station before the symptom catalogue has none.
            if (cj.size() > 9) {
                c.symptom_code = text(cj.at(7));
                c.symptom_text = text(cj.at(8));
                c.symptom_next = text(cj.at(9));
            }
            p.cases.push_back(std::move(c));
        }
        p.warnings = text(pj.at(13));
        run.programs.push_back(std::move(p));
    }
    return run;
}

// The first and last halves of `limit` bytes of the text, the cut marked.
std::string shortened(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    return text.substr(0, limit / 2) + kCutMark + text.substr(text.size() - limit / 2);
}

// The run encoded within `room` bytes if it can be: the programs' outputs
// (console, result, trace, warnings) and failure texts shortened, each to
// the same limit, halved until it fits. The outcomes, cases and failures
// stay.
std::vector<std::uint8_t> fitted(const RunRecord& run, std::size_t room) {
    for (std::size_t limit = room;; limit /= 2) {
        RunRecord cut = run;
        for (auto& p : cut.programs) {
            for (std::string* output : {&p.console, &p.result_json, &p.trace, &p.warnings}) {
                *output = shortened(*output, limit);
            }
            for (auto& c : p.cases) {
                for (auto& f : c.failures) f.text = shortened(f.text, limit);
            }
        }
        std::vector<std::uint8_t> data = json::to_cbor(encode(cut));
        if (data.size() <= room || limit == 0) return data;
    }
}

// Writes all of `data` from the file's start; false with errno set if not.
bool write_all(int fd, const std::vector<std::uint8_t>& data) {
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = pwrite(fd, data.data() + written, data.size() - written, static_cast<off_t>(written));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

void fail(const std::string& path, const char* what) {
    throw std::runtime_error(path + ": " + what + ": " + std::strerror(errno));
}

void sync_folder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail(folder, "cannot open the folder");
    const int synced = fsync(fd);
    close(fd);
    if (synced != 0) fail(folder, "cannot sync the folder");
}

std::string folder_of(const std::string& database) {
    const fs::path parent = fs::path(database).parent_path();
    return parent.empty() ? "." : parent.string();
}

}  // namespace

std::string spool_run(const std::string& database, const RunRecord& run) {
    const std::string part = database + kSpoolInfix + run.id + kPartSuffix;
    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail(part, "cannot create the spool file");
    close(fd);
    return spool_run(database, run, part);
}

std::string reserve_spool(const std::string& database, const std::string& run_id, std::size_t programs) {
    std::string part = database + kSpoolInfix + run_id + kPartSuffix;
    const off_t bytes = static_cast<off_t>(spool_reserve_bytes(programs));
    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) fail(part, "cannot create the spool file");
    // Taken, not only promised: a sparse file would not be room. The room
    // is the file system's from here on, synced or not; the spool's write
    // syncs what it holds, and a reservation lost with the power was a run's
    // that is over.
    const int error = posix_fallocate(fd, 0, bytes);
    const int saved = error;
    close(fd);
    if (error != 0) {
        unlink(part.c_str());
        errno = saved;
        if (saved == ENOSPC || saved == EDQUOT) {
            throw std::runtime_error("no room beside the records for the run's results (" +
                                     std::to_string(bytes / 1024) + " KiB): disk full");
        }
        fail(part, "cannot reserve room for the spool file");
    }
    return part;
}

std::size_t spool_reserve_bytes(std::size_t programs) {
    return kReservedForRun + kReservedPerProgram * programs;
}

std::string spool_run(const std::string& database, const RunRecord& run, const std::string& reserved) {
    std::string path = reserved.substr(0, reserved.size() - std::strlen(kPartSuffix));
    const int fd = open(reserved.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) fail(reserved, "cannot open the spool file");
    struct stat st {};
    const std::size_t room = fstat(fd, &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
    std::vector<std::uint8_t> data = json::to_cbor(encode(run));
    bool written = write_all(fd, data);
    if (!written && (errno == ENOSPC || errno == EDQUOT) && data.size() > room) {
        // No room past what was reserved: the results whole, and as much of
        // the programs' output as fits beside them.
        data = fitted(run, room);
        written = write_all(fd, data);
    }
    if (!written || ftruncate(fd, static_cast<off_t>(data.size())) != 0 || fsync(fd) != 0) {
        const int saved = errno;
        close(fd);
        unlink(reserved.c_str());
        errno = saved;
        fail(reserved, "cannot write the spool file");
    }
    close(fd);
    // Whole or not there: a reader never takes half a run for one.
    if (rename(reserved.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        unlink(reserved.c_str());
        errno = saved;
        fail(path, "cannot name the spool file");
    }
    sync_folder(folder_of(database));
    return path;
}

bool grow_spool(const std::string& reserved, std::size_t bytes) {
    const int fd = open(reserved.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool grown = posix_fallocate(fd, 0, static_cast<off_t>(bytes)) == 0;
    close(fd);
    return grown;
}

void release_spool(const std::string& reserved) {
    if (!reserved.empty()) unlink(reserved.c_str());
}

namespace {

bool ends_with(const std::string& name, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
}

// The files beside the records whose names begin as a spool file's, and
// end (or not, with "") in `suffix`.
std::vector<std::string> files_ending(const std::string& database, const char* suffix) {
    std::vector<std::string> found;
    const std::string prefix = fs::path(database).filename().string() + kSpoolInfix;
    std::error_code ec;
    for (fs::directory_iterator it(folder_of(database), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        const bool other = ends_with(name, kPartSuffix) || ends_with(name, kUnreadableSuffix);
        if (*suffix ? !ends_with(name, suffix) : other) continue;
        found.push_back(it->path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

std::vector<std::string> spool_files(const std::string& database) { return files_ending(database, ""); }

bool any_spool_files(const std::string& database) {
    const std::string prefix = fs::path(database).filename().string() + kSpoolInfix;
    std::error_code ec;
    for (fs::directory_iterator it(folder_of(database), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind(prefix, 0) == 0) return true;
    }
    // A folder that cannot be read is looked at again by each kind.
    return static_cast<bool>(ec);
}

std::vector<std::pair<std::string, std::string>> spool_reservations(const std::string& database) {
    std::vector<std::pair<std::string, std::string>> found;
    const std::size_t from = fs::path(database).filename().string().size() + std::strlen(kSpoolInfix);
    for (auto& file : files_ending(database, kPartSuffix)) {
        const std::string name = fs::path(file).filename().string();
        std::string id = name.substr(from, name.size() - from - std::strlen(kPartSuffix));
        found.emplace_back(std::move(file), std::move(id));
    }
    return found;
}

std::vector<std::string> unreadable_spool_files(const std::string& database) {
    return files_ending(database, kUnreadableSuffix);
}

std::string unreadable_spool_text(const std::string& file) {
    return file + ": a spool file that cannot be read as a run" +
           (ends_with(file, kUnreadableSuffix) ? ", set aside" : "") +
           "; nothing was recorded from it (look at it, then remove it)";
}

std::string set_aside_spool(const std::string& path) {
    std::string aside = path + kUnreadableSuffix;
    if (rename(path.c_str(), aside.c_str()) != 0) return path;
    try {
        sync_folder(folder_of(path));
    } catch (const std::runtime_error&) {
    }
    return aside;
}

RunRecord read_spool(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot be read");
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        return decode(json::from_cbor(data));
    } catch (const json::exception& e) {
        throw std::runtime_error(path + ": not a spooled run: " + e.what());
    }
}

void remove_spool(const std::string& path) {
    // Not synced: gone from the folder or not after a power loss, the
    // records hold the run, and a spool found again is recognised as
    // recorded (and removed then).
    unlink(path.c_str());
}

}  // namespace station
