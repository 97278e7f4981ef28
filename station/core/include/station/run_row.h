// One row of the runs table as a record: the columns every query of runs
// selects, in the order run_from_row reads them.
#ifndef STATION_RUN_ROW_H
#define STATION_RUN_ROW_H

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include <string>
#include <type_traits>
#include <variant>

#include "station/record.h"
#include "station/record_fields.h"

namespace station {

// The run's fields (kRunFields), in their order, by name (the central runs').
inline const std::string kRunColumns = column_list(kRunFields);

// The same as the station's runs table gives them: a limit sample's mark
// from limit_sample_runs, or 0 in records older than that table.
inline std::string sqlite_run_columns(bool has_limit_samples) {
    std::string list;
    for (const auto& f : kRunFields) {
        if (!list.empty()) list += ", ";
        if (std::string(f.column) == "limit_sample") {
            list += has_limit_samples ? "EXISTS (SELECT 1 FROM limit_sample_runs s WHERE s.run_id = id)" : "0";
        } else {
            list += f.column;
        }
    }
    return list;
}

// The fields of a record (its table of fields, in order) from the row's
// columns from `first` on.
template <typename R, std::size_t N>
void read_fields(SQLite::Statement& row, int first, const std::array<Field<R>, N>& fields, R& record) {
    for (std::size_t i = 0; i < N; ++i) {
        const SQLite::Column column = row.getColumn(first + static_cast<int>(i));
        const Field<R>& field = fields[i];
        std::visit(
            [&](auto member) {
                auto& value = record.*member;
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    if (column.isNull()) {
                        value.clear();
                    } else if (field.text == TextKind::Bytes) {
                        value.assign(static_cast<const char*>(column.getBlob()),
                                     static_cast<std::size_t>(column.getBytes()));
                    } else {
                        value = column.getString();
                    }
                } else if constexpr (std::is_same_v<T, int>) {
                    value = column.getInt();
                } else if constexpr (std::is_same_v<T, long long>) {
                    value = column.getInt64();
                } else if constexpr (std::is_same_v<T, std::optional<int>>) {
                    value = column.isNull() ? std::nullopt : std::optional<int>(column.getInt());
                } else if constexpr (std::is_same_v<T, bool>) {
                    value = column.getInt() != 0;
                } else if constexpr (std::is_same_v<T, Outcome>) {
                    value = outcome_from_string(column.getString()).value_or(Outcome::Error);
                } else {
                    static_assert(std::is_same_v<T, std::optional<Outcome>>);
                    value = column.isNull() ? std::nullopt : outcome_from_string(column.getString());
                }
            },
            field.member);
    }
}

// The run's own fields (no programs) from a row selected with sqlite_run_columns.
RunRecord run_from_row(SQLite::Statement& row);

}  // namespace station

#endif
