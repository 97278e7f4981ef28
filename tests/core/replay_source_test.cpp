// Replay of a recorded trace: the recorded answers in order, and a call that
// is not the recorded one is a divergence that names the line and both calls.
#include <gtest/gtest.h>

#include <string>

#include "tavrix_sim/replay_source.h"
#include "tavrix_sim/trace_reader.h"

namespace {

using namespace tavrix_sim;

// Checks replay on short recordings written as text. parse_trace() turns the text into recorded
// lines and ReplaySource hands them out one per call to answer(), so the calls must come in the
// recorded order. A call that matches gets the recorded code, buffer and fault name; any other
// throws ReplayDivergence, whose text is compared word for word.
const ModuleRef kAio{Kind::Aio, 0, std::nullopt};

const char* const kRecording =
    "[tavrix_sim] relay#0 construct bus=7 -> 0\n"
    "[tavrix_sim] aio#0 set_OutputRegister reg=1 value=10001 -> 0 fault=faults[0]\n"
    "[tavrix_sim] aio#0 get_OutputRegister reg=1 -> 1 untouched\n"
    "[tavrix_sim] aio#0 get_InputBit bit=2 -> 0 stored=1\n";

// A new source for every test, as answer() moves on through the recording. The name given here is
// the one the messages show.
ReplaySource recording() { return ReplaySource(parse_trace(kRecording), "rec.trace"); }

TEST(ReplaySource, AnswersAsRecordedInOrder) {
    ReplaySource replay = recording();
    // Another bus handle: the desk's i2c_open need not give the board's.
    EXPECT_EQ(replay.answer({Kind::Relay, 0, 3}, {Op::Construct}).answer.code, 0);
    const Outcome write = replay.answer(kAio, {Op::SetOutputRegister, 1, 10001});
    EXPECT_EQ(write.answer.code, 0);
    EXPECT_EQ(write.fault, "faults[0]");
    // "untouched" in the recording must become an empty buffer, not a stored 0.
    const Outcome refused = replay.answer(kAio, {Op::GetOutputRegister, 1});
    EXPECT_EQ(refused.answer.code, 1);
    EXPECT_EQ(refused.answer.buffer, std::nullopt);
    const Outcome bit = replay.answer(kAio, {Op::GetInputBit, 2});
    EXPECT_EQ(bit.answer.buffer, std::optional<std::uint16_t>(1));
}

// One wrong call, made by ref with access, and the full text of the exception it must cause. The
// name becomes part of the test's name, so it has to be unique and without spaces.
struct Diverging {
    const char* name;
    ModuleRef ref;
    Access access;
    const char* message;
};

// Without this googletest would print the bytes of the struct.
void PrintTo(const Diverging& c, std::ostream* out) { *out << c.name; }

class Divergence : public testing::TestWithParam<Diverging> {};

// The second recorded call against what the program calls instead.
TEST_P(Divergence, NamesTheLineAndBothCalls) {
    ReplaySource replay = recording();
    replay.answer({Kind::Relay, 0, 3}, {Op::Construct});
    try {
        replay.answer(GetParam().ref, GetParam().access);
        ADD_FAILURE() << "no divergence";
    } catch (const ReplayDivergence& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
    // The recording stays where it was: the right call still gets its answer.
    EXPECT_EQ(replay.answer(kAio, {Op::SetOutputRegister, 1, 10001}).fault, "faults[0]");
}

INSTANTIATE_TEST_SUITE_P(
    Table, Divergence,
    testing::Values(
        Diverging{"other_value", kAio, {Op::SetOutputRegister, 1, 10000},
                  "replay rec.trace line 2: recorded aio#0 set_OutputRegister reg=1 value=10001, called aio#0 "
                  "set_OutputRegister reg=1 value=10000"},
        Diverging{"other_register", kAio, {Op::SetOutputRegister, 2, 10001},
                  "replay rec.trace line 2: recorded aio#0 set_OutputRegister reg=1 value=10001, called aio#0 "
                  "set_OutputRegister reg=2 value=10001"},
        Diverging{"other_operation", kAio, {Op::GetOutputRegister, 1},
                  "replay rec.trace line 2: recorded aio#0 set_OutputRegister reg=1 value=10001, called aio#0 "
                  "get_OutputRegister reg=1"},
        Diverging{"other_module_number", {Kind::Aio, 1, std::nullopt}, {Op::SetOutputRegister, 1, 10001},
                  "replay rec.trace line 2: recorded aio#0 set_OutputRegister reg=1 value=10001, called aio#1 "
                  "set_OutputRegister reg=1 value=10001"},
        Diverging{"other_module_kind", {Kind::Relay, 0, 3}, {Op::SetOutputRegister, 1, 10001},
                  "replay rec.trace line 2: recorded aio#0 set_OutputRegister reg=1 value=10001, called relay#0 "
                  "set_OutputRegister reg=1 value=10001"}),
    [](const testing::TestParamInfo<Diverging>& info) { return info.param.name; });

TEST(ReplaySource, OtherBitDiverges) {
    // The bit read stands first in a recording of its own, so no other calls are needed to reach
    // it.
    ReplaySource replay(parse_trace("[tavrix_sim] aio#0 get_InputBit bit=2 -> 0 stored=1\n"), "b.trace");
    EXPECT_THROW(replay.answer(kAio, {Op::GetInputBit, 3}), ReplayDivergence);
}

TEST(ReplaySource, CallPastTheEndDiverges) {
    ReplaySource replay(parse_trace("[tavrix_sim] aio#0 init -> 0\n"), "short.trace");
    replay.answer(kAio, {Op::Init});
    try {
        replay.answer(kAio, {Op::Destroy});
        ADD_FAILURE() << "no divergence";
    } catch (const ReplayDivergence& e) {
        // There is no recorded call to set against this one, so the message gives the last line's
        // number instead.
        EXPECT_EQ(std::string(e.what()),
                  "replay short.trace: called aio#0 destroy past the end of the recording (line 1 was its last)");
    }
    // With nothing recorded even the first call is past the end. There is no last line to name,
    // and only the type of the exception is checked.
    ReplaySource empty({}, "empty.trace");
    EXPECT_THROW(empty.answer(kAio, {Op::Construct}), ReplayDivergence);
}

}  // namespace
