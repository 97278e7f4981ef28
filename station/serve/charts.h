// The dashboard's charts, drawn by the server as SVG (no script needed).
#ifndef STATION_SERVE_CHARTS_H
#define STATION_SERVE_CHARTS_H

#include <functional>
#include <string>
#include <vector>

#include "station/read_model.h"

namespace station::serve {

// First-pass and final yield of one plan, day by day.
std::string yield_chart(const std::string& plan, const std::vector<DayYield>& days);

// Pareto chart of one program's first failing test cases (highest first):
// a horizontal bar per case with its whole name, its count and the
// cumulative share as text, each bar a link (`link` gives its address).
// HTML, so that the names wrap rather than being cut at any width.
std::string pareto_chart(const std::string& program, const std::vector<FirstFailure>& failures,
                         const std::function<std::string(const FirstFailure&)>& link);

// Cumulative shares of the counts, in percent, in their order.
std::vector<double> cumulative_percent(const std::vector<FirstFailure>& failures);

}  // namespace station::serve

#endif
