// Reading a call trace back: every line the writer makes reads back as the
// same call and answer, and a line that is not one is refused with a reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavrix_sim/call_trace.h"
#include "tavrix_sim/trace_reader.h"

namespace {

using namespace tavrix_sim;

// Holds the three arguments of trace_line in their order, so a row can be written out as text and
// later compared field by field with what the reader made of that text.
struct Written {
    ModuleRef ref;
    Access access;
    Outcome outcome;
};

// The bus is nullopt here, as it is in the Temperature row, while the Relay and Pwm rows carry a
// bus handle that may also be negative, such as -1.
const ModuleRef kAio{Kind::Aio, 0, std::nullopt};

// One call of each shape the writer has.
const std::vector<Written> kCalls = {
    {{Kind::Relay, 0, 3}, {Op::Construct}, {Answer::returns(0), ""}},
    {{Kind::Pwm, 2, -1}, {Op::Construct, 0, 200}, {Answer::returns(0), ""}},
    {kAio, {Op::Construct}, {Answer::returns(0), ""}},
    {kAio, {Op::Destroy}, {Answer::returns(0), ""}},
    {{Kind::Pwm, 1, 4}, {Op::Init}, {Answer::returns(3), "module_faults.pwm.init"}},
    {kAio, {Op::ConnectionTest}, {Answer::returns(1), "module_faults.aio.connection_test"}},
    {kAio, {Op::StopThreads}, {Answer::returns(0), ""}},
    {kAio, {Op::SetOutputRegister, 1, 10001}, {Answer::returns(0), "faults[0]"}},
    {kAio, {Op::SetOutputRegister, 0, 0x1111}, {Answer::returns(0), ""}},
    {kAio, {Op::GetOutputRegister, 9}, {Answer::read(10001), ""}},
    {kAio, {Op::GetOutputRegister, 255}, {Answer::refused_read(), "faults[12]"}},
    {kAio, {Op::GetInputRegister, 17}, {Answer{0, std::nullopt}, ""}},
    {kAio, {Op::GetInputBit, 2}, {Answer::returns(1), ""}},
    {kAio, {Op::GetOutputBit, 0}, {Answer{0, std::uint16_t{1}}, ""}},
    {{Kind::Relay, 3, 5}, {Op::SetOutputBit, 5, 1}, {Answer::returns(-7), "faults[0]"}},
    {{Kind::Temperature, 0, std::nullopt}, {Op::GetInputRegister, 3}, {Answer::read(65535), ""}},
};

// All rows are joined into one text and parsed in one go, so the test also covers the splitting
// into lines. The size is asserted first because read[i] below is indexed by the position in
// kCalls.
TEST(TraceReader, ReadsBackEveryLineTheWriterMakes) {
    std::string text;
    for (const Written& w : kCalls) text += trace_line(w.ref, w.access, w.outcome) + "\n";
    const std::vector<TracedCall> read = parse_trace(text);
    ASSERT_EQ(read.size(), kCalls.size());
    for (std::size_t i = 0; i < kCalls.size(); ++i) {
        const Written& w = kCalls[i];
        const TracedCall& r = read[i];
        SCOPED_TRACE(trace_line(w.ref, w.access, w.outcome));
        EXPECT_EQ(r.line, static_cast<int>(i) + 1);
        // Writing the parsed call out again compares everything the line shows. The checks below
        // then look at the fields themselves, so that a wrong field cannot hide behind equal text.
        EXPECT_EQ(trace_line(r.ref, r.access, r.outcome), trace_line(w.ref, w.access, w.outcome));
        EXPECT_EQ(r.ref.kind, w.ref.kind);
        EXPECT_EQ(r.ref.mod_nr, w.ref.mod_nr);
        EXPECT_EQ(r.access.op, w.access.op);
        EXPECT_EQ(r.outcome.answer.code, w.outcome.answer.code);
        // Only a read can carry a buffer value in its line. For every other operation the reader
        // must leave the buffer empty, whatever the written answer held.
        EXPECT_EQ(r.outcome.answer.buffer, is_read(w.access.op) ? w.outcome.answer.buffer : std::nullopt);
        EXPECT_EQ(r.outcome.fault, w.outcome.fault);
        // Index and value are compared only for operations that have them. A call such as init has
        // no reg=, bit= or value= in its line, so there is nothing the reader could restore.
        if (is_register_op(w.access.op) || is_bit_op(w.access.op)) {
            EXPECT_EQ(r.access.index, w.access.index);
        }
        if (is_write(w.access.op)) {
            EXPECT_EQ(r.access.value, w.access.value);
        }
        // Only a construct row has its bus compared. The Pwm init row, for example, is written
        // with bus 4, but no check here expects the reader to give that 4 back.
        if (w.access.op == Op::Construct) {
            EXPECT_EQ(r.ref.bus, w.ref.bus);
        }
    }
}

// Numbers may be hex, as the mode register's value is written by some.
TEST(TraceReader, TakesHexNumbers) {
    // Hex is taken in each number position of this line: the register, the value and the return
    // code.
    const TracedCall c = parse_trace_line("[tavrix_sim] aio#0 set_OutputRegister reg=0x0 value=0x1111 -> 0x0");
    EXPECT_EQ(c.access.index, 0);
    EXPECT_EQ(c.access.value, 0x1111);
    // Decimal and hex may be mixed in one line, and the prefix may be a capital 0X. Here the
    // stored value is hex while the register and the return code are decimal.
    const TracedCall r = parse_trace_line("[tavrix_sim] aio#0 get_OutputRegister reg=0 -> 0 stored=0X8888");
    EXPECT_EQ(r.outcome.answer.buffer, std::optional<std::uint16_t>(0x8888));
}

// Both pointers refer to string literals, which live as long as the program, so the rows can be
// copied freely by the test framework.
struct BadLine {
    const char* line;
    const char* message;
};

// GoogleTest finds this overload by the argument's type, so it has to stay in the same namespace
// as BadLine. With it a failing case shows the trace line instead of the raw bytes of two
// pointers.
void PrintTo(const BadLine& c, std::ostream* out) { *out << c.line; }

class MalformedLine : public testing::TestWithParam<BadLine> {};

// The line goes straight to parse_trace_line, so the expected messages carry no line number in
// front. Reaching ADD_FAILURE means nothing was thrown, and the text is compared whole, so any
// change of wording in the reader has to be repeated in the table.
TEST_P(MalformedLine, IsRefusedWithItsReason) {
    try {
        parse_trace_line(GetParam().line);
        ADD_FAILURE() << "accepted";
    } catch (const TraceFormatError& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
}

// Some rows mark edges that are easy to move by accident. Two blanks before the arrow count as an
// empty word and are not skipped, 256 and 65536 are the first values beyond their ranges, a number
// with trailing characters such as 12a is refused whole, and an empty fault= is refused. A
// carriage return stays part of the last word, so a text with CRLF line ends does not parse.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedLine,
    testing::Values(
        BadLine{"", "not a trace line (it must start with \"[tavrix_sim] \")"},
        BadLine{"[ RUN      ] Connection_Test.Legal_Modul0",
                "not a trace line (it must start with \"[tavrix_sim] \")"},
        BadLine{"[tavrix_sim] dio#0 init -> 0", "unknown module \"dio#0\""},
        BadLine{"[tavrix_sim] aio init -> 0", "unknown module \"aio\""},
        BadLine{"[tavrix_sim] aio#x init -> 0", "module number: not a number: \"x\""},
        BadLine{"[tavrix_sim] aio#0 reset -> 0", "unknown operation \"reset\""},
        BadLine{"[tavrix_sim] aio#0", "no operation"},
        BadLine{"[tavrix_sim] aio#0 init", "\"->\" expected after the call, not \"\""},
        BadLine{"[tavrix_sim] aio#0 init ->", "no return code"},
        BadLine{"[tavrix_sim] aio#0 init  -> 0", "\"->\" expected after the call, not \"\""},
        BadLine{"[tavrix_sim] aio#0 get_InputRegister -> 0 stored=1", "get_InputRegister without reg="},
        BadLine{"[tavrix_sim] aio#0 get_InputBit reg=1 -> 0 stored=1", "get_InputBit without bit="},
        BadLine{"[tavrix_sim] aio#0 get_InputRegister reg=256 -> 0 stored=1", "reg: 256 is out of range 0..255"},
        BadLine{"[tavrix_sim] aio#0 set_OutputRegister reg=1 -> 0", "set_OutputRegister without value="},
        BadLine{"[tavrix_sim] aio#0 set_OutputRegister reg=1 value=65536 -> 0",
                "value: 65536 is out of range 0..65535"},
        BadLine{"[tavrix_sim] aio#0 set_OutputRegister reg=1 value=-1 -> 0", "value: -1 is out of range 0..65535"},
        BadLine{"[tavrix_sim] aio#0 set_OutputRegister reg=1 value=0x -> 0", "value: not a number: \"0x\""},
        BadLine{"[tavrix_sim] aio#0 set_OutputRegister reg=1 value=12a -> 0", "value: not a number: \"12a\""},
        BadLine{"[tavrix_sim] aio#0 get_OutputRegister reg=1 -> 0", "get_OutputRegister without stored= or untouched"},
        BadLine{"[tavrix_sim] aio#0 get_OutputRegister reg=1 -> 0 kept", "stored= or untouched expected, not \"kept\""},
        BadLine{"[tavrix_sim] aio#0 init -> 0 stored=1", "unexpected \"stored=1\""},
        BadLine{"[tavrix_sim] aio#0 init -> 0 fault=", "unexpected \"fault=\""},
        BadLine{"[tavrix_sim] aio#0 init -> 0 fault=faults[0] extra", "unexpected \"extra\" after the fault"},
        BadLine{"[tavrix_sim] aio#0 init -> 0\r", "return code: not a number: \"0\r\""}));

// Two valid calls come first, so the count must have moved on to 3 when the stray line is met. One
// bad line fails the whole text: the calls before it are not returned.
TEST(TraceReader, NamesTheLineOfAMalformedCall) {
    try {
        parse_trace("[tavrix_sim] aio#0 construct -> 0\n[tavrix_sim] aio#0 init -> 0\nstray text\n");
        ADD_FAILURE() << "accepted";
    } catch (const TraceFormatError& e) {
        // The reason is the same as for a single line, with the line number put in front by
        // parse_trace.
        EXPECT_EQ(std::string(e.what()), "line 3: not a trace line (it must start with \"[tavrix_sim] \")");
    }
}

}  // namespace
