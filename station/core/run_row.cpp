#include "station/run_row.h"

#include <SQLiteCpp/Column.h>

#include <type_traits>

#include "station/outcome.h"

namespace station {
namespace {

std::string blob(const SQLite::Column& column) {
    if (column.isNull()) return {};
    return std::string(static_cast<const char*>(column.getBlob()), static_cast<std::size_t>(column.getBytes()));
}

template <typename R, std::size_t N>
void read_fields(SQLite::Statement& row, const std::array<Field<R>, N>& fields, R& record) {
    for (std::size_t i = 0; i < N; ++i) {
        const SQLite::Column column = row.getColumn(static_cast<int>(i));
        const Field<R>& field = fields[i];
        std::visit(
            [&](auto member) {
                auto& value = record.*member;
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    value = field.text == TextKind::Bytes ? blob(column)
                                                          : column.isNull() ? std::string() : column.getString();
                } else if constexpr (std::is_same_v<T, int>) {
                    value = column.getInt();
                } else if constexpr (std::is_same_v<T, long long>) {
                    value = column.getInt64();
                } else if constexpr (std::is_same_v<T, std::optional<int>>) {
                    value = column.isNull() ? std::nullopt : std::optional<int>(column.getInt());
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

}  // namespace

RunRecord run_from_row(SQLite::Statement& row) {
    RunRecord r;
    read_fields(row, kRunFields, r);
    return r;
}

}  // namespace station
