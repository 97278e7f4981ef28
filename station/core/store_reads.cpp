// Reading the records: runs by serial, start or id, in full or not; the
// kept case lists; the integrity check.
#include <SQLiteCpp/SQLiteCpp.h>
#include <SQLiteCpp/VariadicBind.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "station/run_row.h"
#include "station/store.h"
#include "store_guard.h"
#include "store_kept.h"

namespace station {
namespace {

// A kept case list as it must be (distinct, non-empty names, at least one);
// anything else is not a list to trust.
std::optional<std::vector<std::string>> case_list_from_json(const std::string& text) {
    const auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_array() || j.empty()) return std::nullopt;
    std::vector<std::string> cases;
    std::set<std::string> seen;
    for (const auto& name : j) {
        if (!name.is_string() || name.get_ref<const std::string&>().empty()) return std::nullopt;
        if (!seen.insert(name.get<std::string>()).second) return std::nullopt;
        cases.push_back(name.get<std::string>());
    }
    return cases;
}

// The programs' columns of records of this version: what later versions
// added (the device library's warnings, version 4) reads as empty.
std::string program_columns(int version) {
    std::string list;
    for (const auto& f : kProgramFields) {
        if (!list.empty()) list += ", ";
        list += version < 4 && std::string(f.column) == "warnings" ? "''" : f.column;
    }
    return list;
}

// The runs' columns of records of this version: a limit sample's mark
// (version 12) reads as none.
std::string run_columns(int version) { return sqlite_run_columns(version >= Store::kLimitSamplesVersion); }

// The cases' columns of records of this version: a symptom (version 9)
// reads as none.
std::string case_columns(int version) {
    std::string list;
    for (const auto& f : kCaseFields) {
        if (!list.empty()) list += ", ";
        const bool later = std::string(f.column).rfind("symptom_", 0) == 0;
        list += version < Store::kSymptomsVersion && later ? "''" : f.column;
    }
    return list;
}

// The reads of a run's programs, cases and failures, each prepared once
// for all the runs of a query: preparing them per run was much of an
// export's cost.
class ProgramReads {
public:
    ProgramReads(SQLite::Database& db, int version)
        : programs_(db, "SELECT " + program_columns(version) + " FROM programs WHERE run_id = ? ORDER BY idx"),
          cases_(db, "SELECT program_idx, " + case_columns(version) +
                         " FROM cases WHERE run_id = ? ORDER BY program_idx, idx"),
          failures_(db, "SELECT program_idx, case_idx, " + column_list(kFailureFields) +
                            " FROM failures WHERE run_id = ? ORDER BY program_idx, case_idx, idx") {}

    void load(RunRecord& run) {
        programs_.reset();
        programs_.bind(1, run.id);
        while (programs_.executeStep()) {
            ProgramRecord p;
            read_fields(programs_, 0, kProgramFields, p);
            run.programs.push_back(std::move(p));
        }
        cases_.reset();
        cases_.bind(1, run.id);
        while (cases_.executeStep()) {
            CaseRecord c;
            const int program = cases_.getColumn(0).getInt();
            read_fields(cases_, 1, kCaseFields, c);
            // Indexes are unique within a run: the case goes to one program.
            for (auto& p : run.programs) {
                if (p.index == program) {
                    p.cases.push_back(std::move(c));
                    break;
                }
            }
        }
        failures_.reset();
        failures_.bind(1, run.id);
        while (failures_.executeStep()) {
            const int program = failures_.getColumn(0).getInt();
            const int case_idx = failures_.getColumn(1).getInt();
            FailureRecord f;
            read_fields(failures_, 2, kFailureFields, f);
            for (auto& p : run.programs) {
                if (p.index != program) continue;
                for (auto& c : p.cases) {
                    if (c.order == case_idx) c.failures.push_back(f);
                }
            }
        }
    }
private:
    SQLite::Statement programs_;
    SQLite::Statement cases_;
    SQLite::Statement failures_;
};

}  // namespace

std::optional<std::vector<std::string>> Store::kept_case_list(const std::string& sha256, const std::string& listing) {
    return guarded(path_, "cannot read the kept case lists", [&]() -> std::optional<std::vector<std::string>> {
        store_detail::Kept q(*db_, "SELECT cases FROM case_lists WHERE sha256 = ? AND listing = ?");
        SQLite::bind(q, sha256, listing);
        if (!q.executeStep()) return std::nullopt;
        return case_list_from_json(q.getColumn(0).getString());
    });
}

std::string Store::integrity_check() {
    return guarded(path_, "cannot check the records", [&] {
        std::string result;
        SQLite::Statement q(*db_, "PRAGMA integrity_check");
        while (q.executeStep()) result += (result.empty() ? "" : "\n") + q.getColumn(0).getString();
        return result;
    });
}

void Store::query_runs(const RunFilter& filter, bool full, const std::function<bool(RunRecord&&)>& each) {
    guarded(path_, "cannot read the records", [&] {
        std::string sql = std::string("SELECT ") + run_columns(version_) + " FROM runs WHERE 1 = 1";
        if (!filter.serial.empty()) sql += " AND serial = :serial";
        if (!filter.since.empty()) sql += " AND started_at >= :since";
        if (!filter.run_id.empty()) sql += " AND id = :id";
        sql += " ORDER BY started_at, rowid";
        SQLite::Statement q(*db_, sql);
        std::optional<ProgramReads> programs;
        if (full) programs.emplace(*db_, version_);
        if (!filter.serial.empty()) q.bind(":serial", filter.serial);
        if (!filter.since.empty()) q.bind(":since", filter.since);
        if (!filter.run_id.empty()) q.bind(":id", filter.run_id);
        while (q.executeStep()) {
            RunRecord run = run_from_row(q);
            if (programs) programs->load(run);
            if (!each(std::move(run))) break;
        }
    });
}

std::vector<RunRecord> Store::query_runs(const RunFilter& filter, bool full) {
    std::vector<RunRecord> runs;
    query_runs(filter, full, [&](RunRecord&& run) {
        runs.push_back(std::move(run));
        return true;
    });
    return runs;
}

std::vector<RunRecord> Store::history(const std::string& serial) {
    RunFilter filter;
    filter.serial = serial;
    return query_runs(filter, false);
}

std::optional<RunRecord> Store::load_run(const std::string& id) {
    auto runs = load_runs({id});
    if (runs.empty()) return std::nullopt;
    return std::move(runs.front());
}

std::vector<RunRecord> Store::load_runs(const std::vector<std::string>& ids) {
    return guarded(path_, "cannot read the records", [&] {
        SQLite::Statement q(*db_, std::string("SELECT ") + run_columns(version_) + " FROM runs WHERE id = ?");
        ProgramReads programs(*db_, version_);
        std::vector<RunRecord> runs;
        for (const auto& id : ids) {
            q.reset();
            q.bind(1, id);
            if (!q.executeStep()) continue;
            runs.push_back(run_from_row(q));
            programs.load(runs.back());
        }
        return runs;
    });
}

std::vector<RunRecord> Store::select_runs(const RunFilter& filter) { return query_runs(filter, true); }

void Store::each_run(const RunFilter& filter, const std::function<bool(RunRecord&&)>& each) {
    query_runs(filter, true, each);
}

std::optional<RunRecord> Store::last_finished() {
    return guarded(path_, "cannot read the records", [&]() -> std::optional<RunRecord> {
        SQLite::Statement q(*db_, std::string("SELECT ") + run_columns(version_) +
                                      " FROM runs WHERE finished_at IS NOT NULL ORDER BY started_at DESC, rowid DESC "
                                      "LIMIT 1");
        if (!q.executeStep()) return std::nullopt;
        return run_from_row(q);
    });
}

}  // namespace station
