// The records in other forms: our own JSON (which reads back), JUnit XML as
// CI systems read it, and CSV with one line per test case and per program.
// Every run given is in each of them, whatever its stored text.
#ifndef STATION_EXPORT_H
#define STATION_EXPORT_H

#include <nlohmann/json.hpp>
#include <optional>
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

// The export formats: the name that chooses one, and how a download of it
// is named and typed.
struct ExportFormat {
    enum class Kind { Junit, Json, Csv } kind;
    const char* name;
    const char* file_name;
    const char* content_type;
};
const std::vector<ExportFormat>& export_formats();
std::optional<ExportFormat> export_format(const std::string& name);
std::vector<std::string> export_format_names();

// An export written run by run: its text is begin(), run() for each run in
// order, then end(), so that what it holds at once is one run, however many
// are exported.
class ExportStream {
public:
    explicit ExportStream(const ExportFormat& format) : kind_(format.kind) {}
    std::string begin() const;
    std::string run(const RunRecord& run);
    std::string end() const;

private:
    ExportFormat::Kind kind_;
    bool empty_ = true;
};

std::string export_json(const std::vector<RunRecord>& runs);
std::string export_junit(const std::vector<RunRecord>& runs);
std::string export_csv(const std::vector<RunRecord>& runs);

}  // namespace station

#endif
