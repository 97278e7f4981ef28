#include "station/spool.h"

#include <fcntl.h>
#include <unistd.h>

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
                             bytes(c.failing_call)});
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
            p.cases.push_back(std::move(c));
        }
        p.warnings = text(pj.at(13));
        run.programs.push_back(std::move(p));
    }
    return run;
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
    std::string path = database + kSpoolInfix + run.id;
    const std::string part = path + ".part";
    const std::vector<std::uint8_t> data = json::to_cbor(encode(run));
    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail(part, "cannot create the spool file");
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int saved = errno;
            close(fd);
            unlink(part.c_str());
            errno = saved;
            fail(part, "cannot write the spool file");
        }
        written += static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0) {
        const int saved = errno;
        close(fd);
        unlink(part.c_str());
        errno = saved;
        fail(part, "cannot sync the spool file");
    }
    close(fd);
    // Whole or not there: a reader never takes half a run for one.
    if (rename(part.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        unlink(part.c_str());
        errno = saved;
        fail(path, "cannot name the spool file");
    }
    sync_folder(folder_of(database));
    return path;
}

std::vector<std::string> spool_files(const std::string& database) {
    std::vector<std::string> found;
    const std::string prefix = fs::path(database).filename().string() + kSpoolInfix;
    std::error_code ec;
    for (fs::directory_iterator it(folder_of(database), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0 || name.size() < 5 || name.compare(name.size() - 5, 5, ".part") == 0) continue;
        found.push_back(it->path().string());
    }
    return found;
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
    if (unlink(path.c_str()) == 0) {
        try {
            sync_folder(folder_of(path));
        } catch (const std::runtime_error&) {
            // Gone from the folder or not, the records hold the run; a spool
            // found again is recognised as recorded.
        }
    }
}

}  // namespace station
