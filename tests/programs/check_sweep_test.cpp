// Makes every check of a module program fail once, and compares what the
// report shows with a checked-in table (tests/golden/<program>.checks.tsv):
// which test case fails, the check's two expression texts and the values
// shown. For each call of the good run (tests/golden/<program>.trace) one
// run gives that call, and only that call, the code 2, which no check
// expects; each register read is also run once with a value no check
// expects left in the caller's buffer, and once leaving the buffer as it
// was. So a check whose expression text, expected value or register
// changes, or that disappears, shows in the table.
//
// Every test case after the first writes what it needs before it checks
// anything, so one run carries one such fault for each of them (rounds);
// faults of the first test case, which brings the module up, run alone. A
// test case that fails makes no more calls, which moves the count of later
// calls: a fault's occurrence is counted over the calls that its run makes
// when each fault of the run does what the table says. Writing a new table
// (--write-golden), every fault runs alone.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fault_run.h"

namespace {

using testsupport::Program;

constexpr const char* kWrongCode = "2";
constexpr const char* kWrongValue = "12345";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// One library call of the good run's trace.
struct Call {
    std::string op;
    std::string target;  // "register":n or "bit":n, or empty
    std::string value;   // the value written (JSON), or empty
    std::string code;    // the code it returned
    bool is_read = false;
    std::string label;   // the trace line without its prefix
};

// "[tavrix_sim] aio#0 get_OutputRegister reg=9 -> 0 stored=10001"; false
// for the constructor and destructor, which no check sees.
bool parse_call(const std::string& line, Call& call) {
    static const std::regex form(
        R"(^\[tavrix_sim\] \w+#\d+ (\w+)(?: bus=\S+)?(?: (reg|bit)=(\S+))?(?: value=(\S+))? -> (-?\d+)(?: (stored=\S+|untouched))?.*$)");
    std::smatch m;
    if (!std::regex_match(line, m, form)) return false;
    call.op = m[1];
    if (call.op == "construct" || call.op == "destroy") return false;
    if (m[2].matched) call.target = std::string(m[2] == "reg" ? "\"register\":" : "\"bit\":") + m[3].str();
    // A hexadecimal number goes to the scenario as a "0x.." string.
    if (m[4].matched) call.value = m[4].str().rfind("0x", 0) == 0 ? "\"" + m[4].str() + "\"" : m[4].str();
    call.code = m[5];
    call.is_read = call.op == "get_InputRegister" || call.op == "get_OutputRegister";
    call.label = line.substr(line.find(' ') + 1);
    return true;
}

// A rule that picks exactly the `occurrence`-th call like `call`.
std::string rule_for(const std::string& module, const Call& call, int occurrence, const std::string& answer) {
    std::string rule = R"({"module":")" + module + R"(","op":")" + call.op + "\"";
    if (!call.target.empty()) rule += "," + call.target;
    if (!call.value.empty()) rule += R"(,"value":)" + call.value;
    return rule + R"(,"occurrence":)" + std::to_string(occurrence) + "," + answer + "}";
}

// The check's kind and its texts and values as the failure message shows
// them: "EQ<TAB>lhs<TAB>shown<TAB>rhs<TAB>shown" ("-" where googletest shows
// no value), "NEAR(<tolerance>)<TAB>..." for a near-equality check.
std::string describe_failure(const std::string& failure) {
    const auto lines = lines_of(failure);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == "Expected equality of these values:") {
            std::vector<std::string> fields = {"EQ"};
            for (std::size_t j = i + 1; j < lines.size(); ++j) {
                const std::string& l = lines[j];
                if (l.rfind("    Which is: ", 0) == 0) {
                    fields.back() = l.substr(14);
                } else if (l.rfind("  ", 0) == 0) {
                    fields.push_back(l.substr(2));
                    fields.push_back("-");
                }
            }
            std::string out;
            for (const auto& f : fields) out += (out.empty() ? "" : "\t") + f;
            return out;
        }
        if (lines[i].rfind("The difference between ", 0) == 0 && i + 3 < lines.size()) {
            const auto operand = [&](const std::string& l, const char* end) {
                const auto at = l.rfind(" evaluates to ");
                std::string value = l.substr(at + 14);
                if (value.size() >= std::string(end).size()) value.resize(value.size() - std::string(end).size());
                return l.substr(0, at) + "\t" + value;
            };
            const auto tolerance = operand(lines[i + 3], ".");
            return "NEAR(" + tolerance.substr(0, tolerance.find('\t')) + ")\t" + operand(lines[i + 1], ",") + "\t" +
                   operand(lines[i + 2], ", and");
        }
    }
    return "unparsed\t" + failure;
}

// What one test case of a run shows: "-" columns when it passed, else its
// check; then how many test cases failed that carried no fault of the run.
std::string row_for(const testsupport::FaultRun& run, const std::string& test_case,
                    const std::set<std::string>& faulted) {
    const int status = run.report.process.exit_status;
    if (status != 0 && status != 1) return "exit status " + std::to_string(status) + ": " + run.report.process.err;
    int others = 0;
    for (const auto& name : run.report.failed_names()) others += faulted.count(name) == 0 ? 1 : 0;
    const auto* result = run.report.find(test_case);
    std::string row;
    if (result == nullptr) {
        row = "not run\t-\t-\t-\t-\t-";
    } else if (result->passed) {
        row = "-\t-\t-\t-\t-\t-";
    } else {
        row = test_case + "\t" +
              (result->failures.size() == 1 ? describe_failure(result->failures.front())
                                            : std::to_string(result->failures.size()) + " failures");
    }
    return row + "\t" + std::to_string(others);
}

// One fault of the sweep: the row's start and the rule.
struct Fault {
    std::string test_case;
    std::size_t line;       // of the call in the trace
    Call call;
    std::string answer;     // the rule's answer
    std::string row_start;  // call, fault
};

bool same_call(const Call& a, const Call& b) {
    return a.op == b.op && a.target == b.target && a.value == b.value;
}

const char* const kHeader =
    "call\tfault\ttest case\tcheck\texpression 1\tshows\texpression 2\tshows\ttest cases without a fault that failed";

class CheckSweep : public testing::TestWithParam<Program> {};

TEST_P(CheckSweep, EveryCheckFailsOnceAsTheTableSays) {
    const Program& program = GetParam();
    const std::string golden = std::string(TAVRIX_GOLDEN_DIR) + "/" + program.name;
    const auto trace = lines_of(testsupport::read_file(golden + ".trace"));
    ASSERT_FALSE(trace.empty()) << golden << ".trace is missing or empty";
    const auto expected = lines_of(testsupport::read_file(golden + ".checks.tsv"));
    const bool writing = !testsupport::golden_output_dir().empty();

    // The faults in trace order, and for each test case the indexes of its own.
    std::vector<Fault> faults;
    std::map<std::string, std::vector<std::size_t>> by_test_case;
    std::vector<Call> seen;
    std::vector<std::string> test_case_of(trace.size());
    std::vector<Call> call_at(trace.size());
    std::vector<bool> is_call(trace.size(), false);
    std::string test_case;
    const std::string run_mark = "[ RUN      ] ";
    for (std::size_t line = 0; line < trace.size(); ++line) {
        if (trace[line].rfind(run_mark, 0) == 0) test_case = trace[line].substr(run_mark.size());
        test_case_of[line] = test_case;
        Call call;
        if (!parse_call(trace[line], call)) continue;
        call_at[line] = call;
        is_call[line] = true;
        int occurrence = 1;
        for (const auto& before : seen) {
            if (before.op == call.op && before.target == call.target && before.value == call.value) ++occurrence;
        }
        seen.push_back(call);
        std::vector<std::pair<std::string, std::string>> answers = {
            {std::string("return=") + kWrongCode, std::string(R"("return":)") + kWrongCode}};
        if (call.is_read) {
            answers.push_back({std::string("stored=") + kWrongValue,
                               R"("return":)" + call.code + R"(,"store":)" + kWrongValue});
            // Shows what the buffer held before the read.
            answers.push_back({"untouched", R"("return":)" + call.code + R"(,"store":"untouched")"});
        }
        for (const auto& [name, answer] : answers) {
            by_test_case[test_case].push_back(faults.size());
            faults.push_back({test_case, line, call, answer,
                              std::to_string(line + 1) + "\t" + call.label + " #" + std::to_string(occurrence) + " " + name});
        }
    }
    ASSERT_FALSE(faults.empty()) << golden << ".trace holds no call";

    // Runs: each fault of the first test case alone, then rounds.
    std::vector<std::vector<std::size_t>> runs;
    const std::string& first = program.tests.front();
    for (const auto index : by_test_case[first]) runs.push_back({index});
    for (std::size_t round = 0; writing && round < faults.size(); ++round) {
        if (faults[round].test_case != first) runs.push_back({round});
    }
    for (std::size_t round = 0; !writing; ++round) {
        std::vector<std::size_t> batch;
        for (const auto& [name, indexes] : by_test_case) {
            if (name != first && round < indexes.size()) batch.push_back(indexes[round]);
        }
        if (batch.empty()) break;
        runs.push_back(batch);
    }

    std::vector<std::string> rows(faults.size());
    std::size_t mismatches = 0;
    for (const auto& batch : runs) {
        // Where each faulted test case stops, as the table says.
        std::map<std::string, std::size_t> stops_after;
        std::set<std::string> faulted;
        for (const auto index : batch) {
            faulted.insert(faults[index].test_case);
            const auto row = index + 1 < expected.size() ? expected[index + 1] : "";
            const auto columns = row.find('\t', row.find('\t') + 1);
            const bool passes = columns != std::string::npos && row.compare(columns + 1, 2, "-\t") == 0;
            stops_after[faults[index].test_case] = passes ? trace.size() : faults[index].line;
        }
        std::string scenario;
        for (const auto index : batch) {
            const Fault& fault = faults[index];
            int occurrence = 1;
            for (std::size_t line = 0; line < fault.line; ++line) {
                const auto stop = stops_after.find(test_case_of[line]);
                if (stop != stops_after.end() && line > stop->second) continue;
                if (is_call[line] && same_call(call_at[line], fault.call)) ++occurrence;
            }
            scenario += (scenario.empty() ? "" : ",") + rule_for(program.module, fault.call, occurrence, fault.answer);
        }
        const auto run = testsupport::run_with_scenario(program.name, R"({"faults":[)" + scenario + "]}");
        for (const auto index : batch) {
            rows[index] = faults[index].row_start + "\t" + row_for(run, faults[index].test_case, faulted);
            const std::string want = index + 1 < expected.size() ? expected[index + 1] : "(no such row)";
            if (rows[index] == want) continue;
            ++mismatches;
            ADD_FAILURE() << program.name << ".checks.tsv row " << index + 2 << " differs:\n- " << want << "\n+ "
                          << rows[index] << "\nscenario: {\"faults\":[" << scenario << "]}";
        }
        // Without a table to write, the first run that differs ends the sweep.
        if (mismatches > 0 && !writing) return;
    }
    rows.insert(rows.begin(), kHeader);
    if (writing) {
        testsupport::write_file(testsupport::golden_output_dir() + "/" + program.name + ".checks.tsv",
                                testsupport::joined_lines(rows));
    }
    EXPECT_EQ(rows.size(), expected.size()) << program.name << ".checks.tsv has rows for calls the good run no longer makes";
}

INSTANTIATE_TEST_SUITE_P(AllModules, CheckSweep, testing::ValuesIn(testsupport::programs()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
