// The simulated analog I/O module, driven through the library's own class:
// which registers each channel mode serves, which values it takes, what a
// refusal leaves behind.
#include <gtest/gtest.h>

#include <libtavrix/tavrix_modul.h>

#include <set>
#include <vector>

#include "tavrix_sim/bench_control.h"

namespace {

// What a refused register read puts into the caller's buffer, together with the return code 1. A
// refused bit read behaves differently and leaves its buffer as it was.
constexpr __uint16_t kRefused = 0x8000;

// The bench first: the module object is made on the test's own bench.
class AioModule : public testing::Test {
protected:
    // The order matters to the tests: until init has run, register and bit calls answer 1. A
    // failed ASSERT in SetUp also keeps the test body from running on a module that is not ready.
    void SetUp() override {
        ASSERT_EQ(module.ConnectionTest(), 0);
        ASSERT_EQ(module.init(), 0);
    }

    // Members are made in the order they are declared and destroyed in reverse, so the bench
    // exists before the module's constructor runs and is still there during its destructor.
    // Swapping these two lines would break both.
    tavrix_sim::ScopedBench bench;
    Aio_Module module{0, nullptr};
};

// Registers served in each mode when all four channels are in it; every
// register up to 20 that is not listed must answer 1.
struct ServedCase {
    // The word repeats one mode code in all four nibbles. Register 0 is not listed among the
    // outputs, because it holds the mode word itself and is checked apart from the others.
    __uint16_t word;
    std::set<int> inputs;
    std::set<int> outputs;
};

void PrintTo(const ServedCase& c, std::ostream* out) { *out << "mode word 0x" << std::hex << c.word; }

class ServedRegisters : public AioModule, public testing::WithParamInterface<ServedCase> {};

// Sets the mode word, then tries each register and compares the return code with the sets of the
// case. Since data is cleared before each read, a 0x8000 found afterwards was put there by that
// very refusal and is not left over from the one before.
TEST_P(ServedRegisters, OnlyTheModesRegistersAnswer) {
    const auto& c = GetParam();
    ASSERT_EQ(module.set_OutputRegister(0, c.word), 0);
    __uint16_t data = 0;
    ASSERT_EQ(module.get_OutputRegister(0, &data), 0);
    EXPECT_EQ(data, c.word);
    for (int reg = 0; reg <= 20; ++reg) {
        data = 0;
        const int code = module.get_InputRegister(static_cast<__uint8_t>(reg), &data);
        EXPECT_EQ(code, c.inputs.count(reg) ? 0 : 1) << "input " << reg;
        if (code == 1) {
            EXPECT_EQ(data, kRefused) << "input " << reg;
        }
    }
    // Starts at 1, unlike the input loop, because output register 0 answers in every mode and was
    // read back above.
    for (int reg = 1; reg <= 20; ++reg) {
        data = 0;
        const int code = module.get_OutputRegister(static_cast<__uint8_t>(reg), &data);
        EXPECT_EQ(code, c.outputs.count(reg) ? 0 : 1) << "output " << reg;
        if (code == 1) {
            EXPECT_EQ(data, kRefused) << "output " << reg;
        }
    }
}

// The sets follow the channel number n from 1 to 4. Mode 3 serves outputs n and n+8, so 0x3333
// gives 1 to 4 and 9 to 12; mode 1 serves outputs n and n+4, mode 4 inputs n and n+12, and mode 7
// only inputs n+4. Input 0 answers in each mode.
INSTANTIATE_TEST_SUITE_P(
    EachMode, ServedRegisters,
    testing::Values(ServedCase{0x0000, {0}, {}},
                    ServedCase{0x1111, {0}, {1, 2, 3, 4, 5, 6, 7, 8}},
                    ServedCase{0x2222, {0, 1, 2, 3, 4, 9, 10, 11, 12}, {}},
                    ServedCase{0x3333, {0}, {1, 2, 3, 4, 9, 10, 11, 12}},
                    ServedCase{0x4444, {0, 1, 2, 3, 4, 13, 14, 15, 16}, {}},
                    ServedCase{0x5555, {0}, {1, 2, 3, 4, 9, 10, 11, 12}},
                    ServedCase{0x6666, {0, 1, 2, 3, 4, 13, 14, 15, 16}, {}},
                    ServedCase{0x7777, {0, 5, 6, 7, 8}, {}},
                    ServedCase{0x8888, {0}, {}}));

// One write to an output register after a first value was stored there.
struct WriteCase {
    // In the rows that expect a refusal, first differs from value and read_back equals first. That
    // shows a refused write leaves the stored value in place.
    __uint16_t word;
    __uint8_t reg;
    __uint16_t first;  // stored before, accepted
    __uint16_t value;
    int code;
    __uint16_t read_back;  // what the register then reads (within 1 on 9..12)
};

// The register is converted to int because a __uint8_t would be streamed as a character.
void PrintTo(const WriteCase& c, std::ostream* out) {
    *out << "mode word 0x" << std::hex << c.word << std::dec << ", register " << int(c.reg) << " takes " << c.first
         << " then " << c.value;
}

class OutputWrites : public AioModule, public testing::WithParamInterface<WriteCase> {};

TEST_P(OutputWrites, TakeOrRefuseAndReadBack) {
    const auto& c = GetParam();
    ASSERT_EQ(module.set_OutputRegister(0, c.word), 0);
    ASSERT_EQ(module.set_OutputRegister(c.reg, c.first), 0);
    EXPECT_EQ(module.set_OutputRegister(c.reg, c.value), c.code);
    __uint16_t data = 0;
    ASSERT_EQ(module.get_OutputRegister(c.reg, &data), 0);
    // Registers 9 to 12 may come back one count off, the lower ones must be exact.
    if (c.reg >= 9) {
        EXPECT_NEAR(data, c.read_back, 1);
    } else {
        EXPECT_EQ(data, c.read_back);
    }
}

// The rows sit on both sides of each limit: 10000 is taken and 10001 refused in mode 1, 1000 and
// 1001 on register 4 in mode 3, 20000 and 20001 on the current registers. Modes 3 and 5 differ at
// the low end: register 9 takes 3999 under 0x3333 but refuses it under 0x5555, where 4000 is the
// lowest value taken.
INSTANTIATE_TEST_SUITE_P(
    Ranges, OutputWrites,
    testing::Values(WriteCase{0x1111, 1, 500, 500, 0, 500}, WriteCase{0x1111, 5, 5000, 5000, 0, 5000},
                    WriteCase{0x1111, 8, 0, 10000, 0, 10000}, WriteCase{0x1111, 1, 500, 10001, 3, 500},
                    WriteCase{0x1111, 8, 5000, 10001, 3, 5000}, WriteCase{0x3333, 1, 500, 1000, 0, 1000},
                    WriteCase{0x3333, 4, 500, 1001, 3, 500}, WriteCase{0x3333, 9, 10000, 0, 0, 0},
                    WriteCase{0x3333, 9, 10000, 3999, 0, 3999}, WriteCase{0x3333, 12, 10000, 20000, 0, 20000},
                    WriteCase{0x3333, 9, 10000, 20001, 3, 10000}, WriteCase{0x5555, 1, 500, 1001, 3, 500},
                    WriteCase{0x5555, 9, 10000, 3999, 3, 10000}, WriteCase{0x5555, 10, 10000, 4000, 0, 4000},
                    WriteCase{0x5555, 11, 10000, 20001, 3, 10000}));

// Whether the register is served is decided before the value is looked at. 20001 would give 3
// where register 9 is an output, but in these modes, which have no outputs beyond register 0, it
// gives 1 like any other value.
TEST_F(AioModule, RefusedWriteOnAnUnservedRegisterAnswersOneWhateverTheValue) {
    for (__uint16_t word : {0x0000, 0x2222, 0x4444, 0x6666, 0x7777, 0x8888}) {
        ASSERT_EQ(module.set_OutputRegister(0, word), 0);
        for (__uint16_t value : {0, 500, 10000, 20001, 0xFFFF}) {
            EXPECT_EQ(module.set_OutputRegister(9, value), 1) << std::hex << word << " " << std::dec << value;
        }
    }
}

// The current outputs go through a converter: never more than one count off.
TEST_F(AioModule, CurrentOutputReadsBackWithinOneCountOverTheWholeRange) {
    ASSERT_EQ(module.set_OutputRegister(0, 0x3333), 0);
    int off_by_one = 0;
    // Goes through all 20001 values. The ASSERTs end the test at the first bad one, so a broken
    // converter does not print thousands of failures.
    for (unsigned value = 0; value <= 20000; ++value) {
        ASSERT_EQ(module.set_OutputRegister(9, static_cast<__uint16_t>(value)), 0);
        __uint16_t data = 0;
        ASSERT_EQ(module.get_OutputRegister(9, &data), 0);
        ASSERT_NEAR(data, value, 1) << value;
        // The comparison binds tighter than the addition, so this adds 1 for each value that came
        // back changed.
        off_by_one += data != value;
    }
    EXPECT_GT(off_by_one, 0) << "a converter that is always exact is not what the module has";
}

// One unknown nibble is enough to refuse the whole word: 0x2229 is wrong only in channel 1 and
// 0x0A00 only in channel 3. Nothing of the word is taken over, not even its valid nibbles.
TEST_F(AioModule, ModeWordWithAnUnknownCodeIsRefusedAndKeepsTheOldWord) {
    ASSERT_EQ(module.set_OutputRegister(0, 0x2222), 0);
    for (__uint16_t bad : {0x9999, 0x2229, 0xF000, 0x0A00}) {
        EXPECT_EQ(module.set_OutputRegister(0, bad), 3) << std::hex << bad;
    }
    __uint16_t data = 0;
    ASSERT_EQ(module.get_OutputRegister(0, &data), 0);
    EXPECT_EQ(data, 0x2222);
}

// Channel 1 sits in the low nibble; each channel serves only its own registers.
TEST_F(AioModule, ChannelsFollowTheirOwnNibble) {
    ASSERT_EQ(module.set_OutputRegister(0, 0x7421), 0);  // ch1 V out, ch2 V in, ch3 mA in, ch4 temp
    __uint16_t data = 0;
    EXPECT_EQ(module.set_OutputRegister(1, 1234), 0);
    // Channel 2 is in mode 2, which has inputs only, so output 2 is refused while input 2 answers
    // below.
    EXPECT_EQ(module.set_OutputRegister(2, 1234), 1);
    EXPECT_EQ(module.get_InputRegister(2, &data), 0);
    EXPECT_EQ(module.get_InputRegister(10, &data), 0);
    // Register 11 would be channel 3 in mode 2 (3+8). In mode 4 the channel answers at 15 (3+12)
    // instead, and channel 4 in mode 7 at 8 (4+4).
    EXPECT_EQ(module.get_InputRegister(11, &data), 1);
    EXPECT_EQ(module.get_InputRegister(15, &data), 0);
    EXPECT_EQ(module.get_InputRegister(8, &data), 0);
    EXPECT_EQ(module.get_InputRegister(5, &data), 1);
}

// Word 0x0742 puts channel 1 in mode 2, channel 2 in mode 4 and channel 3 in mode 7, matching the
// quantity set on each terminal. Terminals are counted from 1, like the channels.
TEST_F(AioModule, InputsReadWhatIsConnected) {
    auto& sim = bench.aio(0);
    sim.terminal(1).millivolts = 7500;
    sim.terminal(2).microamps = 4000;
    sim.terminal(3).decidegrees = -125;
    ASSERT_EQ(module.set_OutputRegister(0, 0x0742), 0);
    __uint16_t data = 0;
    ASSERT_EQ(module.get_InputRegister(1, &data), 0);
    EXPECT_EQ(data, 7500);
    ASSERT_EQ(module.get_InputRegister(9, &data), 0);
    // 7500 * 4095 / 10000 is 3071.25, and the register holds the whole part.
    EXPECT_EQ(data, 3071);  // 7.5 V of 10 V on a 12-bit converter
    ASSERT_EQ(module.get_InputRegister(2, &data), 0);
    EXPECT_EQ(data, 4000);
    ASSERT_EQ(module.get_InputRegister(7, &data), 0);
    // The register is unsigned, so -125 travels as 65411 and has to be cast back to a signed
    // 16-bit number.
    EXPECT_EQ(static_cast<__int16_t>(data), -125);
}

// Bits count from 0 and terminals from 1, so the level set on terminal 3 shows up as bit 2.
TEST_F(AioModule, InputBitsAnswerOnlyInDigitalInputMode) {
    bench.aio(0).terminal(3).level = true;
    ASSERT_EQ(module.set_OutputRegister(0, 0x8888), 0);
    std::vector<bool> levels;
    for (__uint8_t bit = 0; bit <= 3; ++bit) {
        bool state = false;
        ASSERT_EQ(module.get_InputBit(bit, &state), 0);
        levels.push_back(state);
    }
    EXPECT_EQ(levels, (std::vector<bool>{false, false, true, false}));
    // Starts as true so that a refused read which cleared the buffer would be noticed further
    // down.
    bool state = true;
    EXPECT_EQ(module.get_InputBit(4, &state), 1);
    ASSERT_EQ(module.set_OutputRegister(0, 0x2222), 0);
    EXPECT_EQ(module.get_InputBit(0, &state), 1);
    EXPECT_TRUE(state) << "a refused bit read leaves the buffer alone";
    EXPECT_EQ(module.set_OutputBit(0, true), 1) << "the module has no output bits";
}

// init clears the mode word and the stored outputs. The mode has to be set again before register 1
// can be read, because with word 0 no output but register 0 is served.
TEST_F(AioModule, InitBringsBackThePowerOnState) {
    ASSERT_EQ(module.set_OutputRegister(0, 0x1111), 0);
    ASSERT_EQ(module.set_OutputRegister(1, 700), 0);
    ASSERT_EQ(module.init(), 0);
    __uint16_t data = 0xFFFF;
    ASSERT_EQ(module.get_OutputRegister(0, &data), 0);
    EXPECT_EQ(data, 0);
    ASSERT_EQ(module.set_OutputRegister(0, 0x1111), 0);
    ASSERT_EQ(module.get_OutputRegister(1, &data), 0);
    EXPECT_EQ(data, 0);
}

// Makes its own bench and module, since the fixture's SetUp would already have called init. The
// write refused at the start is repeated at the end and accepted, which shows that init alone made
// the difference.
TEST(AioUninitialised, AnswersOnlyTheConnectionTest) {
    const tavrix_sim::ScopedBench bench;
    Aio_Module module(0, nullptr);
    __uint16_t data = 0;
    bool state = false;
    EXPECT_EQ(module.set_OutputRegister(0, 0x1111), 1);
    EXPECT_EQ(module.get_OutputRegister(0, &data), 1);
    EXPECT_EQ(data, kRefused);
    data = 0;
    EXPECT_EQ(module.get_InputRegister(0, &data), 1);
    EXPECT_EQ(data, kRefused);
    EXPECT_EQ(module.get_InputBit(0, &state), 1);
    EXPECT_EQ(module.ConnectionTest(), 0);
    EXPECT_EQ(module.init(), 0);
    EXPECT_EQ(module.set_OutputRegister(0, 0x1111), 0);
}

// Module number 2 is taken off the bench before the object is made. The failed init must also
// leave Running false.
TEST(AioUninitialised, ModuleNotFittedFailsConnectionTestAndInit) {
    tavrix_sim::ScopedBench bench;
    bench.aio(2).set_fitted(false);
    Aio_Module module(2, nullptr);
    EXPECT_EQ(module.ConnectionTest(), 1);
    EXPECT_EQ(module.init(), 1);
    EXPECT_FALSE(module.Running);
}

}  // namespace
