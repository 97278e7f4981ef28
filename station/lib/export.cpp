#include "station/export.h"

#include <cstdio>
#include <filesystem>

#include "station/input_check.h"
#include "station/util.h"

namespace station {
namespace {

using nlohmann::json;

json optional_int(const std::optional<int>& value) { return value ? json(*value) : json(nullptr); }

std::string seconds(long long ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ms) / 1000.0);
    return text;
}

// XML 1.0 text: escaped, with what XML cannot hold (most control
// characters, bytes that are not UTF-8) replaced.
std::string xml(const std::string& raw) {
    const std::string plain =
        valid_utf8(raw) ? raw : json::parse(json(raw).dump(-1, ' ', false, json::error_handler_t::replace)).get<std::string>();
    std::string out;
    out.reserve(plain.size());
    for (unsigned char c : plain) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                if (c < 0x20 && c != '\n' && c != '\t' && c != '\r') {
                    out += "\xEF\xBF\xBD";
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

std::string failure_text(const FailureRecord& f) {
    return f.file.empty() ? f.text : f.file + ":" + std::to_string(f.line) + "\n" + f.text;
}

// RFC 4180 quoting; a cell a spreadsheet would take for a formula gets a
// leading apostrophe, so that opening the export runs nothing.
std::string csv(const std::string& raw) {
    std::string cell = raw;
    if (!cell.empty() && std::string("=+-@\t\r").find(cell[0]) != std::string::npos) cell.insert(0, "'");
    if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
    std::string out = "\"";
    for (char c : cell) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

nlohmann::json run_to_json(const RunRecord& run, bool full) {
    json j = {
        {"id", run.id},
        {"station", run.station},
        {"serial", run.serial},
        {"operator", run.operator_id},
        {"plan", run.plan},
        {"started_at", run.started_at},
        {"finished_at", run.finished_at.empty() ? json(nullptr) : json(run.finished_at)},
        {"outcome", run.outcome ? json(to_string(*run.outcome)) : json(nullptr)},
        {"detail", run.detail},
        {"software_version", run.software_version},
        {"attempt", run.attempt},
    };
    if (!full) return j;
    j["programs"] = json::array();
    for (const auto& p : run.programs) {
        json program = {
            {"index", p.index},
            {"path", p.path},
            {"sha256", p.sha256},
            {"exit_status", optional_int(p.exit_status)},
            {"signal", optional_int(p.signal)},
            {"outcome", to_string(p.outcome)},
            {"detail", p.detail},
            {"duration_ms", p.duration_ms},
            {"listed_cases", p.listed_cases},
            {"console", p.console},
            {"result_json", p.result_json},
            {"trace", p.trace},
            {"warnings", lines_of(p.warnings)},
            {"cases", json::array()},
        };
        for (const auto& c : p.cases) {
            json cj = {{"suite", c.suite},       {"name", c.name},
                       {"order", c.order},       {"outcome", c.outcome},
                       {"duration_ms", c.duration_ms}, {"failing_call", c.failing_call},
                       {"failures", json::array()}};
            for (const auto& f : c.failures) cj["failures"].push_back({{"file", f.file}, {"line", f.line}, {"text", f.text}});
            program["cases"].push_back(std::move(cj));
        }
        j["programs"].push_back(std::move(program));
    }
    return j;
}

RunRecord run_from_json(const nlohmann::json& j) {
    RunRecord run;
    run.id = j.at("id").get<std::string>();
    run.station = j.at("station").get<std::string>();
    run.serial = j.at("serial").get<std::string>();
    run.operator_id = j.at("operator").get<std::string>();
    run.plan = j.at("plan").get<std::string>();
    run.started_at = j.at("started_at").get<std::string>();
    if (!j.at("finished_at").is_null()) run.finished_at = j.at("finished_at").get<std::string>();
    if (!j.at("outcome").is_null()) run.outcome = outcome_from_string(j.at("outcome").get<std::string>());
    run.detail = j.at("detail").get<std::string>();
    run.software_version = j.at("software_version").get<std::string>();
    run.attempt = j.at("attempt").get<int>();
    for (const auto& pj : j.value("programs", json::array())) {
        ProgramRecord p;
        p.index = pj.at("index").get<int>();
        p.path = pj.at("path").get<std::string>();
        p.sha256 = pj.at("sha256").get<std::string>();
        if (!pj.at("exit_status").is_null()) p.exit_status = pj.at("exit_status").get<int>();
        if (!pj.at("signal").is_null()) p.signal = pj.at("signal").get<int>();
        p.outcome = outcome_from_string(pj.at("outcome").get<std::string>()).value_or(Outcome::Error);
        p.detail = pj.at("detail").get<std::string>();
        p.duration_ms = pj.at("duration_ms").get<long long>();
        p.listed_cases = pj.at("listed_cases").get<int>();
        p.console = pj.at("console").get<std::string>();
        p.result_json = pj.at("result_json").get<std::string>();
        p.trace = pj.at("trace").get<std::string>();
        for (const auto& line : pj.value("warnings", json::array())) p.warnings += line.get<std::string>() + "\n";
        for (const auto& cj : pj.at("cases")) {
            CaseRecord c;
            c.suite = cj.at("suite").get<std::string>();
            c.name = cj.at("name").get<std::string>();
            c.order = cj.at("order").get<int>();
            c.outcome = cj.at("outcome").get<std::string>();
            c.duration_ms = cj.at("duration_ms").get<long long>();
            c.failing_call = cj.at("failing_call").get<std::string>();
            for (const auto& fj : cj.at("failures")) {
                c.failures.push_back({fj.at("file").get<std::string>(), fj.at("line").get<int>(), fj.at("text").get<std::string>()});
            }
            p.cases.push_back(std::move(c));
        }
        run.programs.push_back(std::move(p));
    }
    return run;
}

std::string dump_json(const nlohmann::json& j) { return j.dump(2, ' ', false, json::error_handler_t::replace); }

std::string export_json(const std::vector<RunRecord>& runs) {
    json all = {{"runs", json::array()}};
    for (const auto& run : runs) all["runs"].push_back(run_to_json(run));
    return dump_json(all) + "\n";
}

std::string export_junit(const std::vector<RunRecord>& runs) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"acceptance-station\">\n";
    for (const auto& run : runs) {
        for (const auto& p : run.programs) {
            int failures = 0;
            int skipped = 0;
            for (const auto& c : p.cases) {
                if (c.outcome == "FAILED") ++failures;
                if (c.outcome == "SKIPPED" || c.outcome == "NOT_RUN") ++skipped;
            }
            // A program that ended otherwise than PASS or FAIL is one error.
            const bool error = p.outcome != Outcome::Pass && p.outcome != Outcome::Fail;
            const std::string program = std::filesystem::path(p.path).filename().string();
            out += "  <testsuite name=\"" + xml(program) + "\" tests=\"" +
                   std::to_string(p.cases.size() + (error ? 1 : 0)) + "\" failures=\"" + std::to_string(failures) +
                   "\" errors=\"" + std::to_string(error ? 1 : 0) + "\" skipped=\"" + std::to_string(skipped) +
                   "\" time=\"" + seconds(p.duration_ms) + "\" timestamp=\"" + xml(run.started_at) + "\" hostname=\"" +
                   xml(run.station) + "\">\n";
            out += "    <properties>\n";
            const std::pair<const char*, std::string> properties[] = {
                {"serial", run.serial},       {"station", run.station},
                {"operator", run.operator_id}, {"run_id", run.id},
                {"plan", run.plan},           {"attempt", std::to_string(run.attempt)},
                {"outcome", run.outcome ? to_string(*run.outcome) : "RUNNING"},
                {"program", p.path},          {"sha256", p.sha256}};
            for (const auto& [name, value] : properties) {
                out += "      <property name=\"" + std::string(name) + "\" value=\"" + xml(value) + "\"/>\n";
            }
            out += "    </properties>\n";
            for (const auto& c : p.cases) {
                out += "    <testcase classname=\"" + xml(c.suite) + "\" name=\"" + xml(c.name) + "\" time=\"" +
                       seconds(c.duration_ms) + "\"";
                if (c.outcome == "PASSED") {
                    out += "/>\n";
                    continue;
                }
                out += ">\n";
                if (c.outcome == "FAILED") {
                    for (const auto& f : c.failures) {
                        const std::string message = f.text.substr(0, f.text.find('\n'));
                        out += "      <failure message=\"" + xml(message) + "\" type=\"failure\">" +
                               xml(failure_text(f)) + "</failure>\n";
                    }
                } else {
                    out += "      <skipped/>\n";
                }
                out += "    </testcase>\n";
            }
            if (error) {
                out += "    <testcase classname=\"" + xml(program) + "\" name=\"(program)\" time=\"" +
                       seconds(p.duration_ms) + "\">\n      <error message=\"" + xml(p.detail) + "\" type=\"" +
                       to_string(p.outcome) + "\"/>\n    </testcase>\n";
            }
            out += "  </testsuite>\n";
        }
    }
    return out + "</testsuites>\n";
}

std::string export_csv(const std::vector<RunRecord>& runs) {
    std::string out =
        "run_id,station,serial,operator,plan,attempt,started_at,run_outcome,program,suite,test,order,outcome,"
        "duration_s,failure\r\n";
    for (const auto& run : runs) {
        for (const auto& p : run.programs) {
            for (const auto& c : p.cases) {
                std::string failure;
                for (const auto& f : c.failures) failure += (failure.empty() ? "" : "\n") + failure_text(f);
                const std::string cells[] = {run.id, run.station, run.serial, run.operator_id, run.plan,
                                             std::to_string(run.attempt), run.started_at,
                                             run.outcome ? to_string(*run.outcome) : "",
                                             p.path, c.suite, c.name, std::to_string(c.order), c.outcome,
                                             seconds(c.duration_ms), failure};
                bool first = true;
                for (const auto& cell : cells) {
                    if (!first) out += ',';
                    out += csv(cell);
                    first = false;
                }
                out += "\r\n";
            }
        }
    }
    return out;
}

}  // namespace station
