#include "station/gtest_report.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <sstream>

namespace station {
namespace {

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// googletest's durations: "0.012s". Anything else (negative, not a
// number, beyond a year) is no duration: 0, never a cast out of range.
long long millis(const std::string& time) {
    double seconds = 0;
    try {
        seconds = std::stod(time);
    } catch (const std::exception&) {
        return 0;
    }
    if (!(seconds >= 0 && seconds < 366.0 * 86400)) return 0;
    return std::llround(seconds * 1000.0);
}

// "path/file.cpp:78\ntext" as googletest writes a failure.
FailureRecord failure_of(const std::string& message) {
    FailureRecord f;
    const auto newline = message.find('\n');
    const std::string first = message.substr(0, newline);
    const auto colon = first.rfind(':');
    // At most 9 digits: a line number that fits an int.
    if (colon != std::string::npos && colon + 1 < first.size() && first.size() - colon - 1 <= 9 &&
        first.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
        f.file = first.substr(0, colon);
        f.line = std::stoi(first.substr(colon + 1));
        f.text = newline == std::string::npos ? "" : message.substr(newline + 1);
    } else {
        f.text = message;
    }
    return f;
}

const std::string kRun = "[ RUN      ] ";
const std::string kOk = "[       OK ] ";
const std::string kFailed = "[  FAILED  ] ";
const std::string kSkipped = "[  SKIPPED ] ";
const std::string kLibraryMessage = "tavrix_sim: ";

// A program that warns without end must not fill the record.
constexpr int kMaxWarningLines = 100;
// Nor one that fails without end: the failures kept of one case from the
// console, the bytes of each, and of all (as much as its console keeps).
constexpr std::size_t kMaxConsoleFailures = 100;
constexpr std::size_t kMaxConsoleFailureText = std::size_t{64} * 1024;
constexpr std::size_t kMaxConsoleFailureBytes = std::size_t{8} << 20;

CaseRecord case_named(const std::string& full_name, const std::string& outcome) {
    CaseRecord c;
    const auto dot = full_name.find('.');
    c.suite = full_name.substr(0, dot);
    c.name = dot == std::string::npos ? "" : full_name.substr(dot + 1);
    c.outcome = outcome;
    return c;
}

// "(12 ms)" at the end of a case's end line.
long long duration_of(const std::string& line) {
    const auto open = line.rfind(" (");
    try {
        return std::max(0LL, std::stoll(line.substr(open + 2)));
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

std::vector<std::string> parse_test_list(const std::string& output) {
    std::vector<std::string> names;
    std::string suite;
    for (const auto& line : split_lines(output)) {
        if (line.empty()) continue;
        if (line[0] != ' ') {
            // "Suite." or "Suite.  # TypeParam = int"
            const auto dot = line.find('.');
            if (dot == std::string::npos || line.find(' ') < dot) {
                suite.clear();  // not part of the list (a message of the program)
                continue;
            }
            suite = line.substr(0, dot);
        } else if (!suite.empty() && line.rfind("  ", 0) == 0) {
            std::string name = line.substr(2);
            const auto space = name.find(' ');  // "Name  # GetParam() = 1"
            if (space != std::string::npos) name.resize(space);
            if (!name.empty()) {
                name.insert(0, suite + '.');
                names.push_back(std::move(name));
            }
        }
    }
    return names;
}

GtestResult parse_gtest_json(const std::string& text) {
    GtestResult result;
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        result.error = "the JSON result is not JSON";
        return result;
    }
    try {
        if (!json.is_object() || !json.contains("testsuites") || !json.at("testsuites").is_array()) {
            result.error = "the JSON result holds no testsuites";
            return result;
        }
        const auto& failures = json.value("failures", nlohmann::json(0));
        if (failures.is_number_integer() && failures.get<long long>() > 0) {
            result.failures = static_cast<int>(std::min<long long>(failures.get<long long>(), 1 << 30));
        }
        for (const auto& suite : json.at("testsuites")) {
            for (const auto& test : suite.at("testsuite")) {
                CaseRecord c;
                c.suite = suite.at("name").get<std::string>();
                c.name = test.at("name").get<std::string>();
                const std::string status = test.value("status", "RUN");
                const std::string outcome = test.value("result", "COMPLETED");
                for (const auto& failure : test.value("failures", nlohmann::json::array())) {
                    c.failures.push_back(failure_of(failure.value("failure", "")));
                }
                // Only what googletest means by a pass is one; a result it
                // may add later is not.
                if (status != "RUN" || (outcome != "COMPLETED" && outcome != "SKIPPED")) {
                    c.outcome = "NOT_RUN";
                } else if (!c.failures.empty()) {
                    c.outcome = "FAILED";
                } else if (outcome == "SKIPPED") {
                    c.outcome = "SKIPPED";
                } else {
                    c.outcome = "PASSED";
                }
                c.duration_ms = millis(test.value("time", "0s"));
                c.order = static_cast<int>(result.cases.size());
                result.cases.push_back(std::move(c));
            }
        }
    } catch (const nlohmann::json::exception& e) {
        result.cases.clear();
        result.error = "the JSON result is not shaped as googletest writes it";
    }
    return result;
}

std::optional<FinishedCase> finished_case(const std::string& line) {
    const std::string* marks[] = {&kOk, &kFailed, &kSkipped};
    for (const std::string* mark : marks) {
        if (line.rfind(*mark, 0) != 0) continue;
        // Only the line that ends a case carries its time; the summary's don't.
        const auto open = line.rfind(" (");
        if (open == std::string::npos || line.size() < 4 || line.compare(line.size() - 4, 4, " ms)") != 0) {
            return std::nullopt;
        }
        std::string name = line.substr(mark->size(), open - mark->size());
        // "Inst/P.Each/1, where GetParam() = 2": a failed case's parameter.
        const auto where = name.find(", where ");
        if (where != std::string::npos) name.resize(where);
        return FinishedCase{name, mark != &kFailed};
    }
    return std::nullopt;
}

namespace {

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// googletest's head of a failure on the console: "path/file.cpp:78: Failure"
// or "unknown file: Failure"; its text follows on the next lines.
const std::string kFailureHead = ": Failure";
// A skip's head ("file:78: Skipped"): no failure, but it ends one's text.
const std::string kSkipHead = ": Skipped";

// googletest ends each failure's text with a line end of its own.
FailureRecord shown_failure(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return failure_of(text);
}

}  // namespace

void ConsoleReport::end_failure() {
    if (!in_failure_) return;
    in_failure_ = false;
    if (failures_.size() < kMaxConsoleFailures && failure_bytes_ + failure_.size() <= kMaxConsoleFailureBytes) {
        failure_bytes_ += failure_.size();
        failures_.push_back(shown_failure(std::move(failure_)));
    }
    failure_.clear();
}

std::vector<FailureRecord> ConsoleReport::running_failures() const {
    std::vector<FailureRecord> failures = failures_;
    // A program that hangs right after a failure shows its text whole.
    if (in_failure_ && failures.size() < kMaxConsoleFailures &&
        failure_bytes_ + failure_.size() <= kMaxConsoleFailureBytes) {
        failures.push_back(shown_failure(failure_));
    }
    return failures;
}

void ConsoleReport::add(const std::string& line) {
    if (is_library_message(line)) {
        end_failure();
        if (warning_lines_ < kMaxWarningLines) warnings_ += line + "\n";
        if (++warning_lines_ == kMaxWarningLines + 1) warnings_ += "[acceptance-station: further warnings not kept]\n";
        return;
    }
    if (line.rfind(kRun, 0) == 0) {
        end_failure();
        running_ = line.substr(kRun.size());
        failures_.clear();
        return;
    }
    const auto finished = finished_case(line);
    if (finished || is_trace_line(line)) end_failure();
    if (running_.empty()) return;
    if (!finished) {
        if (ends_with(line, kFailureHead)) {
            end_failure();
            // As the JSON result writes it: the place, then the text.
            failure_ = line.substr(0, line.size() - kFailureHead.size()) + "\n";
            in_failure_ = true;
        } else if (ends_with(line, kSkipHead)) {
            end_failure();
        } else if (in_failure_ && failure_.size() < kMaxConsoleFailureText) {
            failure_ += line + "\n";
        }
        return;
    }
    if (finished->name != running_) return;
    const std::string outcome = line.rfind(kOk, 0) == 0 ? "PASSED" : line.rfind(kFailed, 0) == 0 ? "FAILED" : "SKIPPED";
    ended_.push_back({running_, outcome, duration_of(line), std::move(failures_)});
    failures_.clear();
    running_.clear();
}

bool ConsoleReport::shown_passed(const std::string& name) const {
    return std::any_of(ended_.begin(), ended_.end(),
                       [&](const Ended& e) { return e.name == name && e.outcome == "PASSED"; });
}

bool is_library_message(const std::string& line) { return line.rfind(kLibraryMessage, 0) == 0; }

void check_against_console(std::vector<CaseRecord>& cases, const ConsoleReport& console) {
    for (auto& c : cases) {
        if (c.outcome == "PASSED" && !console.shown_passed(c.suite + "." + c.name)) c.outcome = "NOT_RUN";
    }
}

std::vector<CaseRecord> cases_from_console(const std::vector<std::string>& listed, const ConsoleReport& console,
                                           const std::string& running_outcome) {
    std::vector<CaseRecord> cases;
    std::set<std::string> seen;
    auto add = [&](const std::string& name, const std::string& outcome, long long duration_ms,
                   const std::vector<FailureRecord>& failures) {
        if (!seen.insert(name).second) return;
        cases.push_back(case_named(name, outcome));
        cases.back().duration_ms = duration_ms;
        cases.back().failures = failures;
        cases.back().order = static_cast<int>(cases.size()) - 1;
    };
    const std::set<std::string> known(listed.begin(), listed.end());
    for (const auto& e : console.ended()) {
        if (known.count(e.name)) add(e.name, e.outcome, e.duration_ms, e.failures);
    }
    if (known.count(console.running())) add(console.running(), running_outcome, 0, console.running_failures());
    for (const auto& name : listed) add(name, "NOT_RUN", 0, {});
    return cases;
}

void order_as_run(std::vector<CaseRecord>& cases, const std::string& console) {
    std::map<std::string, int> started;
    for (const auto& line : split_lines(console)) {
        if (line.rfind(kRun, 0) == 0) started.emplace(line.substr(kRun.size()), static_cast<int>(started.size()));
    }
    auto rank = [&](const CaseRecord& c) {
        const auto at = started.find(c.suite + "." + c.name);
        return at == started.end() ? static_cast<int>(started.size()) : at->second;
    };
    std::stable_sort(cases.begin(), cases.end(), [&](const CaseRecord& a, const CaseRecord& b) { return rank(a) < rank(b); });
    for (std::size_t i = 0; i < cases.size(); ++i) cases[i].order = static_cast<int>(i);
}

bool is_trace_line(const std::string& line) { return line.rfind("[tavrix_sim] ", 0) == 0; }

std::string trace_lines(const std::string& console) {
    std::string trace;
    for (const auto& line : split_lines(console)) {
        if (is_trace_line(line)) trace += line + "\n";
    }
    return trace;
}

void attach_failing_calls(std::vector<CaseRecord>& cases, const std::string& console) {
    const auto lines = split_lines(console);
    for (auto& c : cases) {
        // Also a case that failed and then never ended.
        if (c.outcome != "FAILED" && c.failures.empty()) continue;
        const std::string start = kRun + c.suite + "." + c.name;
        bool inside = false;
        std::string last_call;
        for (const auto& line : lines) {
            if (!inside) {
                inside = line == start;
                continue;
            }
            if (is_trace_line(line)) {
                last_call = line;
            } else if (line.size() > 9 && line.compare(line.size() - 9, 9, ": Failure") == 0) {
                c.failing_call = last_call;
                break;
            } else if (line.rfind(kFailed, 0) == 0 || line.rfind(kOk, 0) == 0) {
                break;
            }
        }
    }
}

}  // namespace station
