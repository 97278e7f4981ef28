// The fields of a run, of its programs, cases and failures, each written
// once: the stores' row readers, the central records' writes and reads and
// the JSON of a run are made from these tables, so a field added here
// reaches every one of them (and one added to record.h alone reaches none).
#ifndef STATION_RECORD_FIELDS_H
#define STATION_RECORD_FIELDS_H

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "station/outcome.h"
#include "station/record.h"

namespace station {

// How a text is kept: as UTF-8 text; as bytes as given (BLOB, bytea);
// absent (NULL) while empty; or lines, a JSON array of them.
enum class TextKind { Text, Bytes, EmptyIsNull, Lines };

template <typename R>
using FieldMember = std::variant<std::string R::*, int R::*, long long R::*, std::optional<int> R::*, Outcome R::*,
                                 std::optional<Outcome> R::*, bool R::*>;

template <typename R>
struct Field {
    const char* column;  // in the station's and the central records
    const char* key;     // in JSON
    FieldMember<R> member;
    TextKind text = TextKind::Text;  // of a text member
};

// The station keeps a limit sample's mark in limit_sample_runs, not in its
// runs table: its reads select it as an expression (sqlite_run_columns).
inline const std::array<Field<RunRecord>, 12> kRunFields{{
    {"id", "id", &RunRecord::id},
    {"station", "station", &RunRecord::station},
    {"serial", "serial", &RunRecord::serial},
    {"operator", "operator", &RunRecord::operator_id},
    {"plan", "plan", &RunRecord::plan},
    {"started_at", "started_at", &RunRecord::started_at},
    {"finished_at", "finished_at", &RunRecord::finished_at, TextKind::EmptyIsNull},
    {"outcome", "outcome", &RunRecord::outcome},
    {"detail", "detail", &RunRecord::detail},
    {"software_version", "software_version", &RunRecord::software_version},
    {"attempt", "attempt", &RunRecord::attempt},
    {"limit_sample", "limit_sample_run", &RunRecord::limit_sample},
}};

inline const std::array<Field<ProgramRecord>, 13> kProgramFields{{
    {"idx", "index", &ProgramRecord::index},
    {"path", "path", &ProgramRecord::path},
    {"sha256", "sha256", &ProgramRecord::sha256},
    {"exit_status", "exit_status", &ProgramRecord::exit_status},
    {"signal", "signal", &ProgramRecord::signal},
    {"outcome", "outcome", &ProgramRecord::outcome},
    {"detail", "detail", &ProgramRecord::detail},
    {"duration_ms", "duration_ms", &ProgramRecord::duration_ms},
    {"console", "console", &ProgramRecord::console, TextKind::Bytes},
    {"result_json", "result_json", &ProgramRecord::result_json, TextKind::Bytes},
    {"trace", "trace", &ProgramRecord::trace, TextKind::Bytes},
    {"listed_cases", "listed_cases", &ProgramRecord::listed_cases},
    {"warnings", "warnings", &ProgramRecord::warnings, TextKind::Lines},
}};

inline const std::array<Field<CaseRecord>, 9> kCaseFields{{
    {"idx", "order", &CaseRecord::order},
    {"suite", "suite", &CaseRecord::suite},
    {"name", "name", &CaseRecord::name},
    {"outcome", "outcome", &CaseRecord::outcome},
    {"duration_ms", "duration_ms", &CaseRecord::duration_ms},
    {"failing_call", "failing_call", &CaseRecord::failing_call},
    {"symptom_code", "symptom_code", &CaseRecord::symptom_code},
    {"symptom_text", "symptom_text", &CaseRecord::symptom_text},
    {"symptom_next", "symptom_next", &CaseRecord::symptom_next},
}};

// A failure's place among its case's failures is its index, not a field.
inline const std::array<Field<FailureRecord>, 3> kFailureFields{{
    {"file", "file", &FailureRecord::file},
    {"line", "line", &FailureRecord::line},
    {"text", "text", &FailureRecord::text, TextKind::Bytes},
}};

// "a, b, c": the columns of a table of fields, in its order (as the row
// readers read them); each prefixed with `prefix` ("p." ).
template <typename R, std::size_t N>
std::string column_list(const std::array<Field<R>, N>& fields, const std::string& prefix = {}) {
    std::string list;
    for (const auto& f : fields) {
        if (!list.empty()) list += ", ";
        list += prefix + f.column;
    }
    return list;
}

}  // namespace station

#endif
