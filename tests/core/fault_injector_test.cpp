// The fault injector on models and scenarios built by hand, as the parser
// would never let them through too: a fault the module has no feature for
// is ignored, never applied through a cast.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "printers.h"
#include "tavrix_sim/fault_injector.h"
#include "tavrix_sim/models.h"

namespace {

using namespace tavrix_sim;

FaultRule rule(Kind module, Op op) {
    FaultRule r;
    r.module = module;
    r.op = op;
    return r;
}

Scenario with_faults(std::vector<FaultRule> faults) {
    Scenario s;
    s.faults = std::move(faults);
    return s;
}

// Constructed as the library does (a PWM module with 200 Hz), then init().
std::unique_ptr<ModuleModel> initialised(Kind kind) {
    auto model = make_model(kind, 0);
    EXPECT_EQ(model->serve(Access{Op::Construct, 0, 200}, true).code, code::Ok);
    EXPECT_EQ(model->serve(Access{Op::Init}, true).code, code::Ok);
    return model;
}

std::optional<std::uint16_t> read_output(ModuleModel& model, std::uint8_t reg) {
    return model.serve(Access{Op::GetOutputRegister, reg}, true).buffer;
}

class WithoutModes : public testing::TestWithParam<Kind> {};

// Only the aio module has channel modes; a rule naming one matches no call
// of another module, which then answers as its own.
TEST_P(WithoutModes, RuleWithAModeNeverMatches) {
    auto model = initialised(GetParam());
    FaultRule r = rule(GetParam(), Op::SetOutputRegister);
    r.mode = 1;
    r.code = 7;
    r.data.effect = DataEffect::Written;
    FaultInjector faults(with_faults({r}));
    const Outcome outcome = faults.answer(*model, Access{Op::SetOutputRegister, 1, 0x55}, true);
    EXPECT_EQ(outcome.fault, "");
    EXPECT_EQ(outcome.answer.code, model->serve(Access{Op::SetOutputRegister, 1, 0x55}, true).code);
}

// "clipped" needs the register's range, which only the aio module has:
// the write is swallowed, nothing is stored.
TEST_P(WithoutModes, ClippedWriteStoresNothing) {
    auto model = initialised(GetParam());
    const auto before = read_output(*model, 1);
    FaultRule r = rule(GetParam(), Op::SetOutputRegister);
    r.data.effect = DataEffect::Clipped;
    FaultInjector faults(with_faults({r}));
    const Outcome outcome = faults.answer(*model, Access{Op::SetOutputRegister, 1, 0x55}, true);
    EXPECT_EQ(outcome.fault, "faults[0]");
    EXPECT_EQ(outcome.answer.code, code::Ok);
    EXPECT_EQ(read_output(*model, 1), before);
}

INSTANTIATE_TEST_SUITE_P(Kinds, WithoutModes, testing::Values(Kind::Relay, Kind::Pwm, Kind::Temperature),
                         [](const testing::TestParamInfo<Kind>& info) { return kind_name(info.param); });

TEST(FaultInjector, ModeRuleMatchesOnlyWhileEveryChannelIsInThatMode) {
    AioModel aio(0);
    ASSERT_EQ(aio.serve(Access{Op::Init}, true).code, code::Ok);
    FaultRule r = rule(Kind::Aio, Op::SetOutputRegister);
    r.index = 1;
    r.mode = AioModel::VoltageOutput;
    r.code = 9;
    FaultInjector faults(with_faults({r}));
    ASSERT_EQ(aio.serve(Access{Op::SetOutputRegister, 0, 0x1121}, true).code, code::Ok);
    EXPECT_EQ(faults.answer(aio, Access{Op::SetOutputRegister, 1, 500}, true).fault, "");
    ASSERT_EQ(aio.serve(Access{Op::SetOutputRegister, 0, 0x1111}, true).code, code::Ok);
    const Outcome outcome = faults.answer(aio, Access{Op::SetOutputRegister, 1, 500}, true);
    EXPECT_EQ(outcome.fault, "faults[0]");
    EXPECT_EQ(outcome.answer.code, 9);
}

TEST(FaultInjector, ClippedWriteOnAioTakesTheNearestValueInRange) {
    AioModel aio(0);
    ASSERT_EQ(aio.serve(Access{Op::Init}, true).code, code::Ok);
    ASSERT_EQ(aio.serve(Access{Op::SetOutputRegister, 0, 0x1111}, true).code, code::Ok);
    FaultRule r = rule(Kind::Aio, Op::SetOutputRegister);
    r.data.effect = DataEffect::Clipped;
    FaultInjector faults(with_faults({r}));
    EXPECT_EQ(faults.answer(aio, Access{Op::SetOutputRegister, 1, 12000}, true).answer.code, code::Ok);
    EXPECT_EQ(read_output(aio, 1), 10000);
}

// A configuration mask fits the module that has a configuration register;
// on another it changes nothing; without one the module is good again.
TEST(FaultInjector, ConfigMaskFitsOnlyAModuleThatHasOne) {
    Scenario s;
    s.module_faults[Kind::Relay].config_mask = 0xFF;
    s.module_faults[Kind::Aio].config_mask = 0xFF;
    const FaultInjector faulty(s);

    auto aio = initialised(Kind::Aio);
    faulty.fit(*aio);
    EXPECT_EQ(aio->serve(Access{Op::SetOutputRegister, 0, 0x1111}, true).code, code::Ok);
    EXPECT_EQ(read_output(*aio, 0), 0x1111);

    auto relay = initialised(Kind::Relay);
    faulty.fit(*relay);
    ASSERT_EQ(relay->serve(Access{Op::SetOutputRegister, 0, 0xA5}, true).code, code::Ok);
    EXPECT_EQ(read_output(*relay, 0), 0xA5);
    FaultInjector().fit(*relay);
    ASSERT_EQ(relay->serve(Access{Op::SetOutputRegister, 0, 0xA5}, true).code, code::Ok);
    EXPECT_EQ(read_output(*relay, 0), 0x05);
}

// Every fault counts the calls it matches; the first in the scenario that
// fires decides.
TEST(FaultInjector, FirstFiringFaultDecidesAndOccurrencesCount) {
    auto aio = initialised(Kind::Aio);
    FaultRule second = rule(Kind::Aio, Op::GetInputRegister);
    second.index = 0;
    second.occurrence = 2;
    second.code = 5;
    FaultRule every = rule(Kind::Aio, Op::GetInputRegister);
    every.code = 6;
    FaultInjector faults(with_faults({second, every}));
    std::vector<int> codes;
    std::vector<std::string> decided;
    for (int call = 0; call < 3; ++call) {
        const Outcome outcome = faults.answer(*aio, Access{Op::GetInputRegister, 0}, true);
        codes.push_back(outcome.answer.code);
        decided.push_back(outcome.fault);
    }
    EXPECT_EQ(codes, (std::vector<int>{6, 5, 6}));
    EXPECT_EQ(decided, (std::vector<std::string>{"faults[1]", "faults[0]", "faults[1]"}));
}

TEST(FaultInjector, ReadFaultsDecideWhatTheBufferGets) {
    auto aio = initialised(Kind::Aio);
    FaultRule untouched = rule(Kind::Aio, Op::GetInputRegister);
    untouched.index = 0;
    untouched.data.effect = DataEffect::Untouched;
    FaultRule value = rule(Kind::Aio, Op::GetInputRegister);
    value.index = 1;
    value.data = DataFault{DataEffect::Value, 1234};
    FaultInjector faults(with_faults({untouched, value}));
    EXPECT_EQ(faults.answer(*aio, Access{Op::GetInputRegister, 0}, true).answer.buffer, std::nullopt);
    const Answer answer = faults.answer(*aio, Access{Op::GetInputRegister, 1}, true).answer;
    EXPECT_EQ(answer.code, code::NotAvailable) << "the module's own code: input 1 is not served in mode 0";
    EXPECT_EQ(answer.buffer, 1234);
}

// A failed init() never reaches the module, which stays uninitialised.
TEST(FaultInjector, ModuleFaultOnInitKeepsTheModuleUninitialised) {
    auto aio = make_model(Kind::Aio, 0);
    Scenario s;
    s.module_faults[Kind::Aio].init = 3;
    FaultInjector faults(s);
    const Outcome outcome = faults.answer(*aio, Access{Op::Init}, true);
    EXPECT_EQ(outcome.answer.code, 3);
    EXPECT_EQ(outcome.fault, "module_faults.aio.init");
    EXPECT_FALSE(aio->initialised());
}

}  // namespace
