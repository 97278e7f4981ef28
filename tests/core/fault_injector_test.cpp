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

// Checks the fault injector with rules and scenarios built in code. A test puts FaultRule values
// or module_faults into a Scenario, builds a FaultInjector from it and sends calls through
// answer() with the model they are meant for. The Outcome carries the answer the caller gets and,
// in fault, the name of the entry that decided it, empty when none did. Calls made straight on the
// model with serve() go past the injector: they set up state or read back what was stored, and
// count for no rule.
FaultRule rule(Kind module, Op op) {
    FaultRule r;
    r.module = module;
    r.op = op;
    return r;
}

// The order of the vector matters: a rule's position gives it its name in an Outcome, so the
// second one is "faults[1]", and an earlier rule wins over a later one. Entries in module_faults
// are left for the caller to add.
Scenario with_faults(std::vector<FaultRule> faults) {
    Scenario s;
    s.faults = std::move(faults);
    return s;
}

// Constructed as the library does (a PWM module with 200 Hz), then init().
std::unique_ptr<ModuleModel> initialised(Kind kind) {
    auto model = make_model(kind, 0);
    // EXPECT and not ASSERT, because googletest's ASSERT macros return without a value and so do
    // not compile in a function that returns one.
    EXPECT_EQ(model->serve(Access{Op::Construct, 0, 200}, true).code, code::Ok);
    EXPECT_EQ(model->serve(Access{Op::Init}, true).code, code::Ok);
    return model;
}

// Reads past the injector, so a check made with it cannot be altered by a rule or use up an
// occurrence. The result is empty when the model put nothing in the buffer, and an empty result
// equals no number.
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
    // If the rule did match, the code would be 7 and the fault "faults[0]".
    const Outcome outcome = faults.answer(*model, Access{Op::SetOutputRegister, 1, 0x55}, true);
    EXPECT_EQ(outcome.fault, "");
    // The same write goes straight to the model, so the expected code is whatever this kind of
    // module gives and needs no table per kind.
    EXPECT_EQ(outcome.answer.code, model->serve(Access{Op::SetOutputRegister, 1, 0x55}, true).code);
}

// "clipped" needs the register's range, which only the aio module has:
// the write is swallowed, nothing is stored.
TEST_P(WithoutModes, ClippedWriteStoresNothing) {
    auto model = initialised(GetParam());
    // Taken from the model rather than written as a number, since the kinds need not start with
    // the same content in register 1.
    const auto before = read_output(*model, 1);
    FaultRule r = rule(GetParam(), Op::SetOutputRegister);
    r.data.effect = DataEffect::Clipped;
    FaultInjector faults(with_faults({r}));
    const Outcome outcome = faults.answer(*model, Access{Op::SetOutputRegister, 1, 0x55}, true);
    EXPECT_EQ(outcome.fault, "faults[0]");
    EXPECT_EQ(outcome.answer.code, code::Ok);
    EXPECT_EQ(read_output(*model, 1), before);
}

// The last argument turns the kind into the end of the test's name. googletest wants these names
// unique and free of spaces and punctuation.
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
    // Register 0 holds one hex digit of mode per channel. 0x1121 leaves one channel in mode 2, so
    // the rule must not match yet. The modes are written on the model itself, which means the
    // injector has to look them up there at the time of each call.
    ASSERT_EQ(aio.serve(Access{Op::SetOutputRegister, 0, 0x1121}, true).code, code::Ok);
    EXPECT_EQ(faults.answer(aio, Access{Op::SetOutputRegister, 1, 500}, true).fault, "");
    // Now all four digits are 1, and the same write that passed before gets code 9.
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
    // The rule gives no return code, so the caller sees Ok and can find out only by reading back
    // that 12000 was stored as 10000.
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
    // The mask has eight bits and the value written next has sixteen. Were the mask applied here,
    // 0x1111 could not come back whole.
    faulty.fit(*aio);
    EXPECT_EQ(aio->serve(Access{Op::SetOutputRegister, 0, 0x1111}, true).code, code::Ok);
    EXPECT_EQ(read_output(*aio, 0), 0x1111);

    auto relay = initialised(Kind::Relay);
    faulty.fit(*relay);
    ASSERT_EQ(relay->serve(Access{Op::SetOutputRegister, 0, 0xA5}, true).code, code::Ok);
    // With the mask 0xFF all of 0xA5 is kept, while a good relay module keeps the low four bits,
    // 0xA5 & 0x0F = 0x05.
    EXPECT_EQ(read_output(*relay, 0), 0xA5);
    // An injector without faults must put the module's own mask back, not just leave the model
    // alone; otherwise the next read would still give 0xA5.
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
    // Call 1 is the first match for faults[0], which waits for its second, so faults[1] answers 6.
    // Call 2 makes faults[0] fire with 5. On call 3 its count is past 2 and faults[1] answers
    // again. faults[0] has to count call 1 although another rule decided it.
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
    // Only the data is set, no code, so the two halves of the answer come from different places:
    // the buffer gets 1234 while the code stays the module's refusal.
    value.data = DataFault{DataEffect::Value, 1234};
    FaultInjector faults(with_faults({untouched, value}));
    EXPECT_EQ(faults.answer(*aio, Access{Op::GetInputRegister, 0}, true).answer.buffer, std::nullopt);
    const Answer answer = faults.answer(*aio, Access{Op::GetInputRegister, 1}, true).answer;
    EXPECT_EQ(answer.code, code::NotAvailable) << "the module's own code: input 1 is not served in mode 0";
    EXPECT_EQ(answer.buffer, 1234);
}

// A failed init() never reaches the module, which stays uninitialised.
TEST(FaultInjector, ModuleFaultOnInitKeepsTheModuleUninitialised) {
    // Made without initialised(), as the init() under test has to be the model's first.
    auto aio = make_model(Kind::Aio, 0);
    Scenario s;
    s.module_faults[Kind::Aio].init = 3;
    FaultInjector faults(s);
    const Outcome outcome = faults.answer(*aio, Access{Op::Init}, true);
    EXPECT_EQ(outcome.answer.code, 3);
    EXPECT_EQ(outcome.fault, "module_faults.aio.init");
    EXPECT_FALSE(aio->initialised());
}

// The trace names the mask on the writes where it made the module keep
// other bits than a good one; the module's answer is its own.
TEST(FaultInjector, ConfigMaskNamesTheWritesItChanged) {
    auto relay = make_model(Kind::Relay, 0);
    Scenario s;
    s.module_faults[Kind::Relay].config_mask = 0xFF;
    FaultInjector faults(s);
    faults.fit(*relay);
    const std::string mask = "module_faults.relay.config_mask";
    // The mask is already fitted and 0xFF has bits a good module would drop, but a write that
    // stores nothing cannot differ.
    EXPECT_EQ(faults.answer(*relay, Access{Op::SetOutputRegister, 0, 0xFF}, true).fault, "")
        << "before init() nothing is kept";
    ASSERT_EQ(faults.answer(*relay, Access{Op::Init}, true).answer.code, code::Ok);
    // Asked halfway on purpose: a mask counts as used once it has changed a stored value, not when
    // it is fitted or when init() succeeds.
    EXPECT_EQ(faults.unused_faults(), std::vector<std::string>{mask + " never changed what a call kept"});
    struct Write {
        std::uint8_t reg;
        std::uint16_t value;
        std::string fault;
    };
    // A good module keeps value & 0x0F in register 0. 0xFF is kept as 0xFF instead of 0x0F and
    // 0x10 as 0x10 instead of 0, so both name the mask. 0x0F comes out the same either way, 0x100
    // is refused, and register 1 is not under the mask.
    for (const Write& w : {Write{0, 0xFF, mask}, Write{0, 0x0F, ""}, Write{0, 0x10, mask}, Write{0, 0x100, ""},
                           Write{1, 0xFF, ""}}) {
        SCOPED_TRACE(std::to_string(w.reg) + " " + std::to_string(w.value));
        const Outcome outcome = faults.answer(*relay, Access{Op::SetOutputRegister, w.reg, w.value}, true);
        EXPECT_EQ(outcome.fault, w.fault);
        EXPECT_EQ(outcome.answer.code, w.value > 0xFF ? code::OutOfRange : code::Ok);
    }
    // 0x10 is the last accepted write to register 0; the refused 0x100 after it left the value
    // alone.
    EXPECT_EQ(read_output(*relay, 0), 0x10);
    EXPECT_TRUE(faults.unused_faults().empty());
}

// Counts start afresh at each init() of the module kind, so every iteration
// of --gtest_repeat meets the same faults; the init() itself is counted
// after the restart, so a rule on its second init() never fires.
TEST(FaultInjector, InitRestartsTheCountsOfItsModuleKind) {
    auto aio = make_model(Kind::Aio, 0);
    auto relay = make_model(Kind::Relay, 0);
    FaultRule second_read = rule(Kind::Aio, Op::GetInputRegister);
    second_read.occurrence = 2;
    second_read.code = 5;
    FaultRule first_init = rule(Kind::Aio, Op::Init);
    first_init.occurrence = 1;
    first_init.data.effect = DataEffect::Module;
    first_init.code = 0;
    FaultRule second_init = rule(Kind::Aio, Op::Init);
    second_init.occurrence = 2;
    second_init.code = 4;
    FaultRule relay_second_read = rule(Kind::Relay, Op::GetOutputRegister);
    relay_second_read.occurrence = 2;
    relay_second_read.code = 6;
    // The order fixes the names expected below: second_read is faults[0], first_init faults[1],
    // second_init faults[2] and relay_second_read faults[3].
    FaultInjector faults(with_faults({second_read, first_init, second_init, relay_second_read}));
    // Six calls, with a relay read on either side of the aio init(), so a restart that wrongly
    // reached the relay's counts would show in the last one.
    const auto iteration = [&] {
        std::vector<std::string> decided;
        decided.push_back(faults.answer(*relay, Access{Op::GetOutputRegister, 0}, true).fault);
        decided.push_back(faults.answer(*aio, Access{Op::Init}, true).fault);
        for (int call = 0; call < 3; ++call) {
            decided.push_back(faults.answer(*aio, Access{Op::GetInputRegister, 0}, true).fault);
        }
        decided.push_back(faults.answer(*relay, Access{Op::GetOutputRegister, 0}, true).fault);
        return decided;
    };
    // The relay's reads 1 and 2 give "" and faults[3]; the aio init() gives faults[1]; aio reads 1
    // to 3 give "", faults[0] and "". In the second round the relay is at reads 3 and 4, past its
    // occurrence.
    const std::vector<std::string> first = {"", "faults[1]", "", "faults[0]", "", "faults[3]"};
    EXPECT_EQ(iteration(), first);
    // The relay rule counts on: no relay init() in between.
    EXPECT_EQ(iteration(), (std::vector<std::string>{"", "faults[1]", "", "faults[0]", "", ""}));
    EXPECT_EQ(faults.unused_faults(),
              std::vector<std::string>{
                  "faults[2] never fired: occurrence 2, but at most 1 matching calls from one init() to the next"});
}

TEST(FaultInjector, NamesEveryEntryThatNeverFired) {
    auto aio = initialised(Kind::Aio);
    FaultRule never = rule(Kind::Aio, Op::GetInputRegister);
    never.index = 99;
    never.code = 1;
    FaultRule every = rule(Kind::Aio, Op::GetInputRegister);
    every.code = 2;
    FaultRule shadowed = rule(Kind::Aio, Op::GetInputRegister);
    shadowed.index = 0;
    shadowed.code = 3;
    FaultRule other_module = rule(Kind::Relay, Op::Init);
    other_module.code = 1;
    // never waits for register 99, which is not read; shadowed matches register 0 but stands
    // behind every, which matches any input register.
    Scenario s = with_faults({never, every, shadowed, other_module});
    s.module_faults[Kind::Pwm].connection_test = 1;
    s.module_faults[Kind::Aio].init = 2;
    FaultInjector faults(s);
    EXPECT_EQ(faults.answer(*aio, Access{Op::GetInputRegister, 0}, true).fault, "faults[1]");
    // This init() restarts the aio counts, yet the report below still knows that faults[1] fired
    // and faults[2] matched before it. What the report needs must outlive the restart.
    EXPECT_EQ(faults.answer(*aio, Access{Op::Init}, true).fault, "module_faults.aio.init");
    EXPECT_EQ(faults.unused_faults(), (std::vector<std::string>{
                                          "faults[0] never matched a call",
                                          "faults[2] never fired: an earlier fault decided every call it matched",
                                          "faults[3] never matched a call",
                                          "module_faults.pwm.connection_test never matched a call",
                                      }));
}

// A delay or a hang is only said: the injector never waits. The call's
// answer is the fault's (the module's own where it gives no "return").
TEST(FaultInjector, DelayedAndHungCallsSayWhenTheyAnswer) {
    auto pwm = initialised(Kind::Pwm);
    FaultRule slow = rule(Kind::Pwm, Op::SetOutputRegister);
    slow.index = 1;
    slow.delay_ms = 250;
    FaultRule slow_refused = rule(Kind::Pwm, Op::SetOutputRegister);
    slow_refused.index = 2;
    slow_refused.delay_ms = 40;
    slow_refused.code = 7;
    FaultRule hung = rule(Kind::Pwm, Op::GetOutputRegister);
    hung.occurrence = 2;
    hung.hang = true;
    FaultInjector faults(with_faults({slow, slow_refused, hung}));
    struct Call {
        Access access;
        int code;
        std::string fault;
        int delay_ms;
        bool hangs;
    };
    const std::vector<Call> calls = {
        {Access{Op::SetOutputRegister, 1, 500}, code::Ok, "faults[0]", 250, false},
        {Access{Op::SetOutputRegister, 1, 5000}, code::OutOfRange, "faults[0]", 250, false},
        {Access{Op::SetOutputRegister, 2, 500}, 7, "faults[1]", 40, false},
        {Access{Op::SetOutputRegister, 3, 500}, code::Ok, "", 0, false},
        {Access{Op::GetOutputRegister, 1}, code::Ok, "", 0, false},
        {Access{Op::GetOutputRegister, 1}, code::Ok, "faults[2]", 0, true},
        {Access{Op::GetOutputRegister, 1}, code::Ok, "", 0, false},
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        Pace pace{99, true};  // whatever it held before
        const Outcome outcome = faults.answer(*pwm, calls[i].access, true, pace);
        EXPECT_EQ(outcome.answer.code, calls[i].code);
        EXPECT_EQ(outcome.fault, calls[i].fault);
        EXPECT_EQ(pace.delay_ms, calls[i].delay_ms);
        EXPECT_EQ(pace.hangs, calls[i].hangs);
    }
    EXPECT_EQ(read_output(*pwm, 1), 500) << "a delayed write reaches the module";
    EXPECT_TRUE(faults.unused_faults().empty());
}

// A stalled bus: every call of the module kind after its stall_after-th,
// counted from its last init() (which is the first counted), takes
// stall_ms, a fault's own delay besides; the trace names the stall where
// nothing else decided the call.
TEST(FaultInjector, StalledBusDelaysEveryCallAfterItsNthFromInit) {
    auto relay = make_model(Kind::Relay, 0);
    auto aio = make_model(Kind::Aio, 0);
    FaultRule slow = rule(Kind::Relay, Op::SetOutputBit);
    slow.index = 1;
    slow.delay_ms = 5;
    slow.code = 2;
    Scenario s = with_faults({slow});
    s.module_faults[Kind::Relay].stall_after = 2;
    s.module_faults[Kind::Relay].stall_ms = 30;
    FaultInjector faults(s);
    const std::string stall = "module_faults.relay.stall_after";
    const auto iteration = [&] {
        std::vector<std::pair<std::string, int>> seen;
        const auto call = [&](ModuleModel& model, Access access) {
            Pace pace;
            const Outcome outcome = faults.answer(model, access, true, pace);
            EXPECT_FALSE(pace.hangs);
            seen.emplace_back(outcome.fault, pace.delay_ms);
        };
        call(*relay, Access{Op::Init});
        call(*relay, Access{Op::SetOutputBit, 0, 1});
        call(*aio, Access{Op::Init});  // another module's calls count for it alone
        call(*relay, Access{Op::SetOutputBit, 1, 1});
        call(*relay, Access{Op::GetOutputRegister, 1});
        return seen;
    };
    EXPECT_EQ(faults.unused_faults(), (std::vector<std::string>{"faults[0] never matched a call",
                                                                stall + " never stalled a call"}));
    const std::vector<std::pair<std::string, int>> expected = {
        {"", 0}, {"", 0}, {"", 0}, {"faults[0]", 35}, {stall, 30}};
    EXPECT_EQ(iteration(), expected);
    EXPECT_EQ(iteration(), expected) << "init() starts the count afresh";
    EXPECT_TRUE(faults.unused_faults().empty());

    // stall_after 0: every call, the construction too; a module fault's
    // answer keeps its own name.
    Scenario all;
    all.module_faults[Kind::Pwm].stall_after = 0;
    all.module_faults[Kind::Pwm].stall_ms = 1;
    all.module_faults[Kind::Pwm].connection_test = 1;
    FaultInjector stalled(all);
    auto pwm = make_model(Kind::Pwm, 0);
    Pace pace;
    EXPECT_EQ(stalled.answer(*pwm, Access{Op::Construct, 0, 200}, true, pace).fault, "module_faults.pwm.stall_after");
    EXPECT_EQ(pace.delay_ms, 1);
    EXPECT_EQ(stalled.answer(*pwm, Access{Op::ConnectionTest}, true, pace).fault, "module_faults.pwm.connection_test");
    EXPECT_EQ(pace.delay_ms, 1);
}

}  // namespace
