#include "record_view.h"

#include <cstdio>
#include <filesystem>

#include "station/input_check.h"
#include "station/util.h"

namespace station {
namespace {

std::string indented(const std::string& text, const std::string& indent) {
    std::string out = indent;
    for (char c : text) {
        out += c;
        if (c == '\n') out += indent;
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
    return out + "\n";
}

std::string outcome_of(const RunRecord& run) { return run.outcome ? to_string(*run.outcome) : "RUNNING"; }

// A failed case whose program ran without the call trace: the trace would
// have named the library call before the failure.
bool failed_untraced(const RunRecord& run) {
    for (const auto& p : run.programs) {
        if (!p.trace.empty()) continue;
        for (const auto& c : p.cases) {
            if (c.outcome == "FAILED" && c.failing_call.empty()) return true;
        }
    }
    return false;
}

}  // namespace

std::string history_text(const std::vector<RunRecord>& runs) {
    std::string out;
    char line[512];
    std::snprintf(line, sizeof line, "%-24s  %-7s  %-12s  %7s  %-36s  %s\n", "started (UTC)", "outcome", "plan",
                  "attempt", "run id", "detail");
    out += line;
    for (const auto& r : runs) {
        std::snprintf(line, sizeof line, "%-24s  %-7s  %-12s  %7d  %-36s  ", r.started_at.c_str(), outcome_of(r).c_str(),
                      r.plan.c_str(), r.attempt, r.id.c_str());
        out += line;
        out += printable(r.detail.substr(0, r.detail.find('\n'))) + "\n";
    }
    return out;
}

std::string run_text(const RunRecord& r) {
    std::string out;
    out += "run       " + r.id + "\n";
    out += "serial    " + printable(r.serial) + "   plan " + r.plan + "   attempt " + std::to_string(r.attempt) + "\n";
    out += "station   " + printable(r.station) + "   operator " + printable(r.operator_id) + "   software " +
           printable(r.software_version) + "\n";
    out += "started   " + r.started_at + "   finished " + (r.finished_at.empty() ? "-" : r.finished_at) + "\n";
    out += "outcome   " + outcome_of(r) + (r.detail.empty() ? "" : " - " + printable(r.detail)) + "\n";
    for (const auto& p : r.programs) {
        std::string status = p.signal ? "signal " + std::to_string(*p.signal)
                                       : p.exit_status ? "exit " + std::to_string(*p.exit_status) : "not run";
        char times[64];
        std::snprintf(times, sizeof times, "%.3f s", static_cast<double>(p.duration_ms) / 1000.0);
        out += "\nprogram   " + printable(p.path) + "\n";
        out += "          " + std::string(to_string(p.outcome)) + ", " + status + ", " + times + ", sha256 " +
               (p.sha256.empty() ? "-" : p.sha256) + "\n";
        if (!p.detail.empty()) out += "          " + printable(p.detail) + "\n";
        for (const auto& line : lines_of(p.warnings)) out += "          warning: " + printable(line) + "\n";
        int passed = 0;
        for (const auto& c : p.cases) {
            if (c.outcome == "PASSED") {
                ++passed;
                continue;
            }
            out += "  " + c.outcome + " " + printable(c.suite + "." + c.name) + "\n";
            // The operator's words first, then googletest's.
            if (!c.symptom_code.empty()) {
                out += "    symptom " + printable(c.symptom_code) + ": " + printable(c.symptom_text) + "\n";
                if (!c.symptom_next.empty()) out += "    next: " + printable(c.symptom_next) + "\n";
            }
            for (const auto& f : c.failures) {
                if (!f.file.empty()) out += "    " + printable(f.file) + ":" + std::to_string(f.line) + "\n";
                out += indented(printable(f.text), "      ");
            }
            if (!c.failing_call.empty()) out += "    failing call: " + printable(c.failing_call) + "\n";
        }
        out += "  " + std::to_string(passed) + " of " + std::to_string(p.cases.size()) + " test cases passed (" +
               std::to_string(p.listed_cases) + " listed)\n";
    }
    if (failed_untraced(r)) {
        out += "\nkept without the call trace: trace = true in the plan would name the failing library call\n";
    }
    return out;
}

}  // namespace station
