// The call trace's line format, and where its lines go.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "files.h"
#include "tavrix_sim/call_trace.h"

namespace {

using namespace tavrix_sim;

struct LineCase {
    ModuleRef ref;
    Access access;
    Outcome outcome;
    std::string line;
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.line; }

class TraceLine : public testing::TestWithParam<LineCase> {};

TEST_P(TraceLine, ShowsTheCallAndItsAnswer) {
    EXPECT_EQ(trace_line(GetParam().ref, GetParam().access, GetParam().outcome), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, TraceLine,
    testing::Values(
        LineCase{{Kind::Relay, 0, 3}, {Op::Construct}, {Answer::returns(0), ""}, "[tavrix_sim] relay#0 construct bus=3 -> 0"},
        LineCase{{Kind::Aio, 0, std::nullopt}, {Op::Destroy}, {Answer::returns(0), ""}, "[tavrix_sim] aio#0 destroy -> 0"},
        LineCase{{Kind::Pwm, 1, 4}, {Op::Init}, {Answer::returns(3), "module_faults.pwm.init"},
                 "[tavrix_sim] pwm#1 init -> 3 fault=module_faults.pwm.init"},
        LineCase{{Kind::Aio, 0, std::nullopt}, {Op::SetOutputRegister, 1, 10001}, {Answer::returns(0), "faults[0]"},
                 "[tavrix_sim] aio#0 set_OutputRegister reg=1 value=10001 -> 0 fault=faults[0]"},
        LineCase{{Kind::Aio, 0, std::nullopt}, {Op::GetOutputRegister, 9}, {Answer::read(10001), ""},
                 "[tavrix_sim] aio#0 get_OutputRegister reg=9 -> 0 stored=10001"},
        LineCase{{Kind::Aio, 0, std::nullopt}, {Op::GetInputBit, 2}, {Answer::returns(1), ""},
                 "[tavrix_sim] aio#0 get_InputBit bit=2 -> 1 untouched"},
        LineCase{{Kind::Relay, 0, 3}, {Op::SetOutputBit, 5, 1}, {Answer::returns(1), "faults[0]"},
                 "[tavrix_sim] relay#0 set_OutputBit bit=5 value=1 -> 1 fault=faults[0]"},
        LineCase{{Kind::Temperature, 0, std::nullopt}, {Op::GetInputRegister, 4}, {Answer::refused_read(), ""},
                 "[tavrix_sim] temperature#0 get_InputRegister reg=4 -> 1 stored=32768"}));

// A file gets its lines through a buffer, written out at every fault and
// when the trace is closed.
TEST(CallTrace, FileGetsTheLinesAtEachFaultAndAtTheEnd) {
    testsupport::TempDir dir;
    const std::string path = dir.file("trace");
    const ModuleRef aio{Kind::Aio, 0, std::nullopt};
    {
        CallTrace trace;
        trace.open(path);
        trace.record(aio, {Op::ConnectionTest}, {Answer::returns(0), ""});
        trace.record(aio, {Op::Init}, {Answer::returns(1), "faults[0]"});
        EXPECT_EQ(testsupport::read_file(path),
                  "[tavrix_sim] aio#0 ConnectionTest -> 0\n[tavrix_sim] aio#0 init -> 1 fault=faults[0]\n");
        trace.record(aio, {Op::Destroy}, {Answer::returns(0), ""});
    }
    EXPECT_EQ(testsupport::read_file(path),
              "[tavrix_sim] aio#0 ConnectionTest -> 0\n[tavrix_sim] aio#0 init -> 1 fault=faults[0]\n"
              "[tavrix_sim] aio#0 destroy -> 0\n");
}

TEST(CallTrace, UnopenableFileThrows) {
    testsupport::TempDir dir;
    CallTrace trace;
    EXPECT_THROW(trace.open(dir.file("no-such-dir/trace")), std::runtime_error);
}

}  // namespace
