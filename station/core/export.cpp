/*
 * Turns run records into JUnit-style XML, JSON and CSV, and reads a run back from its JSON form.
 * ExportStream hands out a document in pieces: begin once, run for each record in order, then end;
 * the pieces joined make the document, and whole does just that for the one-call exports. JSON has
 * two paths that must agree: run_to_json builds a tree, while JsonWriter writes the same text
 * directly, both guided by the shared field tables. Text bound for XML or CSV goes through
 * each_export_char, which replaces what XML 1.0 forbids, whereas JSON keeps control characters as
 * escapes.
 */
#include "station/export.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <type_traits>
#include <variant>
#include <utility>

#include "station/record_fields.h"
#include "station/utf8.h"
#include "station/util.h"

namespace station {
namespace {

using nlohmann::json;

// An empty optional becomes null, so it stays distinct from a real 0. Both arms are spelled as
// json to give the conditional one type.
json optional_int(const std::optional<int>& value) { return value ? json(*value) : json(nullptr); }

// Milliseconds as seconds with three decimals: 1234 gives "1.234" and 5 gives "0.005". The widest
// long long needs a sign, 16 digits, the point and three decimals, which fits the buffer.
std::string seconds(long long ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ms) / 1000.0);
    return text;
}

// Whether XML 1.0 allows the character (its production Char).
bool xml_char(long code) {
    // The gaps are the surrogates 0xD800 to 0xDFFF, the codes 0xFFFE and 0xFFFF, and the controls
    // other than tab, LF and CR. A negative code fails every range, so a caller may pass one
    // without testing it first.
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// export_text's characters, each as `put` writes it: ASCII (the most of
// any record) straight, the rest through code_point_at.
template <typename Put>
void each_export_char(std::string_view raw, std::string& out, Put put) {
    // The index has no step of its own: each path through the body must advance it, and the
    // decoded path relies on a length of at least 1 to reach the end.
    for (std::size_t i = 0; i < raw.size();) {
        const auto c = static_cast<unsigned char>(raw[i]);
        if (c >= 0x20 && c < 0x80) {
            put(static_cast<char>(c));
            ++i;
            continue;
        }
        // Only control characters and bytes from 0x80 up get this far.
        const auto [code, length] = code_point_at(raw, i);
        if (code >= 0 && code < 0x80) {
            // Tab, LF and CR go through put, since each format writes them in its own way. Any
            // other control, such as 0x1B, becomes the replacement character.
            if (xml_char(code)) {
                put(static_cast<char>(c));
            } else {
                out += kReplacement;
            }
        } else if (xml_char(code)) {
            // The bytes of the whole character are copied past put, which therefore sees ASCII
            // only; the characters that XML and CSV must escape are all ASCII.
            out.append(raw, i, length);
        } else {
            out += kReplacement;
        }
        // A multi-byte character is stepped over as a whole, so that its later bytes are not
        // decoded again as characters of their own.
        i += length;
    }
}

void append_export_text(std::string& out, std::string_view raw) {
    // A first guess at the size, not a bound: a one-byte control that is replaced grows to three
    // bytes.
    out.reserve(out.size() + raw.size());
    each_export_char(raw, out, [&](char c) { out += c; });
}

}  // namespace

// Text made only of characters that XML 1.0 allows comes back unchanged; nothing is escaped here,
// so the result is not yet fit to be pasted into XML or CSV.
std::string export_text(const std::string& raw) {
    std::string out;
    append_export_text(out, raw);
    return out;
}

namespace {

// XML 1.0 text or attribute value; line ends and tabs as references, so
// that an attribute keeps them and a CR is not folded into a LF.
void append_xml(std::string& out, std::string_view raw, bool attribute = false) {
    out.reserve(out.size() + raw.size());
    each_export_char(raw, out, [&](char c) {
        // Each input character is looked at once, so the ampersand that starts a reference written
        // here is not escaped a second time.
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            case '\r': out += "&#13;"; break;
            // A parser turns a raw LF or tab inside an attribute into a space, but keeps both in
            // element text, where they can stay as they are and leave the text readable.
            case '\n': out += attribute ? "&#10;" : "\n"; break;
            case '\t': out += attribute ? "&#9;" : "\t"; break;
            default: out += c;
        }
    });
}

void append_xml_attribute(std::string& out, std::string_view raw) { append_xml(out, raw, true); }

// With a file, the place goes on a line of its own above the text, as in "a.cpp:12"; without one
// the line number is dropped too, as it would mean nothing alone.
std::string failure_text(const FailureRecord& f) {
    return f.file.empty() ? f.text : f.file + ":" + std::to_string(f.line) + "\n" + f.text;
}

// RFC 4180 quoting; a cell a spreadsheet would take for a formula gets a
// leading apostrophe, so that opening the export runs nothing.
void append_csv(std::string& out, std::string_view raw, std::string& scratch) {
    // The caller lends one buffer for all its cells, so its memory is reused. It is emptied first,
    // hence raw must not be a view into it.
    scratch.clear();
    append_export_text(scratch, raw);
    // The test looks at the cleaned text, whose first character is the one that is written. The
    // rule goes by that character alone, so "-5" becomes "'-5" just as "=A1" becomes "'=A1".
    if (!scratch.empty() && std::string_view("=+-@\t\r").find(scratch[0]) != std::string_view::npos) {
        scratch.insert(0, 1, '\'');
    }
    // Only a separator, a quote or a line end makes quoting necessary; other cells, empty ones
    // included, are written bare.
    if (scratch.find_first_of(",\"\r\n") == std::string::npos) {
        out += scratch;
        return;
    }
    out += '"';
    for (char c : scratch) {
        // A quote inside a quoted cell is doubled, so the text a"b is written as "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// Strips blanks at both ends; CR is among them, so lines split at LF lose the CR of a CRLF line
// end too.
std::string trimmed(const std::string& line) {
    const auto first = line.find_first_not_of(" \t\r");
    // Without this return, a line of blanks would reach substr with npos as its start, which
    // throws.
    if (first == std::string::npos) return {};
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The bound includes the size itself: after a final LF start equals the size, substr gives an
    // empty string, and the loop leaves through the break.
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        const std::string line = trimmed(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        // Blank lines are dropped, so equality_line can count on each entry holding some text.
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
    // Index 0 is the header that failure_message has already matched.
    std::size_t next = 1;
    // Both bounds on next matter, as the text may be cut short; a side that has no line stays
    // empty.
    for (int side = 0; side < 2 && next < lines.size(); ++side) {
        expression[side] = value[side] = lines[next++];
        // The expression stands in for its value until a "Which is: " line follows and replaces
        // it.
        if (next < lines.size() && lines[next].rfind(kWhich, 0) == 0) value[side] = lines[next++].substr(kWhich.size());
    }
    std::string line = expression[0] + " == " + expression[1] + " (" + value[0] + " vs " + value[1] + ")";
    for (; next < lines.size(); ++next) line += " " + lines[next];
    return line;
}

// A run without an outcome is reported as RUNNING, a word of the exports only: the record itself
// holds no such outcome.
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

// Folds a failure into one line for a message attribute: place, text, then the failing call, as in
// "a.cpp:12: a == b (1 vs 2) (failing call: f())". Each part is left out when its source is empty.
std::string failure_message(const FailureRecord& failure, const std::string& failing_call) {
    const auto lines = text_lines(failure.text);
    std::string message;
    // text_lines has trimmed the header, so indentation or a CR does not spoil the comparison.
    if (!lines.empty() && lines[0] == "Expected equality of these values:") {
        message = equality_line(lines);
    } else {
        // Any other text keeps its words, with its non-blank lines joined by single spaces.
        for (const auto& line : lines) message += (message.empty() ? "" : " ") + line;
    }
    if (!failure.file.empty()) {
        message = failure.file + ":" + std::to_string(failure.line) + (message.empty() ? "" : ": " + message);
    }
    if (!failing_call.empty()) message += " (failing call: " + trimmed(failing_call) + ")";
    return message;
}

namespace {

// One record's fields as JSON, by its table of fields.
template <typename R, std::size_t N>
json fields_to_json(const R& record, const std::array<Field<R>, N>& fields) {
    // Starting from an object rather than a null value makes even an empty table give an object.
    json j = json::object();
    for (const auto& field : fields) {
        // Each table entry holds one of several pointer-to-member types; visit calls the lambda
        // with the actual one, and the if constexpr chain picks the conversion at compile time. A
        // new member type needs a look here, in fields_from_json and in JsonWriter's value.
        std::visit(
            [&](auto member) {
                const auto& value = record.*member;
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    // Only fields marked EmptyIsNull lose their empty string to null; others write
                    // "" and so read back without a special case.
                    if (field.text == TextKind::EmptyIsNull && value.empty()) {
                        j[field.key] = nullptr;
                    } else if (field.text == TextKind::Lines) {
                        j[field.key] = lines_of(value);
                    } else {
                        j[field.key] = value;
                    }
                } else if constexpr (std::is_same_v<T, std::optional<int>>) {
                    j[field.key] = optional_int(value);
                } else if constexpr (std::is_same_v<T, Outcome>) {
                    j[field.key] = to_string(value);
                } else if constexpr (std::is_same_v<T, std::optional<Outcome>>) {
                    j[field.key] = value ? json(to_string(*value)) : json(nullptr);
                } else {
                    // Numbers and bools land here and are converted by nlohmann.
                    j[field.key] = value;
                }
            },
            field.member);
    }
    return j;
}

// The fields back; every key but a list of lines (missing from older
// exports) must be there.
template <typename R, std::size_t N>
void fields_from_json(const json& j, const std::array<Field<R>, N>& fields, R& record) {
    for (const auto& field : fields) {
        std::visit(
            [&](auto member) {
                auto& value = record.*member;
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    if (field.text == TextKind::Lines) {
                        // The record may already hold a default or an earlier value, and the loop
                        // below only appends.
                        value.clear();
                        const json lines = j.value(std::string(field.key), json::array());
                        // Each line gets its LF back, so a text that is not empty ends with LF
                        // after reading, whether or not the original did.
                        for (const auto& line : lines) value += line.get<std::string>() + "\n";
                        return;
                    }
                    const json& v = j.at(field.key);
                    // Null is accepted only for an EmptyIsNull field, mirroring the writer; for
                    // any other string get throws a type error, and at throws when the key is
                    // absent.
                    value = field.text == TextKind::EmptyIsNull && v.is_null() ? std::string() : v.get<std::string>();
                } else if constexpr (std::is_same_v<T, std::optional<int>>) {
                    const json& v = j.at(field.key);
                    value = v.is_null() ? std::nullopt : std::optional<int>(v.get<int>());
                } else if constexpr (std::is_same_v<T, Outcome>) {
                    const json& v = j.at(field.key);
                    // A name that outcome_from_string does not know becomes Error, so a record
                    // with a foreign outcome still loads and does not count as a pass.
                    value = outcome_from_string(v.get<std::string>()).value_or(Outcome::Error);
                } else if constexpr (std::is_same_v<T, std::optional<Outcome>>) {
                    const json& v = j.at(field.key);
                    value = v.is_null() ? std::nullopt : outcome_from_string(v.get<std::string>());
                } else if constexpr (std::is_same_v<T, bool>) {
                    value = j.value(std::string(field.key), false);  // a mark older records lack
                } else {
                    const json& v = j.at(field.key);
                    value = v.get<T>();
                }
            },
            field.member);
    }
}

}  // namespace

// The short form stops after the run's own fields and has no "programs" key at all, rather than an
// empty list. The full form nests programs, cases and failures, the same levels that JsonWriter
// writes; a change to either must be made to both.
nlohmann::json run_to_json(const RunRecord& run, bool full) {
    json j = fields_to_json(run, kRunFields);
    if (!full) return j;
    j["programs"] = json::array();
    for (const auto& p : run.programs) {
        json program = fields_to_json(p, kProgramFields);
        program["cases"] = json::array();
        for (const auto& c : p.cases) {
            json cj = fields_to_json(c, kCaseFields);
            cj["failures"] = json::array();
            for (const auto& f : c.failures) cj["failures"].push_back(fields_to_json(f, kFailureFields));
            // Moved only after its failures are complete, since the local is not usable for its
            // old content afterwards.
            program["cases"].push_back(std::move(cj));
        }
        j["programs"].push_back(std::move(program));
    }
    return j;
}

// The inverse of run_to_json. It throws nlohmann's exceptions on a missing required key or a wrong
// type, so a caller gets either a complete record or none.
RunRecord run_from_json(const nlohmann::json& j) {
    RunRecord run;
    fields_from_json(j, kRunFields, run);
    // The short form has no "programs", and reads back as a run without any. Inside a program,
    // however, "cases" is required, as is "failures" inside a case.
    for (const auto& pj : j.value("programs", json::array())) {
        ProgramRecord p;
        fields_from_json(pj, kProgramFields, p);
        for (const auto& cj : pj.at("cases")) {
            CaseRecord c;
            fields_from_json(cj, kCaseFields, c);
            for (const auto& fj : cj.at("failures")) {
                FailureRecord f;
                fields_from_json(fj, kFailureFields, f);
                c.failures.push_back(std::move(f));
            }
            p.cases.push_back(std::move(c));
        }
        run.programs.push_back(std::move(p));
    }
    return run;
}

// Two spaces an indent, non-ASCII characters kept as UTF-8. The replace handler puts U+FFFD for
// malformed bytes, where nlohmann's default would throw and lose the whole document.
std::string dump_json(const nlohmann::json& j) { return j.dump(2, ' ', false, json::error_handler_t::replace); }

namespace {

// Each piece appended to `out` in place: an export of a year's records
// makes no string per attribute.
class JunitWriter {
public:
    // Holds references only: the output string and the run must outlive the writer.
    JunitWriter(std::string& out, const RunRecord& run) : out_(out), run_(run) {}

    void run() {
        // A run that left no program (killed, not recorded, still running)
        // is one error naming the run, so that no run goes missing.
        if (run_.programs.empty()) {
            testsuite("(no program)", "", "", 1, 0, 1, 0, 0);
            // The single error case matches the counts passed just above: one test, no failure,
            // one error.
            error_case(run_.plan, "(run " + run_.id + ")", 0, run_detail(run_), run_outcome(run_));
            out_ += "  </testsuite>\n";
            return;
        }
        for (const auto& p : run_.programs) program(p);
    }

private:
    // The one place where attributes are written, so every value is escaped. The name is written
    // as it is and must be a valid XML name.
    void attribute(std::string_view name, std::string_view value) {
        out_ += ' ';
        out_ += name;
        out_ += "=\"";
        append_xml_attribute(out_, value);
        out_ += '"';
    }
    void count(std::string_view name, long long value) { attribute(name, std::to_string(value)); }
    void time(long long duration_ms) { attribute("time", seconds(duration_ms)); }

    // Opens the suite and writes its properties, but leaves the element open: the caller adds the
    // cases and the closing tag. The counts are attributes of the opening tag, so they must be
    // known before any case is written.
    void testsuite(const std::string& program, const std::string& path, const std::string& sha256,
                   std::size_t tests, int failures, int errors, int skipped, long long duration_ms) {
        out_ += "  <testsuite";
        attribute("name", suite_name(run_, program));
        count("tests", static_cast<long long>(tests));
        count("failures", failures);
        count("errors", errors);
        count("skipped", skipped);
        time(duration_ms);
        attribute("timestamp", run_.started_at);
        attribute("hostname", run_.station);
        out_ += ">\n    <properties>\n";
        const std::string attempt = std::to_string(run_.attempt);
        const std::string outcome = run_outcome(run_);
        // The table points at the record, the arguments and the two locals above; those locals
        // exist so that the computed values have an address for as long as the loop runs.
        const std::pair<const char*, const std::string*> properties[] = {
            {"serial", &run_.serial}, {"station", &run_.station}, {"operator", &run_.operator_id},
            {"run_id", &run_.id},     {"plan", &run_.plan},       {"attempt", &attempt},
            {"outcome", &outcome},    {"program", &path},         {"sha256", &sha256}};
        for (const auto& [name, value] : properties) {
            out_ += "      <property";
            attribute("name", name);
            attribute("value", *value);
            out_ += "/>\n";
        }
        out_ += "    </properties>\n";
    }

    // Stops before the end of the opening tag, so that the caller can either close the element at
    // once or go on with content.
    void testcase(std::string_view classname, std::string_view name, long long duration_ms) {
        out_ += "    <testcase";
        attribute("classname", classname);
        attribute("name", name);
        time(duration_ms);
    }

    void error_case(std::string_view classname, std::string_view name, long long duration_ms,
                    std::string_view message, std::string_view type) {
        testcase(classname, name, duration_ms);
        out_ += ">\n      <error";
        attribute("message", message);
        attribute("type", type);
        out_ += "/>\n    </testcase>\n";
    }

    void program(const ProgramRecord& p) {
        int failures = 0;
        int skipped = 0;
        int errors = 0;
        // A first pass that only counts; the cases themselves are written by a second one, after
        // the suite's opening tag.
        for (const auto& c : p.cases) {
            switch (kind_of(c)) {
                case CaseKind::Failed: ++failures; break;
                case CaseKind::Skipped: ++skipped; break;
                case CaseKind::Error: ++errors; break;
                case CaseKind::Passed: break;
            }
        }
        // A program that ended otherwise than PASS or FAIL is one error.
        const bool error = p.outcome != Outcome::Pass && p.outcome != Outcome::Fail;
        const std::string program = std::filesystem::path(p.path).filename().string();
        // The extra error is counted as a test too. Three cases, one FAILED, one TIMEOUT and one
        // PASSED, in a program that ended with Error give 4 tests, 1 failure and 2 errors.
        testsuite(program, p.path, p.sha256, p.cases.size() + (error ? 1 : 0), failures, errors + (error ? 1 : 0),
                  skipped, p.duration_ms);
        for (const auto& c : p.cases) test_case(c);
        // Must follow the same condition as the counts above, or the totals would no longer match
        // the cases written.
        if (error) error_case(program, "(program)", p.duration_ms, p.detail, to_string(p.outcome));
        out_ += "  </testsuite>\n";
    }

    // Each kind as the suite counts it: a reader finds one <failure> per
    // failed case and one <error> per case that never ended.
    enum class CaseKind { Passed, Failed, Error, Skipped };
    // Both the counting in program and the element chosen in test_case rest on this, which keeps
    // them in step. Any outcome not named here, an empty one included, counts as skipped.
    static CaseKind kind_of(const CaseRecord& c) {
        if (c.outcome == "PASSED") return CaseKind::Passed;
        if (c.outcome == "FAILED") return CaseKind::Failed;
        if (c.outcome == "TIMEOUT" || c.outcome == "ABORTED" || c.outcome == "ERROR") return CaseKind::Error;
        return CaseKind::Skipped;
    }

    // A case's failures as one element's message (the first, on one line)
    // and text (all of them); the failing call came before the first.
    static std::pair<std::string, std::string> failures_of(const CaseRecord& c) {
        std::string message;
        std::string text;
        for (const auto& f : c.failures) {
            const bool first = text.empty();
            // A blank line parts one failure from the next in the element's text.
            if (!first) text += "\n\n";
            text += failure_text(f);
            if (first) {
                message = failure_message(f, c.failing_call);
                if (!c.failing_call.empty()) text += "\nfailing call: " + c.failing_call;
            }
        }
        return {message, text};
    }

    // Writes one case whole: a passed one as an empty element, any other with its properties
    // first, then a single skipped, failure or error element.
    void test_case(const CaseRecord& c) {
        testcase(c.suite, c.name, c.duration_ms);
        const CaseKind kind = kind_of(c);
        if (kind == CaseKind::Passed) {
            out_ += "/>\n";
            return;
        }
        out_ += ">\n";
        // The operator's words of a failed case, as CI systems read a case's properties.
        if (!c.symptom_code.empty()) {
            out_ += "      <properties>\n";
            const std::pair<const char*, const std::string*> properties[] = {
                {"symptom_code", &c.symptom_code}, {"symptom_text", &c.symptom_text}, {"symptom_next", &c.symptom_next}};
            for (const auto& [name, value] : properties) {
                if (value->empty()) continue;
                out_ += "        <property";
                attribute("name", name);
                attribute("value", *value);
                out_ += "/>\n";
            }
            out_ += "      </properties>\n";
        }
        if (kind == CaseKind::Skipped) {
            out_ += "      <skipped/>\n";
        } else {
            // Both strings are copies, so the message can be reworded below without touching the
            // record.
            auto [message, text] = failures_of(c);
            const char* element = kind == CaseKind::Failed ? "failure" : "error";
            if (kind == CaseKind::Failed) {
                // A failure whose text never reached the record is still one.
                if (c.failures.empty()) message = "failed; no failure text was recorded";
            } else {
                const std::string when = c.outcome == "TIMEOUT"   ? "running when the timeout ran out"
                                         : c.outcome == "ABORTED" ? "running when the program was stopped"
                                                                  : "running when the program ended";
                // A case may have recorded failures before it was cut off. The message then says
                // both, as in "running when the timeout ran out; it had failed: a.cpp:12: ...".
                message = message.empty() ? when : when + "; it had failed: " + message;
            }
            out_ += "      <";
            out_ += element;
            attribute("message", message);
            // For an error the type is the case's own outcome, so a reader can tell TIMEOUT from
            // ABORTED or ERROR.
            attribute("type", kind == CaseKind::Failed ? "failure" : c.outcome);
            if (text.empty()) {
                out_ += "/>\n";
            } else {
                out_ += '>';
                // Written as element text, not as an attribute, so the line breaks of the failures
                // stay real line breaks.
                append_xml(out_, text);
                out_ += "</";
                out_ += element;
                out_ += ">\n";
            }
        }
        out_ += "    </testcase>\n";
    }

    std::string& out_;
    const RunRecord& run_;
};

// A run as dump_json would write it within the whole document (two spaces
// an indent, keys in the sorted order of nlohmann's objects), written
// straight into `out` with no tree built: the export's JSON is most of its
// cost. The whole-document text is what it must equal (see the unit test).
class JsonWriter {
public:
    // The depth is that of the value's own opening bracket. With 2, the fields stand at six spaces
    // and the closing brace at four; the caller has already written the indent before the opening
    // one.
    JsonWriter(std::string& out, int depth) : out_(out), depth_(depth) {}

    void run(const RunRecord& r) {
        record(r, kRunFields, "programs", [&] { list(r.programs, [&](const ProgramRecord& p) { program(p); }); });
    }

private:
    void program(const ProgramRecord& p) {
        record(p, kProgramFields, "cases", [&] { list(p.cases, [&](const CaseRecord& c) { test_case(c); }); });
    }

    void test_case(const CaseRecord& c) {
        record(c, kCaseFields, "failures", [&] {
            list(c.failures, [&](const FailureRecord& f) { record(f, kFailureFields, nullptr, [] {}); });
        });
    }

    // A record's fields and its list of records (under `nested`, unless
    // null) in the sorted order of the keys.
    template <typename R, std::size_t N, typename Nested>
    void record(const R& r, const std::array<Field<R>, N>& fields, const char* nested, Nested write_nested) {
        // Sorted once for each instantiation and kept. The order is built from the first call's
        // table and key, so one call site must pass the same ones each time; its own lambda type
        // keeps it apart from the other call sites.
        static const std::vector<std::size_t> order = [&] {
            std::vector<std::size_t> o;
            for (std::size_t i = 0; i <= N; ++i) {
                // Index N stands for the nested list and joins the order only when there is one,
                // so key_of never sees a null name.
                if (i < N || nested) o.push_back(i);
            }
            const auto key_of = [&](std::size_t i) { return std::string_view(i < N ? fields[i].key : nested); };
            // Comparing the keys as string views gives the byte order that nlohmann's default
            // object, a std::map keyed by std::string, iterates in.
            std::sort(o.begin(), o.end(), [&](std::size_t a, std::size_t b) { return key_of(a) < key_of(b); });
            return o;
        }();
        open('{');
        for (const std::size_t i : order) {
            if (i == N) {
                key(nested);
                write_nested();
            } else {
                key(fields[i].key);
                value(r, fields[i]);
            }
        }
        close('}');
    }

    template <typename R>
    void value(const R& r, const Field<R>& field) {
        std::visit(
            [&](auto member) {
                const auto& v = r.*member;
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    if (field.text == TextKind::EmptyIsNull && v.empty()) {
                        null();
                    } else if (field.text == TextKind::Lines) {
                        list(lines_of(v), [&](const std::string& line) { string(line); });
                    } else {
                        string(v);
                    }
                } else if constexpr (std::is_same_v<T, std::optional<int>>) {
                    optional(v);
                } else if constexpr (std::is_same_v<T, bool>) {
                    out_ += v ? "true" : "false";
                } else if constexpr (std::is_same_v<T, Outcome>) {
                    string(to_string(v));
                } else if constexpr (std::is_same_v<T, std::optional<Outcome>>) {
                    if (v) {
                        string(to_string(*v));
                    } else {
                        null();
                    }
                } else {
                    number(v);
                }
            },
            field.member);
    }

    void newline() {
        // Breaks and indents before an item or a closing bracket, so no line is left with a
        // trailing break for the caller to undo.
        out_ += '\n';
        out_.append(2 * static_cast<std::size_t>(depth_), ' ');
    }
    void open(char bracket) {
        out_ += bracket;
        ++depth_;
        first_ = true;
    }
    void close(char bracket) {
        // The depth drops first, so that the bracket lines up with the line that opened it.
        --depth_;
        newline();
        out_ += bracket;
    }
    // Puts the comma before each item but the first, so nobody needs to know which item is the
    // last.
    void item() {
        if (!first_) out_ += ',';
        first_ = false;
        newline();
    }
    // The name is written without escaping, so a table's key must hold no quote, backslash or
    // control character.
    void key(const char* name) {
        item();
        out_ += '"';
        out_ += name;
        out_ += "\": ";
    }
    template <typename Items, typename Each>
    void list(const Items& items, Each each) {
        // nlohmann writes an empty array as "[]" on one line even when it indents; going through
        // open and close would put a line break inside.
        if (items.empty()) {
            out_ += "[]";
            return;
        }
        open('[');
        for (const auto& i : items) {
            item();
            each(i);
        }
        close(']');
        // The list was itself an item of the record around it, so the next key there needs a
        // comma, whatever the elements left in the flag.
        first_ = false;
    }
    void null() { out_ += "null"; }
    void number(long long value) { out_ += std::to_string(value); }
    void optional(const std::optional<int>& value) {
        if (value) {
            number(*value);
        } else {
            null();
        }
    }
    // As nlohmann escapes with ensure_ascii off; text that is not UTF-8 is
    // left to nlohmann itself, whose replacement it must match.
    void string(std::string_view text) {
        if (!valid_utf8(text)) {
            out_ += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
            return;
        }
        // Room for the text and its two quotes; escapes may still make it grow.
        out_.reserve(out_.size() + text.size() + 2);
        out_ += '"';
        for (const char c : text) {
            switch (c) {
                case '"': out_ += "\\\""; break;
                case '\\': out_ += "\\\\"; break;
                case '\b': out_ += "\\b"; break;
                case '\f': out_ += "\\f"; break;
                case '\n': out_ += "\\n"; break;
                case '\r': out_ += "\\r"; break;
                case '\t': out_ += "\\t"; break;
                default:
                    // The remaining controls get the six-character form: 0x1B becomes a backslash
                    // followed by u001b. The unsigned cast keeps bytes from 0x80 up out of this
                    // branch where char is signed.
                    if (static_cast<unsigned char>(c) < 0x20) {
                        char escaped[8];
                        std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                        out_ += escaped;
                    } else {
                        out_ += c;
                    }
            }
        }
        out_ += '"';
    }
    std::string& out_;
    int depth_;
    bool first_ = true;
};

// One line per test case that ran, one for each program's end (test
// "(program)": its outcome and detail), and for a run without any program
// one line of the run (test "(run)").
void append_csv_run(std::string& out, const RunRecord& run) {
    const std::string attempt = std::to_string(run.attempt);
    // Empty for an unfinished run, unlike the outcome cell of its "(run)" line, which says
    // RUNNING.
    const std::string run_outcome_cell = run.outcome ? to_string(*run.outcome) : "";
    std::string scratch;
    auto line = [&](std::string_view program, std::string_view suite, std::string_view test, std::string_view order,
                    std::string_view outcome, long long duration_ms, std::string_view failure,
                    std::string_view symptom) {
        const std::string duration = seconds(duration_ms);
        // The order must match the header that ExportStream::begin writes, column by column; a new
        // column has to be added in both places. The views refer to strings that live at least
        // until the line is written.
        const std::string_view cells[] = {run.id,  run.station, run.serial, run.operator_id, run.plan,
                                          attempt, run.started_at, run_outcome_cell, program, suite,
                                          test,    order,       outcome,    duration,        failure, symptom};
        bool first = true;
        for (const auto cell : cells) {
            if (!first) out += ',';
            append_csv(out, cell, scratch);
            first = false;
        }
        out += "\r\n";
    };
    if (run.programs.empty()) line("", "", "(run)", "", run_outcome(run), 0, run_detail(run), "");
    for (const auto& p : run.programs) {
        for (const auto& c : p.cases) {
            std::string failure;
            // Several failures share one cell, joined by LF, which makes append_csv quote it.
            for (const auto& f : c.failures) failure += (failure.empty() ? "" : "\n") + failure_text(f);
            // "CODE: sentence", the operator's words of a failed case.
            const std::string symptom = c.symptom_code.empty() ? "" : c.symptom_code + ": " + c.symptom_text;
            line(p.path, c.suite, c.name, std::to_string(c.order), c.outcome, c.duration_ms, failure, symptom);
        }
        // Comes after the program's cases and is written whatever the outcome, so a program
        // without cases still leaves a line.
        line(p.path, "", "(program)", "", to_string(p.outcome), p.duration_ms, p.detail, "");
    }
}
}  // namespace

// The one list of formats, built on first use; lookup, names and whole all read it. The reference
// stays valid for the rest of the program.
const std::vector<ExportFormat>& export_formats() {
    static const std::vector<ExportFormat> formats = {
        {ExportFormat::Kind::Junit, "junit", "runs.xml", "application/xml"},
        {ExportFormat::Kind::Json, "json", "runs.json", "application/json"},
        {ExportFormat::Kind::Csv, "csv", "runs.csv", "text/csv; charset=utf-8"}};
    return formats;
}

// The name must match exactly, case included; an unknown one gives an empty result, not a default
// format.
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

// Must come before the first run. For JSON the text stops right after the bracket, since what
// follows depends on whether there is a run.
std::string ExportStream::begin() const {
    switch (kind_) {
        case ExportFormat::Kind::Junit:
            return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"acceptance-station\">\n";
        case ExportFormat::Kind::Json:
            return "{\n  \"runs\": [";
        case ExportFormat::Kind::Csv:
            return "run_id,station,serial,operator,plan,attempt,started_at,run_outcome,program,suite,test,order,"
                   "outcome,duration_s,failure,symptom\r\n";
    }
    return {};
}

// Returns only this run's piece, so a caller can send it on and let it go; memory then follows the
// largest run, not the whole export.
std::string ExportStream::run(const RunRecord& run) {
    // The flag is read before it is cleared: the first run opens the list without a comma, and end
    // later uses it to see whether there was any run.
    const bool first = empty_;
    empty_ = false;
    std::string out;
    switch (kind_) {
        case ExportFormat::Kind::Junit:
            JunitWriter(out, run).run();
            break;
        case ExportFormat::Kind::Json:
            // As the whole document dumped at once would have it: each run
            // one element of "runs", two levels deep.
            out = first ? "\n    " : ",\n    ";
            JsonWriter(out, 2).run(run);
            break;
        case ExportFormat::Kind::Csv:
            append_csv_run(out, run);
            break;
    }
    return out;
}

// With no run the JSON closes on the same line, giving "runs": [] as dump_json would; otherwise
// the bracket gets a line of its own. CSV needs no ending.
std::string ExportStream::end() const {
    switch (kind_) {
        case ExportFormat::Kind::Junit:
            return "</testsuites>\n";
        case ExportFormat::Kind::Json:
            return empty_ ? "]\n}\n" : "\n  ]\n}\n";
        case ExportFormat::Kind::Csv:
            return {};
    }
    return {};
}

namespace {

std::string whole(ExportFormat::Kind kind, const std::vector<RunRecord>& runs) {
    // The result of the search is dereferenced unchecked, so each kind passed in must have its
    // entry in export_formats.
    ExportStream stream(*std::find_if(export_formats().begin(), export_formats().end(),
                                      [&](const ExportFormat& f) { return f.kind == kind; }));
    std::string out = stream.begin();
    for (const auto& run : runs) out += stream.run(run);
    return out + stream.end();
}

}  // namespace

// These three hold the whole export in memory; ExportStream gives the same text piece by piece.
std::string export_json(const std::vector<RunRecord>& runs) { return whole(ExportFormat::Kind::Json, runs); }
std::string export_junit(const std::vector<RunRecord>& runs) { return whole(ExportFormat::Kind::Junit, runs); }
std::string export_csv(const std::vector<RunRecord>& runs) { return whole(ExportFormat::Kind::Csv, runs); }

}  // namespace station
