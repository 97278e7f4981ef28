#include "central/push.h"

#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "central/central_error.h"
#include "station/one_line.h"
#include "station/record_fields.h"
#include "station/utf8.h"

namespace station::central {
namespace {

using Column = std::vector<std::optional<std::string>>;

// The central database keeps text as UTF-8 without NUL; a station's texts
// (program paths, failing calls) are bytes as given. Anything else becomes
// U+FFFD rather than making the run impossible to send.
std::string utf8_text(const std::string& bytes) { return utf8_without_nul(bytes); }

// PostgreSQL's hex form of a bytea: a backslash and x, then two digits per byte, so the bytes 0x00
// 0xFF become \x00ff. Consoles, results, traces and failure texts go this way because it keeps
// their bytes exactly, where utf8_text() may replace some.
std::string hex_bytea(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text = "\\x";
    text.reserve(2 + bytes.size() * 2);
    // Read as unsigned: with a signed char, a byte from 0x80 up would shift to a negative index
    // into digits.
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 0x0F];
    }
    return text;
}

// A column's values as one array parameter ({"a","b",NULL}); the server
// splits it with unnest, so a run's cases go in one statement.
std::string array_literal(const Column& values) {
    std::string text = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) text += ',';
        // Unquoted, NULL is a missing value; in quotes it would be the four-letter text.
        if (!values[i]) {
            text += "NULL";
            continue;
        }
        text += '"';
        for (char c : *values[i]) {
            // Inside a quoted element both characters need a backslash before them. This also
            // carries hex_bytea()'s values through: \x00ff is written as \\x00ff, and the array
            // parser hands \x00ff on to the bytea conversion.
            if (c == '"' || c == '\\') text += '\\';
            text += c;
        }
        text += '"';
    }
    return text + "}";
}

// Returns an optional so that it can stand opposite std::nullopt in a conditional, as it does for
// the exit status and the signal, and go straight into a Column.
std::optional<std::string> number(long long value) { return std::to_string(value); }

bool transient(const pqxx::sql_error& e) {
    // A server out of resources, a conflict with another transaction: the
    // same run may well go through later. (libpqxx gives the SQLSTATE only
    // with the errors it has no class of its own for.)
    if (dynamic_cast<const pqxx::insufficient_resources*>(&e) || dynamic_cast<const pqxx::transaction_rollback*>(&e)) {
        return true;
    }
    // Connection problems, a server shutting down or failing itself, a
    // lock or statement timeout.
    const std::string& state = e.sqlstate();
    // rfind() at position 0 tests for a prefix: two characters name a whole SQLSTATE class, while
    // 55P03 and 57014 are single codes. An error that carries no SQLSTATE matches nothing here and
    // counts as a refusal.
    for (const char* prefix : {"08", "53", "57P", "58", "40", "55P03", "57014"}) {
        if (state.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// Rows of one table, column by column (each column's values one array
// parameter), their columns and types made from the tables of fields.
class Rows {
public:
    // Starts a row; the first row's values name the columns.
    void next() {
        ++rows_;
        at_ = 0;
    }
    void add(const char* column, const char* type, std::optional<std::string> value) {
        if (rows_ == 1) {
            columns_.push_back(column);
            types_.push_back(type);
            values_.emplace_back();
        }
        values_.at(at_++).push_back(std::move(value));
    }
    template <typename R, std::size_t N>
    void add_fields(const R& record, const std::array<Field<R>, N>& fields) {
        for (const auto& field : fields) {
            std::visit([&](auto member) { add_value(field, record.*member); }, field.member);
        }
    }
    bool empty() const { return rows_ == 0; }

    // INSERT INTO table (keys..., columns...) SELECT keys..., * FROM unnest(...),
    // the keys given as the first parameters.
    pqxx::result insert(pqxx::work& tx, const std::string& table, const std::vector<std::pair<const char*, std::string>>& keys,
                        const std::string& tail = {}) const {
        std::vector<std::string> params;
        std::string names, selected;
        for (const auto& [name, value] : keys) {
            params.push_back(value);
            names += std::string(name) + ", ";
            selected += "$" + std::to_string(params.size()) + ", ";
        }
        std::string arrays;
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            params.push_back(array_literal(values_[i]));
            names += columns_[i];
            if (i) arrays += ", ";
            arrays += "$" + std::to_string(params.size()) + "::" + types_[i] + "[]";
            if (i + 1 < columns_.size()) names += ", ";
        }
        return tx.exec_params("INSERT INTO " + table + " (" + names + ") SELECT " + selected + "* FROM unnest(" + arrays +
                                  ")" + tail,
                              pqxx::prepare::make_dynamic_params(params));
    }

private:
    template <typename R>
    void add_value(const Field<R>& field, const std::string& value) {
        if (field.text == TextKind::Bytes) {
            add(field.column, "bytea", hex_bytea(value));
        } else if (field.text == TextKind::EmptyIsNull && value.empty()) {
            add(field.column, "text", std::nullopt);
        } else {
            add(field.column, "text", utf8_text(value));
        }
    }
    template <typename R>
    void add_value(const Field<R>& field, int value) { add(field.column, "integer", number(value)); }
    template <typename R>
    void add_value(const Field<R>& field, long long value) { add(field.column, "bigint", number(value)); }
    template <typename R>
    void add_value(const Field<R>& field, bool value) {
        add(field.column, "boolean", std::string(value ? "t" : "f"));
    }
    template <typename R>
    void add_value(const Field<R>& field, const std::optional<int>& value) {
        add(field.column, "integer", value ? number(*value) : std::nullopt);
    }
    template <typename R>
    void add_value(const Field<R>& field, Outcome value) { add(field.column, "text", std::string(to_string(value))); }
    template <typename R>
    void add_value(const Field<R>& field, const std::optional<Outcome>& value) {
        add(field.column, "text", value ? std::optional<std::string>(to_string(*value)) : std::nullopt);
    }

    int rows_ = 0;
    std::size_t at_ = 0;
    std::vector<const char*> columns_;
    std::vector<const char*> types_;
    std::vector<Column> values_;
};

void insert_children(pqxx::work& tx, const RunRecord& run) {
    Rows programs, cases, failures;
    for (const auto& p : run.programs) {
        programs.next();
        programs.add_fields(p, kProgramFields);
        for (const auto& c : p.cases) {
            cases.next();
            cases.add("program_idx", "integer", number(p.index));
            cases.add_fields(c, kCaseFields);
            for (std::size_t i = 0; i < c.failures.size(); ++i) {
                failures.next();
                failures.add("program_idx", "integer", number(p.index));
                failures.add("case_idx", "integer", number(c.order));
                failures.add("idx", "integer", number(static_cast<long long>(i)));
                failures.add_fields(c.failures[i], kFailureFields);
            }
        }
    }
    const std::vector<std::pair<const char*, std::string>> keys = {{"run_id", run.id},
                                                                   {"station", utf8_text(run.station)}};
    if (!programs.empty()) programs.insert(tx, "programs", keys);
    if (!cases.empty()) cases.insert(tx, "cases", keys);
    if (!failures.empty()) failures.insert(tx, "failures", keys);
}

}  // namespace

Pushed push_run(pqxx::connection& connection, const RunRecord& run) {
    if (!run.outcome || run.finished_at.empty()) throw CentralError("run " + run.id + " is not finished");
    try {
        pqxx::work tx(connection);
        Rows row;
        row.next();
        row.add_fields(run, kRunFields);
        const pqxx::result inserted = row.insert(tx, "runs", {}, " ON CONFLICT DO NOTHING");
        // Already there: sent before, and the acknowledgement was lost. (No
        // conflict target: naming one needs the right to read the runs,
        // which a station's role does not have; a run is keyed by its id and
        // its station, so only this station's own run of the id can meet it.)
        const bool is_new = inserted.affected_rows() == 1;
        if (is_new) insert_children(tx, run);
        tx.commit();
        return is_new ? Pushed::Stored : Pushed::AlreadyStored;
    } catch (const pqxx::in_doubt_error& e) {
        throw CentralUnreachable("the connection was lost while run " + run.id +
                                 " was being committed; it is sent again (and stored once)");
    } catch (const pqxx::broken_connection& e) {
        throw CentralUnreachable("the connection to the central records was lost while run " + run.id +
                                 " was being sent (the server stopped or the network failed): " + one_line(e.what()));
    } catch (const pqxx::sql_error& e) {
        if (transient(e)) throw CentralUnreachable("the central records did not take run " + run.id + ": " + one_line(e.what()));
        throw CentralError("the central records refuse run " + run.id + ": " + one_line(e.what()));
    }
}

}  // namespace station::central
