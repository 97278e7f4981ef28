// The simulated relay module, PWM and temperature modules and the I2C bus,
// driven through the library's own classes.
#include <gtest/gtest.h>

#include <libtavrix/grund.h>
#include <libtavrix/pwm.h>
#include <libtavrix/rel.h>

#include <memory>

#include "tavrix_sim/bench_control.h"

namespace {

// The bench first: the bus and the module are made on the test's own bench.
class Relay : public testing::Test {
protected:
    // A relay module needs init before its registers answer, so a failure here ends the test
    // before its body starts.
    void SetUp() override {
        ASSERT_EQ(module->ConnectionTest(), 0);
        ASSERT_EQ(module->init(), 0);
    }
    // Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function
    // that returns one. After a failed read the test goes on with whatever is in data.
    __uint16_t read(__uint8_t reg) {
        __uint16_t data = 0;
        EXPECT_EQ(module->get_OutputRegister(reg, &data), 0);
        return data;
    }

    // Each member needs the one before it: the handle is opened on this bench, and the module is
    // built on that handle. Destruction runs the other way round, so the module goes while its
    // bench still exists.
    tavrix_sim::ScopedBench bench;
    int bus = i2c_open("/dev/i2c-1");
    std::unique_ptr<RelayModule> module = std::make_unique<RelayModule>(bus, 0, nullptr);
};

struct ConfigCase {
    __uint16_t written;
    __uint16_t kept;
};

void PrintTo(const ConfigCase& c, std::ostream* out) { *out << std::hex << "0x" << c.written << " keeps 0x" << c.kept; }

class RelayConfig : public Relay, public testing::WithParamInterface<ConfigCase> {};

// The write is accepted with 0 even when bits are lost: 0xA5 is taken and reads back as 0x05.
// Callers cannot tell from the return code that the upper four bits were dropped.
TEST_P(RelayConfig, KeepsTheLowFourBits) {
    ASSERT_EQ(module->set_OutputRegister(0, GetParam().written), 0);
    EXPECT_EQ(read(0), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(Values, RelayConfig,
                         testing::Values(ConfigCase{0xFF, 0x0F}, ConfigCase{0x00, 0x00}, ConfigCase{0xA5, 0x05},
                                         ConfigCase{0xF0, 0x00}, ConfigCase{0x0C, 0x0C}));

// Values above 0xFF are refused with 3 on both registers. For register 0 this differs from the
// silent cut within a byte: 0xF0 is accepted and kept as 0, while 0x100 is refused.
TEST_F(Relay, RelayRegisterKeepsEightBitsAndRefusesMore) {
    ASSERT_EQ(module->set_OutputRegister(1, 0xFF), 0);
    EXPECT_EQ(read(1), 0xFF);
    EXPECT_EQ(module->set_OutputRegister(1, 0x1FF), 3);
    EXPECT_EQ(module->set_OutputRegister(0, 0x100), 3);
    EXPECT_EQ(read(1), 0xFF);
}

TEST_F(Relay, CoilsAreTheBitsOfTheRelayRegister) {
    for (__uint8_t coil = 0; coil < 8; ++coil) {
        // Clears the register before each coil, so exactly one bit may be set afterwards. For coil
        // 5 the register must read 0x20.
        ASSERT_EQ(module->set_OutputRegister(1, 0), 0);
        ASSERT_EQ(module->set_OutputBit(coil, true), 0);
        EXPECT_EQ(read(1), 1U << coil) << int(coil);
    }
    // 0xA5 has bits 0, 2, 5 and 7 set, a mix that would show coils read in the wrong order within
    // each half. Switching coil 7 off takes away 0x80 and must leave the other three, hence 0x25.
    ASSERT_EQ(module->set_OutputRegister(1, 0xA5), 0);
    for (__uint8_t coil = 0; coil < 8; ++coil) {
        bool state = false;
        ASSERT_EQ(module->get_OutputBit(coil, &state), 0);
        EXPECT_EQ(state, ((0xA5 >> coil) & 1) != 0) << int(coil);
    }
    ASSERT_EQ(module->set_OutputBit(7, false), 0);
    EXPECT_EQ(read(1), 0x25);
}

// Coil 8 and register 2 are the first beyond the module's eight coils and two registers. It has no
// inputs, so input bit 0 and input register 0 are refused as well.
TEST_F(Relay, AnythingBeyondTheModuleAnswersOne) {
    __uint16_t data = 0;
    bool state = false;
    EXPECT_EQ(module->set_OutputBit(8, true), 1);
    EXPECT_EQ(module->set_OutputRegister(2, 1), 1);
    EXPECT_EQ(module->get_OutputRegister(2, &data), 1);
    EXPECT_EQ(data, 0x8000);
    EXPECT_EQ(module->get_InputBit(0, &state), 1);
    EXPECT_EQ(module->get_InputRegister(0, &data), 1);
}

// A faulty module's configuration register keeps what the scenario says,
// and a good one's again once the scenario is gone.
TEST_F(Relay, ConfigMaskComesAndGoesWithTheScenario) {
    tavrix_sim::Scenario faulty;
    faulty.module_faults[tavrix_sim::Kind::Relay].config_mask = 0xFF;
    // The scenario is changed under a module that is already running, and no new init is needed
    // for the mask to apply.
    bench.use_scenario(faulty);
    ASSERT_EQ(module->set_OutputRegister(0, 0xA5), 0);
    EXPECT_EQ(read(0), 0xA5);
    bench.use_scenario({});
    // The value is written anew, so the check is about a write under the good mask and not about
    // what was stored under the faulty one.
    ASSERT_EQ(module->set_OutputRegister(0, 0xA5), 0);
    EXPECT_EQ(read(0), 0x05);
}

TEST_F(Relay, CountsLiveRelayModules) {
    // Compares with the count taken here because the fixture's own module is already in it. The
    // inner block ends the second module's life, which must bring the count back down.
    const int before = RelayModule::RelayModuleCount;
    {
        RelayModule second(bus, 1, nullptr);
        EXPECT_EQ(RelayModule::RelayModuleCount, before + 1);
    }
    EXPECT_EQ(RelayModule::RelayModuleCount, before);
}

TEST(Bus, OnlyTheBoardsBusOpensAndAModuleOnAnotherNeverAnswers) {
    const tavrix_sim::ScopedBench bench;
    const int good = i2c_open("/dev/i2c-1");
    EXPECT_GE(good, 0);
    EXPECT_NE(i2c_open("/dev/i2c-1"), good) << "every open gives its own handle";
    EXPECT_EQ(i2c_open("/dev/i2c-7"), -1);
    EXPECT_EQ(i2c_open(nullptr), -1);
    // -1 is what a failed i2c_open returns. The constructor accepts it, and the error first shows
    // in ConnectionTest and init.
    RelayModule relay(-1, 0, nullptr);
    EXPECT_EQ(relay.ConnectionTest(), 1);
    EXPECT_EQ(relay.init(), 1);
    PwmModule pwm(good + 100, 0, nullptr, 200);
    EXPECT_EQ(pwm.ConnectionTest(), 1);
}

// A new bench has no open bus: a handle of the bench before is unknown.
TEST(Bus, HandlesDoNotOutliveTheirBench) {
    // Lives outside the inner block so that the number survives the bench that gave it out. No bus
    // is opened on the second bench, so nothing there stands behind the number.
    int handle = -1;
    {
        const tavrix_sim::ScopedBench bench;
        handle = i2c_open("/dev/i2c-1");
    }
    const tavrix_sim::ScopedBench bench;
    RelayModule relay(handle, 0, nullptr);
    EXPECT_EQ(relay.ConnectionTest(), 1);
}

TEST(Pwm, KeepsItsFrequencyAndRefusesOneItCannotRun) {
    tavrix_sim::ScopedBench bench;
    const int bus = i2c_open("/dev/i2c-1");
    {
        PwmModule pwm(bus, 0, nullptr, 200);
        // The frequency reaches the bench with the constructor, before init is called.
        EXPECT_EQ(bench.pwm(0).frequency(), 200);
        EXPECT_EQ(pwm.ConnectionTest(), 0);
        EXPECT_EQ(pwm.init(), 0);
        EXPECT_EQ(pwm.set_OutputRegister(3, 500), 0);
        // 1001 is refused with 3 and the 500 stored before must still be there.
        EXPECT_EQ(pwm.set_OutputRegister(3, 1001), 3);
        __uint16_t duty = 0;
        EXPECT_EQ(pwm.get_OutputRegister(3, &duty), 0);
        EXPECT_EQ(duty, 500);
    }
    // An unusable frequency does not stop the constructor or the connection test; init is the call
    // that reports it, with 3.
    PwmModule fast(bus, 1, nullptr, 5000);
    EXPECT_EQ(fast.ConnectionTest(), 0);
    EXPECT_EQ(fast.init(), 3);
}

TEST(Temperature, ReadsItsFourSensorsAfterInit) {
    tavrix_sim::ScopedBench bench;
    TemperatureModule temp(0, nullptr);
    __uint16_t data = 0;
    EXPECT_EQ(temp.get_InputRegister(0, &data), 1);
    ASSERT_EQ(temp.init(), 0);
    // Set after init, so the read must give the sensor's present value. -40 arrives as 65496 in
    // the unsigned register, which is why it is cast back.
    bench.temperature(0).set_decidegrees(2, -40);
    EXPECT_EQ(temp.get_InputRegister(2, &data), 0);
    EXPECT_EQ(static_cast<__int16_t>(data), -40);
    // The sensors are registers 0 to 3, so 4 is the first one refused, and the module takes no
    // output writes.
    EXPECT_EQ(temp.get_InputRegister(4, &data), 1);
    EXPECT_EQ(temp.set_OutputRegister(0, 1), 1);
}

}  // namespace
