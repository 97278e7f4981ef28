/*
 * Turns run records into JUnit XML, JSON or CSV, and reads the JSON form of a run back into a
 * record. ExportStream makes a document in pieces: begin() once, then run() for each record, then
 * end() once, with a flag that tells JSON where commas and line breaks belong. The functions that
 * export a whole list drive the same stream, so both ways give the same text. Record texts bound
 * for XML or CSV pass through export_text first, which replaces what XML cannot hold; for JSON the
 * library's dump replaces invalid UTF-8.
 */
#include "station/export.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "station/util.h"

namespace station {
namespace {

using nlohmann::json;

// Null keeps "no value" apart from 0, which is a real exit status. run_from_json() turns null back
// into an unset value.
json optional_int(const std::optional<int>& value) { return value ? json(*value) : json(nullptr); }

// Three decimals show each millisecond: 1234 gives "1.234" and 5 gives "0.005". The longest result
// has 21 characters (sign, 16 digits, point, 3 digits), so the buffer is large enough.
std::string seconds(long long ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ms) / 1000.0);
    return text;
}

// One code point of UTF-8 at text[i]: its value and length; an ill-formed
// sequence (overlong, a surrogate, cut short) is one byte of value -1.
std::pair<long, std::size_t> code_point_at(const std::string& text, std::size_t i) {
    // Read as unsigned because plain char may be signed, and bytes from 0x80 up would then compare
    // as negative.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return {c, 1};
    // The high bits of the first byte tell how many bytes follow. A stray continuation byte, or
    // one from 0xF8 up, fits no form and gives 0.
    const std::size_t extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    // i + extra is the index of the last byte needed, so it has to lie inside the text before the
    // loop reads that far.
    if (extra == 0 || i + extra >= text.size()) return {-1, 1};
    // The shift leaves the first byte's payload bits: 5, 4 or 3 of them for 1, 2 or 3 bytes to
    // follow. E2 82 AC starts with 0x2, becomes 0x82 and then 0x20AC.
    long code = c & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
        // Only one byte is given up, so the scan resumes at the next one and a good character
        // right after a broken sequence is kept.
        if ((byte(i + k) & 0xC0) != 0x80) return {-1, 1};
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // The smallest value that needs each length, indexed by extra. C0 80 decodes to 0, which is
    // below 0x80, and so is refused as overlong.
    const long least[] = {0, 0x80, 0x800, 0x10000};
    if (code < least[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {-1, 1};
    return {code, extra + 1};
}

// Whether XML 1.0 allows the character (its production Char).
bool xml_char(long code) {
    // The -1 of an ill-formed sequence falls in none of these ranges, so export_text() needs no
    // separate test for it.
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

}  // namespace

// Allowed characters are copied byte for byte. Each other character, and each byte that belongs to
// none, becomes one U+FFFD: an escape byte before "[31m" turns into the mark and the "[31m" stays.
std::string export_text(const std::string& raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
        const auto [code, length] = code_point_at(raw, i);
        if (xml_char(code)) {
            out.append(raw, i, length);
        } else {
            out += "\xEF\xBF\xBD";  // U+FFFD
        }
        // length is at least 1 even for an ill-formed byte, so the loop always moves on.
        i += length;
    }
    return out;
}

namespace {

// XML 1.0 text or attribute value; line ends and tabs as references, so
// that an attribute keeps them and a CR is not folded into a LF.
std::string xml(const std::string& raw) {
    const std::string plain = export_text(raw);
    std::string out;
    out.reserve(plain.size());
    // Going byte by byte is enough: in valid UTF-8 the bytes of a longer character are all 0x80 or
    // above and cannot be mistaken for one of these signs.
    for (char c : plain) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
    return out;
}

// A second pass over text that xml() has already escaped. It touches only line feeds and tabs, so
// the references already there are not escaped again. An XML parser would otherwise turn both into
// spaces inside an attribute.
std::string xml_attribute(const std::string& raw) {
    std::string out;
    for (char c : xml(raw)) {
        if (c == '\n') {
            out += "&#10;";
        } else if (c == '\t') {
            out += "&#9;";
        } else {
            out += c;
        }
    }
    return out;
}

// Without a file there is no location line and the text stands alone.
std::string failure_text(const FailureRecord& f) {
    return f.file.empty() ? f.text : f.file + ":" + std::to_string(f.line) + "\n" + f.text;
}

// RFC 4180 quoting; a cell a spreadsheet would take for a formula gets a
// leading apostrophe, so that opening the export runs nothing.
std::string csv(const std::string& raw) {
    std::string cell = export_text(raw);
    // Done before the quoting test, so the apostrophe ends up inside the quotes: =a,b becomes
    // "'=a,b". The rule goes by the first character alone, so a cell of -5 gets one too.
    if (!cell.empty() && std::string("=+-@\t\r").find(cell[0]) != std::string::npos) cell.insert(0, "'");
    if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
    std::string out = "\"";
    for (char c : cell) {
        // A quote inside a quoted cell is written twice: a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string trimmed(const std::string& line) {
    const auto first = line.find_first_not_of(" \t\r");
    // A line of blanks alone has to be caught here, as substr() throws when it is given npos as
    // its start.
    if (first == std::string::npos) return {};
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

// Blank lines are dropped, so an index into the result counts lines that hold text.
// equality_line() relies on that.
std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // start may equal the size, after a final line end or for an empty text; that last piece is
    // empty and is dropped.
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        const std::string line = trimmed(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (!line.empty()) lines.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// googletest's EXPECT_EQ text: "Expected equality of these values:", each
// expression with its value ("Which is: ...") when the two differ; what
// follows is the check's own message. As "a == b (value of a vs value of b)".
std::string equality_line(const std::vector<std::string>& lines) {
    static const std::string kWhich = "Which is: ";
    std::string expression[2], value[2];
    // lines[0] is the heading, so the expressions begin at 1.
    std::size_t next = 1;
    for (int side = 0; side < 2 && next < lines.size(); ++side) {
        // The value is the expression itself unless a "Which is: " line follows. Heading, "x",
        // "Which is: 3", "4", "more" gives "x == 4 (3 vs 4) more". A text that ends early leaves
        // the remaining parts empty.
        expression[side] = value[side] = lines[next++];
        if (next < lines.size() && lines[next].rfind(kWhich, 0) == 0) value[side] = lines[next++].substr(kWhich.size());
    }
    std::string line = expression[0] + " == " + expression[1] + " (" + value[0] + " vs " + value[1] + ")";
    for (; next < lines.size(); ++next) line += " " + lines[next];
    return line;
}

// RUNNING is a word of the exports for a run without an outcome. JSON writes null for such a run
// instead.
std::string run_outcome(const RunRecord& run) { return run.outcome ? to_string(*run.outcome) : "RUNNING"; }

std::string run_detail(const RunRecord& run) {
    if (!run.outcome) return "the run has not finished (still running, or its station stopped)";
    return run.detail;
}

// The suite of one program of a run: unique in any export, as a viewer
// that merges suites of one name would otherwise merge runs.
std::string suite_name(const RunRecord& run, const std::string& program) {
    return run.serial + " " + program + " run " + run.id;
}

}  // namespace

std::string failure_message(const FailureRecord& failure, const std::string& failing_call) {
    const auto lines = text_lines(failure.text);
    std::string message;
    if (!lines.empty() && lines[0] == "Expected equality of these values:") {
        message = equality_line(lines);
    } else {
        for (const auto& line : lines) message += (message.empty() ? "" : " ") + line;
    }
    if (!failure.file.empty()) {
        message = failure.file + ":" + std::to_string(failure.line) + (message.empty() ? "" : ": " + message);
    }
    if (!failing_call.empty()) message += " (failing call: " + trimmed(failing_call) + ")";
    return message;
}

// Without `full` the "programs" key is left out altogether, and run_from_json() reads such a
// summary as a run with no programs. A key added or renamed here has to be changed there as well.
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
        // A case's outcome is kept as a string and passed on as it is, unlike those of runs and
        // programs, which go through to_string().
        for (const auto& c : p.cases) {
            json cj = {{"suite", c.suite},       {"name", c.name},
                       {"order", c.order},       {"outcome", c.outcome},
                       {"duration_ms", c.duration_ms}, {"failing_call", c.failing_call},
                       {"failures", json::array()}};
            for (const auto& f : c.failures) cj["failures"].push_back({{"file", f.file}, {"line", f.line}, {"text", f.text}});
            program["cases"].push_back(std::move(cj));
        }
        // Moved in last, since the cases have to be added while `program` still holds its content.
        j["programs"].push_back(std::move(program));
    }
    return j;
}

// at() throws when a key is missing and get() when its type is wrong, so a malformed record ends
// in an exception from the JSON library and not in a half-filled result. "programs" and "warnings"
// are the two keys that may be absent.
RunRecord run_from_json(const nlohmann::json& j) {
    RunRecord run;
    run.id = j.at("id").get<std::string>();
    run.station = j.at("station").get<std::string>();
    run.serial = j.at("serial").get<std::string>();
    run.operator_id = j.at("operator").get<std::string>();
    run.plan = j.at("plan").get<std::string>();
    run.started_at = j.at("started_at").get<std::string>();
    if (!j.at("finished_at").is_null()) run.finished_at = j.at("finished_at").get<std::string>();
    // Null leaves the outcome unset, the state the exports show as a run that has not finished.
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
        // A program must have an outcome, so a name that is not known counts as Error and is not
        // mistaken for a pass.
        p.outcome = outcome_from_string(pj.at("outcome").get<std::string>()).value_or(Outcome::Error);
        p.detail = pj.at("detail").get<std::string>();
        p.duration_ms = pj.at("duration_ms").get<long long>();
        p.listed_cases = pj.at("listed_cases").get<int>();
        p.console = pj.at("console").get<std::string>();
        p.result_json = pj.at("result_json").get<std::string>();
        p.trace = pj.at("trace").get<std::string>();
        // Each line gets its own line end, the last one too: "a" and "b" become "a\nb\n".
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

namespace {

std::string junit_run(const RunRecord& run) {
    std::string out;
    // Opens the suite and writes its properties but does not close it: the caller adds the cases
    // and then the end tag. The counts stand in the opening tag, so they must be known before any
    // case is written.
    auto testsuite = [&](const std::string& program, const std::string& path,
                         const std::string& sha256, std::size_t tests, int failures, int errors, int skipped,
                         long long duration_ms) {
        out += "  <testsuite name=\"" + xml_attribute(suite_name(run, program)) + "\" tests=\"" +
               std::to_string(tests) + "\" failures=\"" + std::to_string(failures) + "\" errors=\"" +
               std::to_string(errors) + "\" skipped=\"" + std::to_string(skipped) + "\" time=\"" +
               seconds(duration_ms) + "\" timestamp=\"" + xml_attribute(run.started_at) + "\" hostname=\"" +
               xml_attribute(run.station) + "\">\n";
        out += "    <properties>\n";
        // Repeated in each suite, so that a suite read apart from the others still tells which
        // unit, station and run it belongs to.
        const std::pair<const char*, std::string> properties[] = {
            {"serial", run.serial},       {"station", run.station},
            {"operator", run.operator_id}, {"run_id", run.id},
            {"plan", run.plan},           {"attempt", std::to_string(run.attempt)},
            {"outcome", run_outcome(run)}, {"program", path},
            {"sha256", sha256}};
        for (const auto& [name, value] : properties) {
            out += "      <property name=\"" + std::string(name) + "\" value=\"" + xml_attribute(value) + "\"/>\n";
        }
        out += "    </properties>\n";
    };
    auto error_case = [&](const std::string& classname, const std::string& name, long long duration_ms,
                          const std::string& message, const std::string& type) {
        out += "    <testcase classname=\"" + xml_attribute(classname) + "\" name=\"" + xml_attribute(name) +
               "\" time=\"" + seconds(duration_ms) + "\">\n      <error message=\"" + xml_attribute(message) +
               "\" type=\"" + xml_attribute(type) + "\"/>\n    </testcase>\n";
    };
    // A run that left no program (killed, not recorded, still running)
    // is one error naming the run, so that no run goes missing.
    if (run.programs.empty()) {
        // One test and one error, to agree with the single error_case() written next.
        testsuite("(no program)", "", "", 1, 0, 1, 0, 0);
        error_case(run.plan, "(run " + run.id + ")", 0, run_detail(run), run_outcome(run));
        out += "  </testsuite>\n";
        return out;
    }
    for (const auto& p : run.programs) {
        int failures = 0;
        int skipped = 0;
        int errors = 0;
        for (const auto& c : p.cases) {
            // Cases that passed add to the total alone. One that was running when the time ran out
            // counts as an error, not a failure, matching the <error> element it gets below.
            if (c.outcome == "FAILED") ++failures;
            if (c.outcome == "SKIPPED" || c.outcome == "NOT_RUN") ++skipped;
            if (c.outcome == "TIMEOUT") ++errors;
        }
        // A program that ended otherwise than PASS or FAIL is one error.
        const bool error = p.outcome != Outcome::Pass && p.outcome != Outcome::Fail;
        const std::string program = std::filesystem::path(p.path).filename().string();
        // An error of the program is added as a test of its own. Three cases of which one timed
        // out, in a program that ended as Timeout, give 4 tests and 2 errors. A program that ended
        // as Fail adds nothing, as its failed cases are counted already.
        testsuite(program, p.path, p.sha256, p.cases.size() + (error ? 1 : 0), failures,
                  errors + (error ? 1 : 0), skipped, p.duration_ms);
        for (const auto& c : p.cases) {
            out += "    <testcase classname=\"" + xml_attribute(c.suite) + "\" name=\"" + xml_attribute(c.name) +
                   "\" time=\"" + seconds(c.duration_ms) + "\"";
            if (c.outcome == "PASSED") {
                out += "/>\n";
                continue;
            }
            out += ">\n";
            if (c.outcome == "FAILED") {
                // The failing call came before the first failure.
                std::string call = c.failing_call;
                for (const auto& f : c.failures) {
                    std::string text = failure_text(f);
                    if (!call.empty()) text += "\nfailing call: " + call;
                    // The attribute carries the one-line summary and the element's body the text
                    // with its line ends, for viewers that show just one of the two.
                    out += "      <failure message=\"" + xml_attribute(failure_message(f, call)) +
                           "\" type=\"failure\">" + xml(text) + "</failure>\n";
                    // Cleared after the first failure, so later failures of the same case are not
                    // blamed on that call.
                    call.clear();
                }
            } else if (c.outcome == "TIMEOUT") {
                out += "      <error message=\"running when the timeout ran out\" type=\"TIMEOUT\"/>\n";
            } else {
                out += "      <skipped/>\n";
            }
            out += "    </testcase>\n";
        }
        // Has to be written under the same condition as the extra test and error counted above, or
        // the totals would not agree with the elements.
        if (error) error_case(program, "(program)", p.duration_ms, p.detail, to_string(p.outcome));
        out += "  </testsuite>\n";
    }
    return out;
}


// One line per test case that ran, one for each program's end (test
// "(program)": its outcome and detail), and for a run without any program
// one line of the run (test "(run)").
std::string csv_run(const RunRecord& run) {
    std::string out;
    auto line = [&](const std::string& program, const std::string& suite, const std::string& test,
                    const std::string& order, const std::string& outcome, long long duration_ms,
                    const std::string& failure) {
        // The order must be that of the 15 column names in ExportStream::begin(). The run's
        // outcome is an empty cell while the run has none; the outcome column of the "(run)" line
        // says RUNNING for it.
        const std::string cells[] = {run.id, run.station, run.serial, run.operator_id, run.plan,
                                     std::to_string(run.attempt), run.started_at,
                                     run.outcome ? to_string(*run.outcome) : "",
                                     program, suite, test, order, outcome, seconds(duration_ms), failure};
        bool first = true;
        for (const auto& cell : cells) {
            if (!first) out += ',';
            out += csv(cell);
            first = false;
        }
        out += "\r\n";
    };
    if (run.programs.empty()) line("", "", "(run)", "", run_outcome(run), 0, run_detail(run));
    for (const auto& p : run.programs) {
        for (const auto& c : p.cases) {
            std::string failure;
            // All failures of a case share one cell, separated by line feeds, which makes csv()
            // put the cell in quotes.
            for (const auto& f : c.failures) failure += (failure.empty() ? "" : "\n") + failure_text(f);
            line(p.path, c.suite, c.name, std::to_string(c.order), c.outcome, c.duration_ms, failure);
        }
        // Written for programs that passed as well, so counting test cases means leaving out the
        // "(program)" lines.
        line(p.path, "", "(program)", "", to_string(p.outcome), p.duration_ms, p.detail);
    }
    return out;
}

}  // namespace

// Built once, on the first call, and shared from then on. A new kind needs an entry here and a
// case in each switch of ExportStream; whole() looks its kind up in this table.
const std::vector<ExportFormat>& export_formats() {
    static const std::vector<ExportFormat> formats = {
        {ExportFormat::Kind::Junit, "junit", "runs.xml", "application/xml"},
        {ExportFormat::Kind::Json, "json", "runs.json", "application/json"},
        {ExportFormat::Kind::Csv, "csv", "runs.csv", "text/csv; charset=utf-8"}};
    return formats;
}

// The name must match exactly, including its case; anything else gives nullopt.
std::optional<ExportFormat> export_format(const std::string& name) {
    for (const auto& f : export_formats()) {
        if (name == f.name) return f;
    }
    return std::nullopt;
}

std::vector<std::string> export_format_names() {
    std::vector<std::string> names;
    for (const auto& f : export_formats()) names.emplace_back(f.name);
    return names;
}

std::string ExportStream::begin() const {
    switch (kind_) {
        case ExportFormat::Kind::Junit:
            return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"acceptance-station\">\n";
        case ExportFormat::Kind::Json:
            // The array is left open and without a line end, because run() and end() put one in
            // front of their own text when they need it.
            return "{\n  \"runs\": [";
        case ExportFormat::Kind::Csv:
            return "run_id,station,serial,operator,plan,attempt,started_at,run_outcome,program,suite,test,order,"
                   "outcome,duration_s,failure\r\n";
    }
    return {};
}

std::string ExportStream::run(const RunRecord& run) {
    // Remembered before the flag is cleared: the first run gets no comma. For JSON, end() reads
    // the same flag to tell whether any run was written.
    const bool first = empty_;
    empty_ = false;
    switch (kind_) {
        case ExportFormat::Kind::Junit:
            return junit_run(run);
        case ExportFormat::Kind::Json: {
            // As the whole document dumped at once would have it: each run
            // one level deeper. A JSON text's line ends are all its own (a
            // string's are escaped), so indenting every line is exact.
            std::string text = first ? "\n    " : ",\n    ";
            for (const char c : dump_json(run_to_json(run))) {
                text += c;
                // The dump indents a run's keys by two blanks; four more after each line end bring
                // them to six, in line with the opening brace at four.
                if (c == '\n') text += "    ";
            }
            return text;
        }
        case ExportFormat::Kind::Csv:
            return csv_run(run);
    }
    return {};
}

std::string ExportStream::end() const {
    switch (kind_) {
        case ExportFormat::Kind::Junit:
            return "</testsuites>\n";
        case ExportFormat::Kind::Json:
            // Without runs the bracket closes at once and the document reads "runs": []. After a
            // run it goes on a line of its own, below the last brace.
            return empty_ ? "]\n}\n" : "\n  ]\n}\n";
        case ExportFormat::Kind::Csv:
            return {};
    }
    return {};
}

namespace {

// The result of find_if is used without a test, which holds because each kind has its entry in
// export_formats(). The document is built up in memory; for a long list the stream can be written
// out piece by piece instead.
std::string whole(ExportFormat::Kind kind, const std::vector<RunRecord>& runs) {
    ExportStream stream(*std::find_if(export_formats().begin(), export_formats().end(),
                                      [&](const ExportFormat& f) { return f.kind == kind; }));
    std::string out = stream.begin();
    for (const auto& run : runs) out += stream.run(run);
    return out + stream.end();
}

}  // namespace

std::string export_json(const std::vector<RunRecord>& runs) { return whole(ExportFormat::Kind::Json, runs); }
std::string export_junit(const std::vector<RunRecord>& runs) { return whole(ExportFormat::Kind::Junit, runs); }
std::string export_csv(const std::vector<RunRecord>& runs) { return whole(ExportFormat::Kind::Csv, runs); }

}  // namespace station
