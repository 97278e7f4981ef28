// The dashboard's charts, drawn by the server as SVG (no script needed).
#ifndef STATION_PANEL_CHARTS_H
#define STATION_PANEL_CHARTS_H

#include <string>
#include <vector>

#include "records_source.h"

namespace station::panel {

// First-pass and final yield of one plan, day by day.
std::string yield_chart(const std::string& plan, const std::vector<DayYield>& days);

// Pareto chart of one program's first failing test cases (highest first):
// bars of counts and the cumulative share as a line.
std::string pareto_chart(const std::string& program, const std::vector<FirstFailure>& failures);

}  // namespace station::panel

#endif
