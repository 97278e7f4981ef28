// The records in other forms: our own JSON (which reads back), JUnit XML as
// CI systems read it, and CSV with one line per test case and per program.
// Every run given is in each of them, whatever its stored text.
#ifndef STATION_EXPORT_H
#define STATION_EXPORT_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "station/record.h"

namespace station {

// full: with programs, cases and failures; else the run's own fields.
nlohmann::json run_to_json(const RunRecord& run, bool full = true);
RunRecord run_from_json(const nlohmann::json& json);

// Text for files and the terminal: bytes that are not UTF-8 become U+FFFD.
std::string dump_json(const nlohmann::json& json);

// The text as XML 1.0 and the CSV may hold it: what is not UTF-8, control
// characters but tab and line ends, U+FFFE and U+FFFF become U+FFFD.
std::string export_text(const std::string& text);

// A failure in one line: file:line, the check with its values, and the
// library call before it when the trace was kept (failing_call).
std::string failure_message(const FailureRecord& failure, const std::string& failing_call);

std::string export_json(const std::vector<RunRecord>& runs);
std::string export_junit(const std::vector<RunRecord>& runs);
std::string export_csv(const std::vector<RunRecord>& runs);

}  // namespace station

#endif
