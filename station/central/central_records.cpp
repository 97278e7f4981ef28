#include "central/central_records.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <tuple>
#include <type_traits>
#include <variant>
#include <pqxx/pqxx>

#include "central/central_error.h"
#include "central/connection.h"
#include "central/schema.h"
#include "station/utf8.h"
#include "station/one_line.h"
#include "station/record_fields.h"
#include "station/run_row.h"  // kRunColumns: the central runs table has the station's columns
#include "station/store.h"

namespace station::central {
namespace {

constexpr const char* kApplication = "acceptance-station dashboard";

// After the last instant of a day (see the station's records: ISO texts).
std::string end_of(const std::string& day) { return day + "U"; }
// After every text: U+10FFFF (the server takes only valid UTF-8).
constexpr const char* kAfterAll = "\xF4\x8F\xBF\xBF";

std::string unreadable(const std::exception& e) {
    return one_line(std::string("the central records cannot be read: ") + e.what());
}

// Whether a text can be in the records at all: the server holds UTF-8
// without NUL, and would refuse to compare anything else (a failure, not an
// answer). Nothing holds such a text, so nothing is found.
bool storable(const std::string& text) { return text.find('\0') == std::string::npos && valid_utf8(text); }

// Placeholders numbered as the values are added.
class Params {
public:
    std::string add(std::string value) {
        values_.push_back(std::move(value));
        return "$" + std::to_string(values_.size());
    }
    auto dynamic() const { return pqxx::prepare::make_dynamic_params(values_); }

private:
    std::vector<std::string> values_;
};

// A text[] literal of any texts.
std::string text_array(const std::vector<std::string>& texts) {
    std::string literal = "{";
    for (const auto& t : texts) {
        if (literal.size() > 1) literal += ',';
        literal += '"';
        for (char c : t) {
            if (c == '"' || c == '\\') literal += '\\';
            literal += c;
        }
        literal += '"';
    }
    return literal + "}";
}

std::string text(const pqxx::field& f) { return f.is_null() ? std::string() : f.as<std::string>(); }
std::string bytes(const pqxx::field& f) { return f.is_null() ? std::string() : pqxx::binarystring(f).str(); }
std::optional<int> maybe_int(const pqxx::field& f) {
    if (f.is_null()) return std::nullopt;
    return f.as<int>();
}

// A record's fields (its table of fields, in order) from the row's columns
// from `first` on.
template <typename R, std::size_t N>
void read_fields(const pqxx::row& row, int first, const std::array<Field<R>, N>& fields, R& record) {
    for (std::size_t i = 0; i < N; ++i) {
        const pqxx::field f = row[static_cast<pqxx::row::size_type>(first + static_cast<int>(i))];
        const Field<R>& field = fields[i];
        std::visit(
            [&](auto member) {
                auto& value = record.*member;
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    value = field.text == TextKind::Bytes ? bytes(f) : text(f);
                } else if constexpr (std::is_same_v<T, int> || std::is_same_v<T, long long> ||
                                     std::is_same_v<T, bool>) {
                    value = f.is_null() ? T() : f.as<T>();
                } else if constexpr (std::is_same_v<T, std::optional<int>>) {
                    value = maybe_int(f);
                } else if constexpr (std::is_same_v<T, Outcome>) {
                    value = outcome_from_string(text(f)).value_or(Outcome::Error);
                } else {
                    static_assert(std::is_same_v<T, std::optional<Outcome>>);
                    value = f.is_null() ? std::nullopt : outcome_from_string(text(f));
                }
            },
            field.member);
    }
}

RunRecord run_from_row(const pqxx::row& row) {
    RunRecord r;
    read_fields(row, 0, kRunFields, r);
    return r;
}

// A page never waits long on the records: the server ends a query after
// the page's time, and a server that does not answer (frozen, or its host
// gone) loses the connection at the same time, so the page answers 503
// within 10 s. Connecting has a shorter bound of its own (libpq's
// connect_timeout, twice with sslmode=prefer). The queries are short:
// compiling them (JIT) costs more than it saves.
constexpr auto kPageTime = std::chrono::seconds(8);
constexpr int kConnectTimeout_s = 3;
void limit_time(pqxx::transaction_base& tx) {
    tx.exec("SET LOCAL statement_timeout = " +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(kPageTime).count()) +
            "; SET LOCAL jit = off");
}

CentralSettings bounded(CentralSettings settings) {
    settings.connect_timeout_s = std::min(settings.connect_timeout_s, kConnectTimeout_s);
    return settings;
}

std::vector<RunRecord> runs_of(const pqxx::result& result) {
    std::vector<RunRecord> runs;
    runs.reserve(result.size());
    for (const auto& row : result) runs.push_back(run_from_row(row));
    return runs;
}

// Programs, cases and failures of the runs, four queries however many;
// each row to the run of its station and id.
void load_programs(pqxx::transaction_base& tx, std::vector<RunRecord>& runs) {
    if (runs.empty()) return;
    std::map<std::pair<std::string, std::string>, RunRecord*> by_key;
    std::vector<std::string> ids;
    for (auto& r : runs) {
        by_key[{r.id, r.station}] = &r;
        ids.push_back(r.id);
    }
    const std::string array = text_array(ids);
    const auto run_of = [&](const pqxx::row& row) -> RunRecord* {
        auto it = by_key.find({text(row[0]), text(row[1])});
        return it == by_key.end() ? nullptr : it->second;
    };
    auto program_of = [&](const pqxx::row& row) -> ProgramRecord* {
        RunRecord* run = run_of(row);
        if (!run) return nullptr;
        const int idx = row[2].as<int>();
        for (auto& p : run->programs) {
            if (p.index == idx) return &p;
        }
        return nullptr;
    };
    for (const auto& row : tx.exec_params("SELECT run_id, station, " + column_list(kProgramFields) +
                                              " FROM programs WHERE run_id = ANY ($1::text[])"
                                              " ORDER BY run_id, station, idx",
                                          array)) {
        RunRecord* run = run_of(row);
        if (!run) continue;
        ProgramRecord p;
        read_fields(row, 2, kProgramFields, p);
        run->programs.push_back(std::move(p));
    }
    for (const auto& row : tx.exec_params("SELECT run_id, station, program_idx, " + column_list(kCaseFields) +
                                              " FROM cases WHERE run_id = ANY ($1::text[])"
                                              " ORDER BY run_id, station, program_idx, idx",
                                          array)) {
        ProgramRecord* p = program_of(row);
        if (!p) continue;
        CaseRecord c;
        read_fields(row, 3, kCaseFields, c);
        p->cases.push_back(std::move(c));
    }
    for (const auto& row : tx.exec_params("SELECT run_id, station, program_idx, case_idx, " +
                                              column_list(kFailureFields) +
                                              " FROM failures WHERE run_id = ANY ($1::text[])"
                                              " ORDER BY run_id, station, program_idx, case_idx, idx",
                                          array)) {
        ProgramRecord* p = program_of(row);
        if (!p) continue;
        const int case_idx = row[3].as<int>();
        for (auto& c : p->cases) {
            if (c.order != case_idx) continue;
            FailureRecord f;
            read_fields(row, 4, kFailureFields, f);
            c.failures.push_back(std::move(f));
        }
    }
}

}  // namespace

CentralRecords::CentralRecords(CentralSettings settings) : settings_(bounded(std::move(settings))) {}

CentralRecords::~CentralRecords() = default;

void CentralRecords::check() {
    try {
        auto connection = central::connect(settings_, kApplication);
        central::check_version(*connection);
        connections_.put_back(std::move(connection));
    } catch (const central::CentralSettingsError& e) {
        throw central::CentralSettingsError(one_line(e.what()));
    } catch (const central::CentralError& e) {
        throw central::CentralError(one_line(e.what()));
    }
}

template <typename F>
auto CentralRecords::with_connection(F&& f) -> decltype(f(std::declval<pqxx::connection&>())) {
    const auto deadline = std::chrono::steady_clock::now() + kPageTime;
    const auto too_late = [] {
        return DatabaseError("the central records did not answer within " + std::to_string(kPageTime.count()) + " s");
    };
    for (int attempt = 0;; ++attempt) {
        bool pooled = false;
        bool cut = false;
        try {
            auto connection = connections_.take();
            pooled = connection != nullptr;
            if (!pooled) connection = central::connect(settings_, kApplication);
            // Forgotten before the connection (and its socket) can close.
            auto result = [&] {
                const central::QueryWatchdog::Watch watch(watchdog_, connection->sock(), deadline, cut);
                return f(*connection);
            }();
            // `cut` is set by the watch's destructor, at the end of the block above.
            // cppcheck-suppress knownConditionTrueFalse
            if (cut) throw too_late();
            connections_.put_back(std::move(connection));
            return result;
        } catch (const pqxx::broken_connection& e) {
            // cppcheck-suppress knownConditionTrueFalse ; set by the watch's destructor
            if (cut) throw too_late();
            // A kept connection may have died with a server restarted since:
            // the others kept with it too. The question is asked once more on
            // a new one.
            if (pooled && attempt == 0) {
                connections_.clear();
                continue;
            }
            throw DatabaseError(unreadable(e));
        } catch (const central::CentralError& e) {
            throw DatabaseError(one_line(e.what()));
        } catch (const pqxx::failure& e) {
            // cppcheck-suppress knownConditionTrueFalse ; set by the watch's destructor
            if (cut) throw too_late();
            throw DatabaseError(unreadable(e));
        }
    }
}

std::vector<RunRecord> CentralRecords::search(const RunSearch& s) {
    for (const auto* text : {&s.serial, &s.outcome, &s.plan, &s.station, &s.failed_case, &s.failed_program}) {
        if (!storable(*text)) return {};
    }
    return with_connection([&](pqxx::connection& c) {
        Params params;
        std::string sql = std::string("SELECT ") + kRunColumns + " FROM runs WHERE true";
        // A serial and every serial that begins with it: a range of the index.
        if (!s.serial.empty()) {
            sql += " AND serial >= " + params.add(s.serial) + " AND serial < " + params.add(s.serial + kAfterAll);
        }
        if (!s.outcome.empty()) sql += " AND outcome = " + params.add(s.outcome);
        if (!s.plan.empty()) sql += " AND plan = " + params.add(s.plan);
        if (!s.station.empty()) sql += " AND station = " + params.add(s.station);
        if (!s.period.since.empty()) sql += " AND started_at >= " + params.add(s.period.since);
        if (!s.period.until.empty()) sql += " AND started_at < " + params.add(end_of(s.period.until));
        if (!s.failed_case.empty()) {
            // As the Pareto counts: the first failed case of each program.
            sql += std::string(" AND outcome IN ") + kUnitFailedOutcomes +
                   " AND EXISTS (SELECT 1 FROM cases c JOIN programs p ON p.run_id = c.run_id AND p.station = c.station AND p.idx = c.program_idx"
                   " WHERE c.run_id = runs.id AND c.station = runs.station AND c.outcome IN " + std::string(kCaseFailedOutcomes) +
                   " AND c.suite || '.' || c.name = " +
                   params.add(s.failed_case) +
                   " AND c.idx = (SELECT min(c2.idx) FROM cases c2 WHERE c2.run_id = c.run_id AND c2.station = c.station"
                   " AND c2.program_idx = c.program_idx AND c2.outcome IN " + std::string(kCaseFailedOutcomes) + ")";
            if (!s.failed_program.empty()) {
                const std::string program = params.add(s.failed_program);
                sql += " AND (p.path = " + program + " OR right(p.path, length(" + program + ") + 1) = '/' || " +
                       program + ")";
            }
            sql += ")";
        }
        // After the cursor: a range of the start's index, ties by id.
        if (s.after) {
            const std::string start = params.add(s.after->started_at);
            sql += " AND started_at >= " + start + " AND (started_at > " + start + " OR id > " +
                   params.add(s.after->id) + ")";
        }
        sql += s.oldest_first ? " ORDER BY started_at, id" : " ORDER BY started_at DESC, id DESC";
        sql += " LIMIT " + params.add(std::to_string(s.limit)) + "::integer";
        pqxx::read_transaction tx(c);
        limit_time(tx);
        return runs_of(tx.exec_params(sql, params.dynamic()));
    });
}

Stats CentralRecords::stats(const StatsQuery& query) {
    if (!storable(query.station) || !storable(query.plan)) return {};
    return with_connection([&](pqxx::connection& c) {
        pqxx::read_transaction tx(c);
        limit_time(tx);
        Stats stats;
        // The figures' rows of the period's days (and the station and plan
        // asked for), each query with placeholders of its own.
        const auto in_period = [&](Params& params) {
            std::string sql = " WHERE day >= " + params.add(query.period.since);
            if (!query.period.until.empty()) sql += " AND day <= " + params.add(query.period.until);
            if (!query.station.empty()) sql += " AND station = " + params.add(query.station);
            if (!query.plan.empty()) sql += " AND plan = " + params.add(query.plan);
            return sql;
        };
        // Without a station, the line's sums: rows per day and plan, not per
        // station as well.
        const std::string prefix = query.station.empty() ? "line_" : "";
        Params days_params;
        const std::string days_sql =
            "SELECT plan, day, sum(units)::integer, sum(first_pass)::integer, sum(final_pass)::integer, "
            "sum(retests)::integer FROM " + prefix + "day_figures" + in_period(days_params) +
            " GROUP BY plan, day HAVING sum(units) > 0 ORDER BY plan, day";
        for (const auto& row : tx.exec_params(days_sql, days_params.dynamic())) {
            stats.days.push_back(DayYield{text(row[0]), text(row[1]), row[2].as<int>(), row[3].as<int>(),
                                          row[4].as<int>(), row[5].as<int>()});
        }
        Params trouble_params;
        const std::string trouble_sql =
            "SELECT COALESCE(sum(station_faults), 0)::integer, COALESCE(sum(stops), 0)::integer FROM " + prefix +
            "fault_figures" + in_period(trouble_params);
        const auto trouble = tx.exec_params(trouble_sql, trouble_params.dynamic())[0];
        stats.station_faults = trouble[0].as<int>();
        stats.stops = trouble[1].as<int>();
        Params failures_params;
        const std::string failures_sql = "SELECT program, test_case, sum(count)::integer FROM " + prefix +
                                         "failure_figures" + in_period(failures_params) +
                                         " GROUP BY program, test_case";
        std::vector<FirstFailure> counted;
        for (const auto& row : tx.exec_params(failures_sql, failures_params.dynamic())) {
            counted.push_back(FirstFailure{text(row[0]), text(row[1]), row[2].as<int>()});
        }
        stats.first_failures = pareto_order(counted);
        return stats;
    });
}

Stats CentralRecords::recomputed_stats(const StatsQuery& query) {
    if (!storable(query.station) || !storable(query.plan)) return {};
    return with_connection([&](pqxx::connection& c) {
        const std::string since = query.period.since;
        const std::string until = query.period.until.empty() ? kAfterAll : end_of(query.period.until);
        pqxx::read_transaction tx(c);
        limit_time(tx);
        Stats recomputed;
        const std::string judging = kJudgingOutcomes;
        // The runs of the period (and the station and plan asked for), each
        // query with placeholders of its own.
        const auto in_period = [&](Params& params) {
            std::string sql = " AND f.started_at >= " + params.add(since) + " AND f.started_at < " + params.add(until);
            if (!query.station.empty()) sql += " AND f.station = " + params.add(query.station);
            if (!query.plan.empty()) sql += " AND f.plan = " + params.add(query.plan);
            return sql;
        };
        // Only the plans and programs of a station that count, and no limit
        // sample's run (as the figures).
        const auto counts = [](const char* run) {
            return std::string(" AND NOT ") + run + ".limit_sample AND EXISTS (SELECT 1 FROM station_plans sp "
                   "WHERE sp.station = " + run + ".station AND sp.plan = " + run + ".plan)";
        };
        // Each unit over all stations by its first judging run (by attempt,
        // then receipt); its latest judging run decides the final yield.
        Params days_params;
        std::string days_sql =
            "SELECT f.plan, substr(f.started_at, 1, 10) AS day, count(*)::integer, "
            "count(*) FILTER (WHERE f.outcome = 'PASS')::integer, "
            "count(*) FILTER (WHERE u.latest = 'PASS')::integer, COALESCE(sum(u.later), 0)::integer "
            "FROM runs f CROSS JOIN LATERAL (SELECT (count(*) - 1)::integer AS later, "
            "  (array_agg(l.outcome ORDER BY l.attempt DESC, l.received DESC))[1] AS latest FROM runs l"
            "  WHERE l.serial = f.serial AND l.plan = f.plan AND l.outcome IN " + judging +
            "  AND (l.attempt, l.received) >= (f.attempt, f.received)" + counts("l") + ") u "
            "WHERE f.outcome IN " + judging + in_period(days_params) + counts("f") +
            " AND NOT EXISTS (SELECT 1 FROM runs e WHERE e.serial = f.serial AND e.plan = f.plan AND e.outcome IN " +
            judging + " AND (e.attempt, e.received) < (f.attempt, f.received)" + counts("e") + ")";
        // Sorted here: asked to sort, the planner (which cannot tell that the
        // days are few beside the units) sorts every unit to group them.
        days_sql += " GROUP BY f.plan, day";
        for (const auto& row : tx.exec_params(days_sql, days_params.dynamic())) {
            recomputed.days.push_back(DayYield{text(row[0]), text(row[1]), row[2].as<int>(), row[3].as<int>(),
                                          row[4].as<int>(), row[5].as<int>()});
        }
        std::sort(recomputed.days.begin(), recomputed.days.end(), [](const DayYield& a, const DayYield& b) {
            return std::tie(a.plan, a.day) < std::tie(b.plan, b.day);
        });
        Params trouble_params;
        // The text first: its placeholders are added as it is written.
        const std::string trouble_sql =
            "SELECT count(*) FILTER (WHERE f.outcome = 'ERROR')::integer, "
            "count(*) FILTER (WHERE f.outcome = 'ABORTED')::integer FROM runs f WHERE true" + in_period(trouble_params) +
            counts("f");
        const auto trouble = tx.exec_params(trouble_sql, trouble_params.dynamic())[0];
        recomputed.station_faults = trouble[0].as<int>();
        recomputed.stops = trouble[1].as<int>();
        // Per program of each run in the period that failed the unit: its
        // first failed case, each looked into by the failed-case index.
        Params failures_params;
        std::string failures_sql =
            "SELECT p.path, fc.suite || '.' || fc.name, count(*)::integer FROM runs f"
            " CROSS JOIN LATERAL (SELECT DISTINCT ON (c.program_idx) c.program_idx, c.suite, c.name FROM cases c"
            "  WHERE c.run_id = f.id AND c.station = f.station AND c.outcome IN " + std::string(kCaseFailedOutcomes) + " ORDER BY c.program_idx, c.idx) fc"
            // Each program looked up by its key (OFFSET 0 keeps it a lookup per
            // run: joined, the planner reads every program there is).
            " CROSS JOIN LATERAL (SELECT path FROM programs"
            "  WHERE run_id = f.id AND station = f.station AND idx = fc.program_idx OFFSET 0) p"
            " WHERE f.outcome IN " + std::string(kUnitFailedOutcomes) + in_period(failures_params) + counts("f") +
            " AND EXISTS (SELECT 1 FROM station_programs sg WHERE sg.station = f.station"
            " AND sg.program = regexp_replace(p.path, '^.*/', ''))";
        failures_sql += " GROUP BY p.path, fc.suite, fc.name";
        std::vector<FirstFailure> counted;
        for (const auto& row : tx.exec_params(failures_sql, failures_params.dynamic())) {
            counted.push_back(FirstFailure{std::filesystem::path(text(row[0])).filename().string(), text(row[1]),
                                           row[2].as<int>()});
        }
        recomputed.first_failures = pareto_order(counted);
        return recomputed;
    });
}

std::vector<RunRecord> CentralRecords::history(const std::string& serial) {
    if (!storable(serial)) return {};
    return with_connection([&](pqxx::connection& c) {
        pqxx::read_transaction tx(c);
        limit_time(tx);
        return runs_of(tx.exec_params(
            std::string("SELECT ") + kRunColumns + " FROM runs WHERE serial = $1 ORDER BY started_at, id", serial));
    });
}

std::optional<RunRecord> CentralRecords::load_run(const std::string& id) {
    auto runs = load_runs({id});
    if (runs.empty()) return std::nullopt;
    if (runs.size() > 1) {
        std::vector<std::string> holders;
        holders.reserve(runs.size());
        for (const auto& r : runs) holders.push_back(r.station);
        throw AmbiguousRun(id, holders);
    }
    return std::move(runs.front());
}

std::optional<RunRecord> CentralRecords::load_run_at(const std::string& id, const std::string& station) {
    if (station.empty()) return load_run(id);
    if (!storable(id) || !storable(station)) return std::nullopt;
    return with_connection([&](pqxx::connection& c) -> std::optional<RunRecord> {
        pqxx::read_transaction tx(c);
        limit_time(tx);
        auto found = runs_of(tx.exec_params(
            std::string("SELECT ") + kRunColumns + " FROM runs WHERE id = $1 AND station = $2", id, station));
        load_programs(tx, found);
        if (found.empty()) return std::nullopt;
        return std::move(found.front());
    });
}

std::vector<RunRecord> CentralRecords::load_runs(const std::vector<std::string>& ids) {
    if (ids.empty() || !std::all_of(ids.begin(), ids.end(), storable)) return {};
    return with_connection([&](pqxx::connection& c) {
        pqxx::read_transaction tx(c);
        limit_time(tx);
        auto found = runs_of(tx.exec_params(std::string("SELECT ") + kRunColumns +
                                                " FROM runs WHERE id = ANY ($1::text[]) ORDER BY id, station",
                                            text_array(ids)));
        load_programs(tx, found);
        // In the order asked for; an id's runs of several stations by station.
        std::multimap<std::string, RunRecord*> by_id;
        for (auto& r : found) by_id.emplace(r.id, &r);
        std::vector<RunRecord> runs;
        for (const auto& id : ids) {
            const auto [first, last] = by_id.equal_range(id);
            for (auto it = first; it != last; ++it) runs.push_back(std::move(*it->second));
            by_id.erase(first, last);
        }
        return runs;
    });
}

std::vector<std::string> CentralRecords::stations() {
    return with_connection([&](pqxx::connection& c) {
        pqxx::read_transaction tx(c);
        limit_time(tx);
        std::vector<std::string> names;
        for (const auto& row : tx.exec("SELECT station FROM stations ORDER BY station")) names.push_back(text(row[0]));
        return names;
    });
}

std::optional<FixtureAlarm> CentralRecords::alarm(const std::string& station, int after) {
    if (!storable(station)) return std::nullopt;
    return with_connection([&](pqxx::connection& c) {
        pqxx::read_transaction tx(c);
        limit_time(tx);
        // The station's latest runs by its index, each failed one with its
        // first failed case looked up by the run's key.
        std::vector<RecentRun> runs;
        for (const auto& row : tx.exec_params(
                 "SELECT r.serial, r.started_at, r.outcome, f.test_case FROM runs r"
                 " LEFT JOIN LATERAL (SELECT c.suite || '.' || c.name AS test_case FROM cases c"
                 "  WHERE r.outcome IN ('FAIL', 'TIMEOUT') AND c.run_id = r.id AND c.station = r.station AND c.outcome IN ('FAILED', 'TIMEOUT')"
                 "  ORDER BY c.program_idx, c.idx LIMIT 1) f ON true"
                 " WHERE r.station = $1 AND NOT r.limit_sample ORDER BY r.started_at DESC, r.id DESC LIMIT $2",
                 station, kAlarmLookBack)) {
            runs.push_back(RecentRun{text(row[0]), text(row[1]), text(row[2]), text(row[3])});
        }
        return find_alarm(station, runs, after, [&](const std::string& test_case, const std::string& after_start) {
            return tx.exec_params1("SELECT EXISTS (SELECT 1 FROM runs r JOIN cases c ON c.run_id = r.id AND c.station = r.station"
                                   " WHERE r.station = $1 AND r.started_at > $2 AND NOT r.limit_sample"
                                   " AND c.outcome = 'PASSED' AND c.suite || '.' || c.name = $3)",
                                   station, after_start, test_case)[0]
                .as<bool>();
        });
    });
}

std::vector<RunCount> CentralRecords::run_counts() {
    return with_connection([&](pqxx::connection& c) {
        pqxx::read_transaction tx(c);
        limit_time(tx);
        std::vector<RunCount> counts;
        // The plans that count (a station's first 64); its runs of others are
        // counted apart (left_out, on the line's tiles).
        for (const auto& row : tx.exec("SELECT r.station, r.plan, r.outcome, count(*) FROM runs r"
                                       " JOIN station_plans sp ON sp.station = r.station AND sp.plan = r.plan"
                                       " GROUP BY r.station, r.plan, r.outcome ORDER BY r.station, r.plan, r.outcome")) {
            counts.push_back(RunCount{text(row[0]), text(row[1]), text(row[2]), row[3].as<long long>()});
        }
        return counts;
    });
}

std::vector<LineTile> CentralRecords::line_states(int offline_after_s) {
    return with_connection([&](pqxx::connection& c) {
        pqxx::read_transaction tx(c);
        limit_time(tx);
        // Ages by the server's clock, which stamped the reports.
        const auto rows = tx.exec_params(
            "SELECT s.station, t.state, t.serial, t.plan, t.since, t.cases_done, t.cases_listed, t.last_outcome, "
            "to_char(t.reported_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), t.waiting, "
            "t.oldest_waiting, t.software_version, "
            "t.reported_at IS NULL OR clock_timestamp() - t.reported_at > make_interval(secs => $1), "
            "extract(epoch FROM clock_timestamp() - t.reported_at)::float8, "
            "(SELECT count(*) FROM run_clashes c WHERE c.station = s.station), "
            "ARRAY(SELECT id FROM run_clashes c WHERE c.station = s.station ORDER BY id LIMIT 5), "
            "COALESCE(o.runs, 0), COALESCE(o.programs, 0), t.clock_offset_s, "
            "COALESCE(t.blocked, '[]')::text, COALESCE(t.verification_due, '[]')::text, "
            "COALESCE(t.last_limit_sample, false) "
            "FROM stations s LEFT JOIN station_states t ON t.station = s.station "
            "LEFT JOIN left_out o ON o.station = s.station ORDER BY s.station",
            offline_after_s);
        std::vector<LineTile> tiles;
        tiles.reserve(rows.size());
        for (const auto& row : rows) {
            LineTile t;
            t.station = text(row[0]);
            t.state = text(row[1]);
            // A station that said it stopped stays so; one gone silent otherwise is offline.
            if (t.state != "stopped" && row[12].as<bool>()) t.state = "offline";
            t.serial = text(row[2]);
            t.plan = text(row[3]);
            t.since = text(row[4]);
            if (!row[5].is_null()) t.cases_done = row[5].as<int>();
            if (!row[6].is_null()) t.cases_listed = row[6].as<int>();
            t.last_outcome = text(row[7]);
            t.last_seen = text(row[8]);
            if (!row[9].is_null()) t.waiting = row[9].as<long long>();
            t.oldest_waiting = text(row[10]);
            t.software = text(row[11]);
            if (!row[13].is_null()) t.heard_s_ago = row[13].as<double>();
            t.clashes = row[14].as<long long>();
            auto ids = row[15].as_array();
            for (auto item = ids.get_next(); item.first != pqxx::array_parser::juncture::done; item = ids.get_next()) {
                if (item.first == pqxx::array_parser::juncture::string_value) t.clash_ids.push_back(item.second);
            }
            t.runs_left_out = row[16].as<long long>();
            t.programs_left_out = row[17].as<long long>();
            if (!row[18].is_null()) t.clock_offset_s = row[18].as<double>();
            // As the station reported them (arrays, by the table's check).
            t.blocked = nlohmann::json::parse(text(row[19]), nullptr, false);
            t.verification_due = nlohmann::json::parse(text(row[20]), nullptr, false);
            if (!t.blocked.is_array()) t.blocked = nlohmann::json::array();
            if (!t.verification_due.is_array()) t.verification_due = nlohmann::json::array();
            t.last_limit_sample = row[21].as<bool>();
            tiles.push_back(std::move(t));
        }
        return tiles;
    });
}

}  // namespace station::central
