/*
 * Builds on the records' searches and counts: it ranks failing test cases, walks through runs page
 * by page and sums daily figures into totals.
 */
#include "records_source.h"

#include <algorithm>
#include <map>

namespace station::panel {

std::vector<FirstFailure> pareto_order(const std::vector<FirstFailure>& counted) {
    // The same program may have been started from different folders.
    std::map<std::string, std::map<std::string, int>> merged;
    for (const auto& f : counted) merged[f.program][f.test_case] += f.count;
    std::vector<FirstFailure> ordered;
    for (const auto& [program, cases] : merged) {
        std::vector<FirstFailure> list;
        for (const auto& [name, count] : cases) list.push_back(FirstFailure{program, name, count});
        // The map lists cases by name and the sort is stable, so equal counts stay in name order:
        // A 2, B 5, C 2 becomes B, A, C.
        std::stable_sort(list.begin(), list.end(),
                         [](const FirstFailure& a, const FirstFailure& b) { return a.count > b.count; });
        ordered.insert(ordered.end(), list.begin(), list.end());
    }
    return ordered;
}

void RecordsSource::each_run(RunSearch query, const std::function<bool(const RunRecord&)>& each) {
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
        for (const auto& run : load_runs(ids)) {
            if (!each(run)) return;
        }
        // A short page is the last one. With exactly 100 runs the page is full, so a second search
        // runs and its empty page ends the loop.
        if (page.size() < static_cast<std::size_t>(kPage)) return;
        // The id in the cursor tells apart runs that share a start time across a page break.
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
        // The strict comparison keeps the earlier entry when counts are equal.
        if (!t.top_failure || f.count > t.top_failure->count) t.top_failure = f;
    }
    return t;
}

}  // namespace station::panel
