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
        std::stable_sort(list.begin(), list.end(),
                         [](const FirstFailure& a, const FirstFailure& b) { return a.count > b.count; });
        ordered.insert(ordered.end(), list.begin(), list.end());
    }
    return ordered;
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

}  // namespace station::panel
