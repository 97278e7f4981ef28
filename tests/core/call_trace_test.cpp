// The call trace's line format, and where its lines go.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "files.h"
#include "tavrix_sim/call_trace.h"

namespace {

using namespace tavrix_sim;

// One call, its outcome and the exact line expected for them.
struct LineCase {
    ModuleRef ref;
    Access access;
    Outcome outcome;
    std::string line;
};

// googletest finds this by argument-dependent lookup and prints the expected line for a case
// instead of its raw bytes.
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.line; }

class TraceLine : public testing::TestWithParam<LineCase> {};

TEST_P(TraceLine, ShowsTheCallAndItsAnswer) {
    EXPECT_EQ(trace_line(GetParam().ref, GetParam().access, GetParam().outcome), GetParam().line);
}

// The cases pin down which fields show up. The bus appears on construct but not on later calls
// such as init. A read shows the stored value, or "untouched" when the buffer was left alone. A
// fault is named only when the outcome names one. Members left out of an Access default to 0, so
// {Op::Init} has index 0 and value 0.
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
                 "[tavrix_sim] temperature#0 get_InputRegister reg=4 -> 1 stored=32768"},
        // The aio mode register in hex, as the programs write it; nothing else.
        LineCase{{Kind::Aio, 0, std::nullopt}, {Op::SetOutputRegister, 0, 0x1111}, {Answer::returns(0), ""},
                 "[tavrix_sim] aio#0 set_OutputRegister reg=0 value=0x1111 -> 0"},
        LineCase{{Kind::Aio, 0, std::nullopt}, {Op::GetOutputRegister, 0}, {Answer::read(0x8888), ""},
                 "[tavrix_sim] aio#0 get_OutputRegister reg=0 -> 0 stored=0x8888"},
        LineCase{{Kind::Aio, 0, std::nullopt}, {Op::SetOutputRegister, 0, 0}, {Answer::returns(0), ""},
                 "[tavrix_sim] aio#0 set_OutputRegister reg=0 value=0x0000 -> 0"},
        LineCase{{Kind::Aio, 0, std::nullopt}, {Op::SetOutputRegister, 0, 0xABCD}, {Answer::returns(3), ""},
                 "[tavrix_sim] aio#0 set_OutputRegister reg=0 value=0xABCD -> 3"},
        LineCase{{Kind::Aio, 0, std::nullopt}, {Op::GetOutputRegister, 0}, {Answer::refused_read(), ""},
                 "[tavrix_sim] aio#0 get_OutputRegister reg=0 -> 1 stored=0x8000"},
        LineCase{{Kind::Aio, 0, std::nullopt}, {Op::GetInputRegister, 0}, {Answer::read(24000), ""},
                 "[tavrix_sim] aio#0 get_InputRegister reg=0 -> 0 stored=24000"},
        LineCase{{Kind::Relay, 0, 3}, {Op::SetOutputRegister, 0, 255}, {Answer::returns(0), "module_faults.relay.config_mask"},
                 "[tavrix_sim] relay#0 set_OutputRegister reg=0 value=255 -> 0 fault=module_faults.relay.config_mask"},
        LineCase{{Kind::Pwm, 0, 3}, {Op::GetOutputRegister, 0}, {Answer::read(500), ""},
                 "[tavrix_sim] pwm#0 get_OutputRegister reg=0 -> 0 stored=500"}));

// A file gets its lines through a buffer, written out at every fault and
// when the trace is closed.
TEST(CallTrace, FileGetsTheLinesAtEachFaultAndAtTheEnd) {
    testsupport::TempDir dir;
    const std::string path = dir.file("trace");
    const ModuleRef aio{Kind::Aio, 0, std::nullopt};
    {
        // The inner block ends the trace's life before the last check, so the destructor has to
        // write what is still buffered.
        CallTrace trace;
        trace.open(path);
        trace.record(aio, {Op::ConnectionTest}, {Answer::returns(0), ""});
        trace.record(aio, {Op::Init}, {Answer::returns(1), "faults[0]"});
        // Read while the trace is still open: the fault line must have pushed out the plain line
        // buffered before it, in order.
        EXPECT_EQ(testsupport::read_file(path),
                  "[tavrix_sim] aio#0 ConnectionTest -> 0\n[tavrix_sim] aio#0 init -> 1 fault=faults[0]\n");
        // This line has no fault, so it may wait in the buffer until the block ends.
        trace.record(aio, {Op::Destroy}, {Answer::returns(0), ""});
    }
    EXPECT_EQ(testsupport::read_file(path),
              "[tavrix_sim] aio#0 ConnectionTest -> 0\n[tavrix_sim] aio#0 init -> 1 fault=faults[0]\n"
              "[tavrix_sim] aio#0 destroy -> 0\n");
}

TEST(CallTrace, UnopenableFileThrows) {
    testsupport::TempDir dir;
    CallTrace trace;
    // The parent folder does not exist, so the file cannot be created.
    EXPECT_THROW(trace.open(dir.file("no-such-dir/trace")), SettingError);
}

const ModuleRef kAio{Kind::Aio, 0, std::nullopt};

// The message of open's refusal, or "" when it opened.
std::string refusal(const std::string& target, const std::vector<InputFile>& inputs = {}) {
    // A new trace for each call, so one refusal cannot affect the next. If open() succeeds, the
    // target is really opened and is closed again on return.
    CallTrace trace;
    try {
        trace.open(target, inputs);
    } catch (const SettingError& e) {
        return e.what();
    }
    return "";
}

// Refused before anything is created or emptied; a FIFO without a reader
// is refused at once instead of holding the program.
TEST(CallTrace, RefusesAFifoAFolderAndTheFilesTheRunReads) {
    testsupport::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    testsupport::write_file(dir.file("s.json"), "{}");
    // The symbolic link and the hard link give the scenario file two more names. A check that
    // compared paths would miss both; comparing file identities catches them.
    ASSERT_EQ(::symlink(dir.file("s.json").c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(::link(dir.file("s.json").c_str(), dir.file("hard").c_str()), 0);
    // The identity comes from reading the file the way the settings code does, so the test
    // compares the same kind of identity as a real run.
    const std::vector<InputFile> inputs = {{read_setting_file(dir.file("s.json"), "scenario").id, "the scenario"}};
    EXPECT_EQ(refusal(dir.file("fifo")), "trace " + dir.file("fifo") + ": cannot write: a FIFO, not a regular file");
    EXPECT_EQ(refusal(dir.path()), "trace " + dir.path() + ": cannot write: a directory, not a regular file");
    for (const char* name : {"s.json", "link", "hard"}) {
        EXPECT_EQ(refusal(dir.file(name), inputs),
                  "trace " + dir.file(name) + ": is the scenario file; the trace would overwrite it");
    }
    // Still the text written above, so none of the three refusals emptied the file first.
    EXPECT_EQ(testsupport::read_file(dir.file("s.json")), "{}");
    // The line break in the path is shown as a backslash and an n, inside quotes, which keeps the
    // message on one line. The open itself fails because the folder is missing.
    EXPECT_EQ(refusal(dir.file("a\nb/trace")),
              "trace \"" + dir.file("a\\nb/trace") + "\": cannot open: No such file or directory");
}

// A character device is a place to write to: a terminal, /dev/null.
TEST(CallTrace, WritesToACharacterDevice) {
    CallTrace trace;
    trace.open("/dev/null");
    trace.record(kAio, {Op::Init}, {Answer::returns(0), ""});
    // An empty result means that every line was accepted, though the device keeps none of them.
    EXPECT_EQ(trace.close(), "");
}

// Lines that could not be written are reported when the trace is closed.
TEST(CallTrace, CloseSaysWhenTheTraceWasNotWrittenWhole) {
    CallTrace trace;
    // On Linux this device opens normally but fails each write with "No space left on device",
    // which stands for a disk that fills up during a run.
    trace.open("/dev/full");
    // A line without a fault stays in the buffer, so here the error first shows when close()
    // writes it out.
    trace.record(kAio, {Op::Init}, {Answer::returns(0), ""});
    EXPECT_EQ(trace.close(), "trace /dev/full: not written whole: No space left on device");
    // The first close() has handed over its message, so a second one must not report the same loss
    // again.
    EXPECT_EQ(trace.close(), "") << "said once";
}

TEST(CallTrace, FaultLineOnAFullDeviceIsSeenAtOnce) {
    CallTrace trace;
    trace.open("/dev/full");
    // The fault forces the buffer out, so the write already fails inside record(), well before the
    // trace is closed.
    trace.record(kAio, {Op::Init}, {Answer::returns(1), "faults[0]"});
    // A further line after the failure must neither throw nor wipe out the remembered error.
    trace.record(kAio, {Op::Destroy}, {Answer::returns(0), ""});
    // The same message as when the error first shows at close, so a caller needs to look in one
    // place only.
    EXPECT_EQ(trace.close(), "trace /dev/full: not written whole: No space left on device");
}

TEST(CallTrace, WholeTraceClosesWithoutMessage) {
    testsupport::TempDir dir;
    CallTrace trace;
    trace.open(dir.file("trace"));
    // None of these lines names a fault, so no flush is forced between them; 285000 bytes have to
    // get through by ordinary buffering.
    for (int i = 0; i < 5000; ++i) trace.record(kAio, {Op::GetInputRegister, 1}, {Answer::read(1), ""});
    EXPECT_EQ(trace.close(), "");
    // Each line is "[tavrix_sim] aio#0 get_InputRegister reg=1 -> 0 stored=1", 56 characters plus
    // the line break. The size therefore shows a line lost, doubled or cut short; a change to the
    // line format changes the 57.
    EXPECT_EQ(testsupport::read_file(dir.file("trace")).size(), 5000U * 57U);
}

}  // namespace
