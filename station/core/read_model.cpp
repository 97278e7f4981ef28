#include "station/read_model.h"

#include <algorithm>
#include <map>
#include <set>

namespace station {

std::vector<FirstFailure> pareto_order(const std::vector<FirstFailure>& counted) {
    // The same program may have been started from different folders.
    std::map<std::string, std::map<std::string, int>> merged;
    for (const auto& f : counted) merged[f.program][f.test_case] += f.count;
    std::vector<FirstFailure> ordered;
    for (const auto& [program, cases] : merged) {
        std::vector<FirstFailure> list;
        for (const auto& [name, count] : cases) list.push_back(FirstFailure{program, name, count});
        std::stable_sort(list.begin(), list.end(),
                         [](const FirstFailure& a, const FirstFailure& b) { return a.count > b.count; });
        ordered.insert(ordered.end(), list.begin(), list.end());
    }
    return ordered;
}

void ReadModel::each_run(RunSearch query, const std::function<bool(const RunRecord&)>& each) {
    // Small pages: a run in full carries its programs' output.
    constexpr int kPage = 100;
    query.oldest_first = true;
    query.limit = kPage;
    query.after.reset();
    for (;;) {
        const std::vector<RunRecord> page = search(query);
        if (page.empty()) return;
        std::vector<std::string> ids;
        ids.reserve(page.size());
        for (const auto& run : page) ids.push_back(run.id);
        // The runs found, not another station's run of the same id.
        std::set<std::pair<std::string, std::string>> found;
        for (const auto& run : page) found.emplace(run.id, run.station);
        for (const auto& run : load_runs(ids)) {
            if (found.erase({run.id, run.station}) == 0) continue;
            if (!each(run)) return;
        }
        if (page.size() < static_cast<std::size_t>(kPage)) return;
        query.after = RunSearch::Cursor{page.back().started_at, page.back().id};
    }
}

Totals totals_of(const Stats& stats) {
    Totals t;
    for (const auto& d : stats.days) {
        t.units += d.units;
        t.first_pass += d.first_pass;
        t.final_pass += d.final_pass;
    }
    t.station_faults = stats.station_faults;
    t.stops = stats.stops;
    for (const auto& f : stats.first_failures) {
        if (!t.top_failure || f.count > t.top_failure->count) t.top_failure = f;
    }
    return t;
}

std::optional<FixtureAlarm> find_alarm(
    const std::string& station, const std::vector<RecentRun>& newest_first, int after,
    const std::function<bool(const std::string& test_case, const std::string& after_start)>& passed_since) {
    const auto judged = [](const RecentRun& r) { return r.outcome == "PASS" || r.outcome == "FAIL" || r.outcome == "TIMEOUT"; };
    std::size_t i = 0;
    while (i < newest_first.size()) {
        const RecentRun& newest = newest_first[i];
        if (!judged(newest) || newest.first_failed.empty()) {
            ++i;
            continue;
        }
        std::vector<const RecentRun*> streak;
        std::size_t j = i;
        for (; j < newest_first.size(); ++j) {
            const RecentRun& r = newest_first[j];
            if (!judged(r)) continue;
            if (r.first_failed != newest.first_failed) break;
            streak.push_back(&r);
        }
        // A unit retested is one unit: a bad unit fails the same way again.
        std::vector<std::string> serials;
        std::set<std::string> seen;
        for (auto it = streak.rbegin(); it != streak.rend(); ++it) {
            if (seen.insert((*it)->serial).second) serials.push_back((*it)->serial);
        }
        if (static_cast<int>(serials.size()) >= after && !passed_since(newest.first_failed, newest.started_at)) {
            return FixtureAlarm{station, newest.first_failed, static_cast<int>(serials.size()), serials,
                                streak.back()->started_at};
        }
        i = j;
    }
    return std::nullopt;
}

}  // namespace station
