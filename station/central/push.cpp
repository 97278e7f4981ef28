#include "central/push.h"

#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <vector>

#include "central/central_error.h"
#include "station/one_line.h"
#include "station/utf8.h"

namespace station::central {
namespace {

using Column = std::vector<std::optional<std::string>>;

// The central database keeps text as UTF-8 without NUL; a station's texts
// (program paths, failing calls) are bytes as given. Anything else becomes
// U+FFFD rather than making the run impossible to send.
std::string utf8_text(const std::string& bytes) { return utf8_without_nul(bytes); }

std::string hex_bytea(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text = "\\x";
    text.reserve(2 + bytes.size() * 2);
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
        if (!values[i]) {
            text += "NULL";
            continue;
        }
        text += '"';
        for (char c : *values[i]) {
            if (c == '"' || c == '\\') text += '\\';
            text += c;
        }
        text += '"';
    }
    return text + "}";
}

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
    for (const char* prefix : {"08", "53", "57P", "58", "40", "55P03", "57014"}) {
        if (state.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

void insert_children(pqxx::work& tx, const RunRecord& run) {
    Column p_idx, p_path, p_sha, p_exit, p_signal, p_outcome, p_detail, p_duration, p_console, p_json, p_trace, p_listed;
    Column c_program, c_idx, c_suite, c_name, c_outcome, c_duration, c_call;
    Column f_program, f_case, f_idx, f_file, f_line, f_text;
    for (const auto& p : run.programs) {
        p_idx.push_back(number(p.index));
        p_path.push_back(utf8_text(p.path));
        p_sha.push_back(utf8_text(p.sha256));
        p_exit.push_back(p.exit_status ? number(*p.exit_status) : std::nullopt);
        p_signal.push_back(p.signal ? number(*p.signal) : std::nullopt);
        p_outcome.push_back(std::string(to_string(p.outcome)));
        p_detail.push_back(utf8_text(p.detail));
        p_duration.push_back(number(p.duration_ms));
        p_console.push_back(hex_bytea(p.console));
        p_json.push_back(hex_bytea(p.result_json));
        p_trace.push_back(hex_bytea(p.trace));
        p_listed.push_back(number(p.listed_cases));
        for (const auto& c : p.cases) {
            c_program.push_back(number(p.index));
            c_idx.push_back(number(c.order));
            c_suite.push_back(utf8_text(c.suite));
            c_name.push_back(utf8_text(c.name));
            c_outcome.push_back(utf8_text(c.outcome));
            c_duration.push_back(number(c.duration_ms));
            c_call.push_back(utf8_text(c.failing_call));
            for (std::size_t i = 0; i < c.failures.size(); ++i) {
                const auto& f = c.failures[i];
                f_program.push_back(number(p.index));
                f_case.push_back(number(c.order));
                f_idx.push_back(number(static_cast<long long>(i)));
                f_file.push_back(utf8_text(f.file));
                f_line.push_back(number(f.line));
                f_text.push_back(hex_bytea(f.text));
            }
        }
    }
    if (!p_idx.empty()) {
        tx.exec_params0(
            "INSERT INTO programs (run_id, station, idx, path, sha256, exit_status, signal, outcome, detail, "
            "duration_ms, console, result_json, trace, listed_cases) "
            "SELECT $1, $2, * FROM unnest($3::integer[], $4::text[], $5::text[], $6::integer[], $7::integer[], "
            "$8::text[], $9::text[], $10::bigint[], $11::bytea[], $12::bytea[], $13::bytea[], $14::integer[])",
            run.id, run.station, array_literal(p_idx), array_literal(p_path), array_literal(p_sha),
            array_literal(p_exit), array_literal(p_signal), array_literal(p_outcome), array_literal(p_detail),
            array_literal(p_duration), array_literal(p_console), array_literal(p_json), array_literal(p_trace),
            array_literal(p_listed));
    }
    if (!c_idx.empty()) {
        tx.exec_params0(
            "INSERT INTO cases (run_id, station, program_idx, idx, suite, name, outcome, duration_ms, failing_call) "
            "SELECT $1, $2, * FROM unnest($3::integer[], $4::integer[], $5::text[], $6::text[], $7::text[], "
            "$8::bigint[], $9::text[])",
            run.id, run.station, array_literal(c_program), array_literal(c_idx), array_literal(c_suite),
            array_literal(c_name), array_literal(c_outcome), array_literal(c_duration), array_literal(c_call));
    }
    if (!f_idx.empty()) {
        tx.exec_params0(
            "INSERT INTO failures (run_id, station, program_idx, case_idx, idx, file, line, text) "
            "SELECT $1, $2, * FROM unnest($3::integer[], $4::integer[], $5::integer[], $6::text[], $7::integer[], "
            "$8::bytea[])",
            run.id, run.station, array_literal(f_program), array_literal(f_case), array_literal(f_idx),
            array_literal(f_file), array_literal(f_line), array_literal(f_text));
    }
}

}  // namespace

Pushed push_run(pqxx::connection& connection, const RunRecord& run) {
    if (!run.outcome || run.finished_at.empty()) throw CentralError("run " + run.id + " is not finished");
    try {
        pqxx::work tx(connection);
        const pqxx::result inserted = tx.exec_params(
            "INSERT INTO runs (id, station, serial, operator, plan, started_at, finished_at, outcome, detail, "
            "software_version, attempt) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11) "
            "ON CONFLICT DO NOTHING",
            run.id, utf8_text(run.station), utf8_text(run.serial), utf8_text(run.operator_id), utf8_text(run.plan),
            run.started_at, run.finished_at, to_string(*run.outcome), utf8_text(run.detail),
            utf8_text(run.software_version), run.attempt);
        // Already there: sent before, and the acknowledgement was lost. (No
        // conflict target: naming one needs the right to read the runs,
        // which a station's role does not have; id is the only key a run
        // of this station can meet.)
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
