// Makes every check of a module program fail once, and compares what the
// report shows with a checked-in table (tests/golden/<program>.checks.tsv):
// which test case fails, the check's two expression texts and the values
// shown. For each call of the good run (tests/golden/<program>.trace) one
// run gives that call, and only that call, the code 2, which no check
// expects; each register read is also run once with a value no check
// expects left in the caller's buffer, and once leaving the buffer as it
// was. So a check whose expression text, expected
// value or register changes, or that disappears, shows in the table.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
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

// A scenario whose one rule picks exactly the `occurrence`-th call like `call`.
std::string scenario_for(const std::string& module, const Call& call, int occurrence, const std::string& answer) {
    std::string rule = R"({"module":")" + module + R"(","op":")" + call.op + "\"";
    if (!call.target.empty()) rule += "," + call.target;
    if (!call.value.empty()) rule += R"(,"value":)" + call.value;
    rule += R"(,"occurrence":)" + std::to_string(occurrence) + "," + answer;
    return R"({"faults":[)" + rule + "}]}";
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

// One row of the table for one run: the first failed test case, its check,
// and how many other test cases failed.
std::string row_for(const testsupport::FaultRun& run) {
    const int status = run.report.process.exit_status;
    if (status != 0 && status != 1) return "exit status " + std::to_string(status) + ": " + run.report.process.err;
    const auto failed = run.report.failed_names();
    if (failed.empty()) return "-\t-\t-\t-\t-\t-\t0";
    const auto* first = run.report.find(failed.front());
    std::string row = first->name + "\t";
    row += first->failures.size() == 1 ? describe_failure(first->failures.front())
                                        : std::to_string(first->failures.size()) + " failures";
    return row + "\t" + std::to_string(failed.size() - 1);
}

const char* const kHeader =
    "call\tfault\ttest case\tcheck\texpression 1\tshows\texpression 2\tshows\tother test cases failed";

class CheckSweep : public testing::TestWithParam<Program> {};

TEST_P(CheckSweep, EveryCheckFailsOnceAsTheTableSays) {
    const Program& program = GetParam();
    const std::string golden = std::string(TAVRIX_GOLDEN_DIR) + "/" + program.name;
    const auto trace = lines_of(testsupport::read_file(golden + ".trace"));
    ASSERT_FALSE(trace.empty()) << golden << ".trace is missing or empty";
    const auto expected = lines_of(testsupport::read_file(golden + ".checks.tsv"));
    const bool writing = !testsupport::golden_output_dir().empty();

    std::vector<std::string> table;
    std::vector<Call> seen;
    // Row by row; without a table to write, the first row that differs
    // ends the sweep (its message says which).
    const auto add_row = [&](const std::string& row) {
        table.push_back(row);
        const std::size_t at = table.size() - 1;
        const std::string want = at < expected.size() ? expected[at] : "(no such row)";
        if (row == want) return true;
        ADD_FAILURE() << program.name << ".checks.tsv row " << at + 1 << " differs:\n- " << want << "\n+ " << row;
        return writing;
    };
    if (!add_row(kHeader)) return;
    for (std::size_t line = 0; line < trace.size(); ++line) {
        Call call;
        if (!parse_call(trace[line], call)) continue;
        int occurrence = 1;
        for (const auto& before : seen) {
            if (before.op == call.op && before.target == call.target && before.value == call.value) ++occurrence;
        }
        seen.push_back(call);
        SCOPED_TRACE(trace[line]);

        struct Fault {
            std::string name, answer;
        };
        std::vector<Fault> faults = {{std::string("return=") + kWrongCode,
                                      std::string(R"("return":)") + kWrongCode}};
        if (call.is_read) {
            faults.push_back({std::string("stored=") + kWrongValue,
                              R"("return":)" + call.code + R"(,"store":)" + kWrongValue});
            // Shows what the buffer held before the read.
            faults.push_back({"untouched", R"("return":)" + call.code + R"(,"store":"untouched")"});
        }
        for (const auto& fault : faults) {
            const auto run =
                testsupport::run_with_scenario(program.name, scenario_for(program.module, call, occurrence, fault.answer));
            const std::string row = std::to_string(line + 1) + "\t" + call.label + " #" + std::to_string(occurrence) +
                                    " " + fault.name + "\t" + row_for(run);
            if (!add_row(row)) return;
        }
    }
    if (writing) {
        testsupport::write_file(testsupport::golden_output_dir() + "/" + program.name + ".checks.tsv",
                                testsupport::joined_lines(table));
    }
    EXPECT_EQ(table.size(), expected.size()) << program.name << ".checks.tsv has rows for calls the good run no longer makes";
}

INSTANTIATE_TEST_SUITE_P(AllModules, CheckSweep, testing::ValuesIn(testsupport::programs()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
