// Slow and stuck modules, as the real programs meet them: a call that hangs
// (the program stays at it until a signal ends it, as a station's timeout
// does), a delayed call and a stalled bus (answers as a good module's, only
// later). No check here times anything but a lower bound that the waits
// themselves guarantee.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fault_run.h"
#include "tavrix_sim/settings.h"

namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

struct HangCase {
    std::string name;
    std::string program;
    std::string scenario;
    std::string hung_call;                 // as the trace names it
    std::string hung_case;                 // the test case it hangs in
    std::vector<std::string> traced_last;  // the trace's last lines before it
    int signal;                            // what ends it
};

void PrintTo(const HangCase& c, std::ostream* out) { *out << c.name; }

// Whether the child has not ended; it is left to be waited for (WNOWAIT).
bool still_running(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

class HungCall : public testing::TestWithParam<HangCase> {};

TEST_P(HungCall, StaysAtTheNamedCallUntilASignalEndsIt) {
    const HangCase& c = GetParam();
    TempDir dir;
    write_file(dir.file("scenario.json"), c.scenario);
    std::vector<std::string> argv = emulator_prefix();
    argv.push_back(program_path(c.program));
    Child child(argv, environment_without({"TAVRIX_SIM_", "TAVRIX_TRACE"},
                                          {{tavrix_sim::kScenarioSetting, dir.file("scenario.json")},
                                           {tavrix_sim::kTraceSetting, dir.file("trace")}}));
    // Bounded: a program that never reaches the call fails here, not by
    // the test's timeout (generous for the emulator).
    const std::string said = "tavrix_sim: scenario " + dir.file("scenario.json") + ": faults[0]: " + c.hung_call +
                             " hangs: it never answers; the program waits for a signal\n";
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (child.err_so_far().find(said) == std::string::npos && Clock::now() < deadline) {
        ASSERT_TRUE(still_running(child.pid())) << "ended before it hung: " << child.err_so_far();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(child.err_so_far(), said);
    // It stays: nothing ends it but a signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(still_running(child.pid()));
    const std::vector<std::string> console = lines_of(child.out_so_far());
    ASSERT_FALSE(console.empty());
    EXPECT_EQ(console.back(), "[ RUN      ] " + c.hung_case) << child.out_so_far();
    EXPECT_EQ(run_order(child.out_so_far()).back(), c.hung_case);
    // The trace holds every call before the hung one, written out.
    const std::vector<std::string> trace = lines_of(read_file(dir.file("trace")));
    ASSERT_GE(trace.size(), c.traced_last.size());
    EXPECT_EQ(std::vector<std::string>(trace.end() - static_cast<std::ptrdiff_t>(c.traced_last.size()), trace.end()),
              c.traced_last);
    EXPECT_EQ(find_in_trace(trace, "[tavrix_sim] " + c.hung_call + " ->"), -1) << "a hung call has no answer";

    ASSERT_EQ(kill(child.pid(), c.signal), 0);
    const ChildRun ended = child.wait();
    EXPECT_EQ(ended.signal, c.signal) << "exit status " << ended.exit_status;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HungCall,
    testing::Values(
        HangCase{"pwm_init_sigterm", "pwm_acceptance", R"({"faults":[{"module":"pwm","op":"init","hang":true}]})",
                 "pwm#0 init", "Connection_Test.Modul_1",
                 {"[tavrix_sim] pwm#0 construct bus=3 -> 0", "[tavrix_sim] pwm#0 ConnectionTest -> 0"}, SIGTERM},
        // The second write of coil 5 (Write_0), after a good first one.
        HangCase{"relay_coil_5_second_write_sigkill", "relay_acceptance",
                 R"({"faults":[{"module":"relay","op":"set_OutputBit","bit":5,"occurrence":2,"hang":true}]})",
                 "relay#0 set_OutputBit bit=5 value=0", "Write_Output_Coil.Write_0",
                 {"[tavrix_sim] relay#0 set_OutputBit bit=3 value=0 -> 0",
                  "[tavrix_sim] relay#0 set_OutputBit bit=4 value=0 -> 0"},
                 SIGKILL}),
    [](const testing::TestParamInfo<HangCase>& info) { return info.param.name; });

// A delayed call and a stalled bus answer as a good module does: the run
// passes, the trace marks each late call, and it took at least the waits.
struct SlowCase {
    std::string name;
    std::string program;
    std::string scenario;
    std::string mark;          // the trace's fault= of every late call
    int late_calls;            // how many
    std::string first_late;    // the first late call
    int each_ms;               // what each one waits
};

void PrintTo(const SlowCase& c, std::ostream* out) { *out << c.name; }

class SlowCalls : public testing::TestWithParam<SlowCase> {};

TEST_P(SlowCalls, AnswerLikeAGoodModuleOnlyLater) {
    const SlowCase& c = GetParam();
    const auto start = Clock::now();
    const FaultRun run = run_with_scenario(c.program, c.scenario);
    const auto took = Clock::now() - start;
    EXPECT_EQ(run.report.process.exit_status, 0) << run.report.process.out << run.report.process.err;
    EXPECT_EQ(run.report.process.err, "") << "every entry was used";
    std::vector<std::string> late;
    for (const auto& line : run.trace) {
        if (line.find(" fault=") == std::string::npos) continue;
        EXPECT_NE(line.find(" -> 0"), std::string::npos) << line;
        EXPECT_EQ(line.substr(line.find(" fault=") + 7), c.mark) << line;
        late.push_back(line);
    }
    ASSERT_EQ(static_cast<int>(late.size()), c.late_calls) << run.trace_text;
    EXPECT_EQ(late.front().rfind("[tavrix_sim] " + c.first_late + " -> ", 0), 0U) << late.front();
    EXPECT_GE(took, std::chrono::milliseconds(c.late_calls * c.each_ms));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SlowCalls,
    testing::Values(SlowCase{"pwm_init_delayed", "pwm_acceptance",
                             R"({"faults":[{"module":"pwm","op":"init","delay_ms":400}]})", "faults[0]", 1,
                             "pwm#0 init", 400},
                    // Counted from init() (the first): coils 0 to 3 on time,
                    // every call from coil 4 on late.
                    SlowCase{"relay_bus_stalls_after_5", "relay_acceptance",
                             R"({"module_faults":{"relay":{"stall_after":5,"stall_ms":20}}})",
                             "module_faults.relay.stall_after", 20, "relay#0 set_OutputBit bit=4 value=1", 20}),
    [](const testing::TestParamInfo<SlowCase>& info) { return info.param.name; });

}  // namespace
