// The scenario parser on its own: what a good text becomes, and the one-line
// message for each kind of bad text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files.h"
#include "printers.h"
#include "tavrix_sim/scenario.h"

namespace {

using namespace tavrix_sim;

const std::string kOrigin = "faulty.json";

TEST(ScenarioParser, EmptyObjectIsAGoodModule) {
    const Scenario s = parse_scenario("{}", kOrigin);
    EXPECT_TRUE(s.faults.empty());
    EXPECT_TRUE(s.module_faults.empty());
}

TEST(ScenarioParser, ReadsEveryFieldOfARule) {
    const Scenario s = parse_scenario(R"({"comment":"all fields", "faults":[
        {"module":"aio","op":"set_OutputRegister","register":"0x11","value":"0x8888","mode":8,
         "occurrence":2,"return":-1,"store":"clipped","comment":"why"}]})",
                                      kOrigin);
    ASSERT_EQ(s.faults.size(), 1U);
    const FaultRule& r = s.faults[0];
    EXPECT_EQ(r.module, Kind::Aio);
    EXPECT_EQ(r.op, Op::SetOutputRegister);
    EXPECT_EQ(r.index, 17);
    EXPECT_EQ(r.value, 0x8888);
    EXPECT_EQ(r.mode, 8);
    EXPECT_EQ(r.occurrence, 2);
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.data.effect, DataEffect::Clipped);
}

TEST(ScenarioParser, UnsetCriteriaStayUnset) {
    const Scenario s = parse_scenario(R"({"faults":[{"module":"relay","op":"init","store":"nothing"}]})", kOrigin);
    ASSERT_EQ(s.faults.size(), 1U);
    const FaultRule& r = s.faults[0];
    EXPECT_EQ(r.module, Kind::Relay);
    EXPECT_EQ(r.op, Op::Init);
    EXPECT_FALSE(r.index || r.value || r.mode || r.occurrence || r.code);
    EXPECT_EQ(r.data.effect, DataEffect::Nothing);
}

struct StoreCase {
    std::string rule;
    DataEffect effect;
    std::uint16_t value;
};

TEST(ScenarioParser, ReadsEachStore) {
    const std::vector<StoreCase> cases = {
        {R"("op":"get_OutputRegister","store":"untouched")", DataEffect::Untouched, 0},
        {R"("op":"get_OutputRegister","store":"0x8000")", DataEffect::Value, 0x8000},
        {R"("op":"get_InputRegister","store":65535)", DataEffect::Value, 65535},
        {R"("op":"get_InputBit","store":1)", DataEffect::Value, 1},
        {R"("op":"set_OutputRegister","store":"written")", DataEffect::Written, 0},
        {R"("op":"set_OutputRegister","store":20000)", DataEffect::Value, 20000},
        {R"("op":"set_OutputBit","bit":5,"value":true,"store":"nothing")", DataEffect::Nothing, 0},
        {R"("op":"ConnectionTest","return":2,"store":"module")", DataEffect::Module, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        const Scenario s = parse_scenario(R"({"faults":[{"module":"aio",)" + c.rule + "}]}", kOrigin);
        ASSERT_EQ(s.faults.size(), 1U);
        EXPECT_EQ(s.faults[0].data.effect, c.effect);
        EXPECT_EQ(s.faults[0].data.value, c.value);
    }
}

TEST(ScenarioParser, ReadsModuleFaultsAndCodeLimits) {
    const Scenario s = parse_scenario(R"({"module_faults":{
        "relay":{"config_mask":255,"connection_test":-2147483648},
        "temperature":{"init":2147483647}}})",
                                      kOrigin);
    ASSERT_EQ(s.module_faults.size(), 2U);
    const ModuleFaults& relay = s.module_faults.at(Kind::Relay);
    EXPECT_EQ(relay.config_mask, 0xFF);
    EXPECT_EQ(relay.connection_test, -2147483647 - 1);
    EXPECT_FALSE(relay.init);
    EXPECT_EQ(s.module_faults.at(Kind::Temperature).init, 2147483647);
}

TEST(ScenarioParser, ReadsDelaysHangsAndStalls) {
    const Scenario s = parse_scenario(R"({"faults":[
        {"module":"pwm","op":"init","delay_ms":250},
        {"module":"aio","op":"get_InputRegister","register":1,"delay_ms":3600000,"return":1},
        {"module":"relay","op":"set_OutputBit","bit":3,"occurrence":2,"hang":true},
        {"module":"relay","op":"init","hang":false,"return":1}],
        "module_faults":{"relay":{"stall_after":0,"stall_ms":1,"config_mask":15},
                         "aio":{"stall_after":2147483647,"stall_ms":40}}})",
                                      kOrigin);
    ASSERT_EQ(s.faults.size(), 4U);
    EXPECT_EQ(s.faults[0].delay_ms, 250);
    EXPECT_FALSE(s.faults[0].hang);
    EXPECT_FALSE(s.faults[0].code);
    EXPECT_EQ(s.faults[0].data.effect, DataEffect::Module);
    EXPECT_EQ(s.faults[1].delay_ms, kMaxDelayMs);
    EXPECT_EQ(s.faults[1].code, 1);
    EXPECT_TRUE(s.faults[2].hang);
    EXPECT_EQ(s.faults[2].delay_ms, 0);
    EXPECT_EQ(s.faults[2].occurrence, 2);
    EXPECT_FALSE(s.faults[3].hang);
    const ModuleFaults& relay = s.module_faults.at(Kind::Relay);
    EXPECT_EQ(relay.stall_after, 0);
    EXPECT_EQ(relay.stall_ms, 1);
    EXPECT_EQ(relay.config_mask, 15);
    EXPECT_EQ(s.module_faults.at(Kind::Aio).stall_after, 2147483647);
    EXPECT_EQ(s.module_faults.at(Kind::Aio).stall_ms, 40);
    // No stall unless asked for.
    EXPECT_FALSE(parse_scenario(R"({"module_faults":{"pwm":{"init":1}}})", kOrigin).module_faults.at(Kind::Pwm).stall_after);
}

struct BadText {
    std::string text;
    std::string message;  // after "faulty.json: "
};

std::string aio_rule(const std::string& fields) { return R"({"faults":[{"module":"aio",)" + fields + "}]}"; }

TEST(ScenarioParser, RejectsBadTextWithOneLineNamingTheFile) {
    const std::vector<BadText> cases = {
        {"", "not valid JSON: parse error at line 1, column 1"},
        {"{\"faults\":[\n{]}", "not valid JSON: parse error at line 2, column 2"},
        {"null", "the scenario must be a JSON object, not null"},
        // The JSON library would stop at a NUL byte and take the text before it.
        {std::string("{}\0garbage", 10), "not valid JSON: a NUL byte at line 1, column 3"},
        {std::string("{\"faults\":[]}\n\0", 15), "not valid JSON: a NUL byte at line 2, column 1"},
        {"{} x", "not valid JSON: parse error at line 1, column 4"},
        // A repeated key would quietly keep the last value.
        {R"({"faults":[{"module":"aio","op":"init","return":1}],"faults":[]})", "duplicate key \"faults\""},
        {aio_rule(R"("op":"init","return":1,"return":0)"), "faults[0]: duplicate key \"return\""},
        {R"({"faults":[{"module":"aio","op":"init","return":1},
                       {"module":"aio","op":"get_InputRegister","register":1,"register":2,"return":1}]})",
         "faults[1]: duplicate key \"register\""},
        {R"({"module_faults":{"relay":{"init":1,"init":1}}})", "module_faults.relay: duplicate key \"init\""},
        {R"({"module_faults":{"relay":{"init":1},"relay":{}}})", "module_faults: duplicate key \"relay\""},
        {R"({"comment":{"a":1,"a":2}})", "comment: duplicate key \"a\""},
        // Integers beyond 64 bits, which the JSON library turns into floats.
        {aio_rule(R"("op":"get_InputRegister","register":99999999999999999999999,"return":1)"),
         "faults[0].register: 99999999999999999999999 is out of range of every setting"},
        {aio_rule(R"("op":"init","return":-99999999999999999999999)"),
         "faults[0].return: -99999999999999999999999 is out of range of every setting"},
        {aio_rule(R"("op":"init","return":1e999)"), "not valid JSON: number overflow parsing '1e999'"},
        {R"({"faults":[1, 2, 123456789012345678901234567890123456789012345678901234567890]})",
         "faults[2]: 1234567890123456789012345678901234567890... is out of range of every setting"},
        {aio_rule(R"("op":"get_InputRegister","register":"0x","return":1)"),
         "faults[0].register: not a hex number: \"0x\" has no digits"},
        {aio_rule(R"("op":"get_InputRegister","register":"0x123456789ABCDEF01","return":1)"),
         "faults[0].register: \"0x123456789ABCDEF01\" is out of range 0..255"},
        {R"({"faultz":[]})", "unknown key \"faultz\" (known: faults, module_faults, comment)"},
        {R"({"a\nb":1})", "unknown key \"a\\nb\""},
        {R"({"faults":{}})", "faults: must be an array, not object"},
        {R"({"faults":[1]})", "faults[0]: must be an object, not number 1"},
        {R"({"faults":[{"op":"init","return":1}]})", "faults[0]: missing \"module\""},
        {R"({"faults":[{"module":"aio","return":1}]})", "faults[0]: missing \"op\""},
        {R"({"faults":[{"module":"temp","op":"init","return":1}]})",
         "faults[0].module: unknown module string \"temp\" (known: aio, relay, pwm, temperature)"},
        {aio_rule(R"("op":"construct","return":1)"), "faults[0].op: unknown operation string \"construct\""},
        {aio_rule(R"("op":"ConnectionTest","register":1,"return":1)"),
         "faults[0].register: ConnectionTest takes no register"},
        {aio_rule(R"("op":"get_InputRegister","bit":1,"return":1)"), "faults[0].bit: get_InputRegister takes no bit"},
        {aio_rule(R"("op":"get_InputRegister","register":-1,"return":1)"),
         "faults[0].register: -1 is out of range 0..255"},
        {aio_rule(R"("op":"get_InputRegister","register":"0x100","return":1)"),
         "faults[0].register: 256 is out of range 0..255"},
        {aio_rule(R"("op":"get_InputRegister","register":"0xZZ","return":1)"),
         "faults[0].register: not a hex number: \"0xZZ\""},
        {aio_rule(R"("op":"get_InputRegister","register":"17","return":1)"),
         "faults[0].register: a number in a string must be written \"0x..\", not \"17\""},
        {aio_rule(R"("op":"get_InputRegister","register":18446744073709551615,"return":1)"),
         "faults[0].register: 18446744073709551615 is out of range 0..255"},
        {aio_rule(R"("op":"get_InputRegister","value":1,"return":1)"), "faults[0].value: get_InputRegister writes no value"},
        {aio_rule(R"("op":"set_OutputRegister","value":65536,"return":1)"), "faults[0].value: 65536 is out of range 0..65535"},
        {aio_rule(R"("op":"set_OutputBit","value":2,"return":1)"), "faults[0].value: 2 is out of range 0..1"},
        {R"({"faults":[{"module":"relay","op":"init","mode":1,"return":1}]})",
         "faults[0].mode: only the aio module has channel modes"},
        {aio_rule(R"("op":"init","mode":9,"return":1)"), "faults[0].mode: 9 is out of range 0..8"},
        {aio_rule(R"("op":"init","occurrence":0,"return":1)"), "faults[0].occurrence: 0 is out of range 1..2147483647"},
        {aio_rule(R"("op":"init","return":2147483648)"), "faults[0].return: 2147483648 is out of range"},
        {aio_rule(R"("op":"init","return":1.0)"), "faults[0].return: a return code must be an integer, not number 1.0"},
        {aio_rule(R"("op":"init","return":true)"), "faults[0].return: a return code must be an integer, not boolean true"},
        {aio_rule(R"("op":"init","return":"0x1")"), "faults[0].return: a return code must be an integer, not string"},
        {aio_rule(R"("op":"init")"),
         "faults[0]: the fault changes nothing: give \"return\", \"store\", \"delay_ms\" or \"hang\""},
        {aio_rule(R"("op":"init","hang":false)"), "faults[0]: the fault changes nothing"},
        {aio_rule(R"("op":"init","delay_ms":0)"), "faults[0].delay_ms: 0 is out of range 1..3600000"},
        {aio_rule(R"("op":"init","delay_ms":3600001)"), "faults[0].delay_ms: 3600001 is out of range 1..3600000"},
        {aio_rule(R"("op":"init","delay_ms":-5)"), "faults[0].delay_ms: -5 is out of range 1..3600000"},
        {aio_rule(R"("op":"init","delay_ms":2.5)"), "faults[0].delay_ms: must be an integer, not number 2.5"},
        {aio_rule(R"("op":"init","delay_ms":"0x10")"), "faults[0].delay_ms: must be an integer, not string \"0x10\""},
        {aio_rule(R"("op":"init","hang":1)"), "faults[0].hang: must be true or false, not number 1"},
        {aio_rule(R"("op":"init","hang":"true")"), "faults[0].hang: must be true or false, not string \"true\""},
        {aio_rule(R"("op":"init","hang":true,"return":1)"),
         "faults[0]: a hung call never answers: \"hang\" takes no \"return\", \"store\" or \"delay_ms\""},
        {aio_rule(R"("op":"get_InputRegister","hang":true,"store":"untouched")"), "faults[0]: a hung call never answers"},
        {aio_rule(R"("op":"init","hang":true,"delay_ms":10)"), "faults[0]: a hung call never answers"},
        {R"({"module_faults":{"pwm":{"stall_after":3}}})", "module_faults.pwm: \"stall_after\" needs \"stall_ms\""},
        {R"({"module_faults":{"relay":{"stall_ms":3}}})", "module_faults.relay: \"stall_ms\" needs \"stall_after\""},
        {R"({"module_faults":{"aio":{"stall_after":-1,"stall_ms":3}}})",
         "module_faults.aio.stall_after: -1 is out of range 0..2147483647"},
        {R"({"module_faults":{"aio":{"stall_after":"0x1","stall_ms":3}}})",
         "module_faults.aio.stall_after: must be an integer, not string \"0x1\""},
        {R"({"module_faults":{"temperature":{"stall_after":1,"stall_ms":0}}})",
         "module_faults.temperature.stall_ms: 0 is out of range 1..3600000"},
        {R"({"module_faults":{"temperature":{"stall_after":1,"stall_ms":true}}})",
         "module_faults.temperature.stall_ms: must be an integer, not boolean true"},
        {R"({"module_faults":{"pwm":{"stall_afterwards":1}}})",
         "module_faults.pwm: unknown key \"stall_afterwards\" (known: connection_test, init, stall_after, stall_ms)"},
        {aio_rule(R"("op":"get_InputRegister","store":"written")"),
         "faults[0].store: \"written\" applies to set_OutputRegister only"},
        {R"({"faults":[{"module":"relay","op":"set_OutputRegister","store":"clipped"}]})",
         "faults[0].store: \"clipped\" needs the register ranges of the aio module"},
        {aio_rule(R"("op":"set_OutputRegister","store":"untouched")"),
         "faults[0].store: \"untouched\" applies to reads only, not set_OutputRegister"},
        {aio_rule(R"("op":"set_OutputBit","store":1)"),
         "faults[0].store: a stored number needs set_OutputRegister or a read, not set_OutputBit"},
        {aio_rule(R"("op":"get_OutputRegister","store":70000)"), "faults[0].store: 70000 is out of range 0..65535"},
        {aio_rule(R"("op":"get_InputBit","store":2)"), "faults[0].store: 2 is out of range 0..1"},
        {aio_rule(R"("op":"get_InputBit","store":"0x2")"), "faults[0].store: 2 is out of range 0..1"},
        {aio_rule(R"("op":"get_InputRegister","store":"maybe")"), "faults[0].store: unknown store \"maybe\""},
        {aio_rule(R"("op":"init","return":1,"registr":1)"), "faults[0]: unknown key \"registr\""},
        {R"({"module_faults":[]})", "module_faults: must be an object, not array"},
        {R"({"module_faults":{"foo":{}}})", "module_faults.foo: unknown module string \"foo\""},
        {R"({"module_faults":{"aio":{"config_mask":15}}})",
         "module_faults.aio: unknown key \"config_mask\" (known: connection_test, init, stall_after, stall_ms)"},
        {R"({"module_faults":{"relay":{"config_mask":256}}})",
         "module_faults.relay.config_mask: 256 is out of range 0..255"},
        {R"({"module_faults":{"pwm":{"init":"1"}}})",
         "module_faults.pwm.init: a return code must be an integer, not string \"1\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parse_scenario(c.text, kOrigin);
            ADD_FAILURE() << "accepted";
        } catch (const ScenarioError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
            EXPECT_EQ(message.rfind(kOrigin + ": " + c.message, 0), 0U) << message;
            // Each message says what is wrong once, not "null null".
            EXPECT_EQ(message.find("null null"), std::string::npos) << message;
        }
    }
}

// The example scenarios that ship with the tests all parse; the bad ones
// all fail, each naming its file.
std::string file_text(const std::filesystem::path& path) { return testsupport::read_file(path.string()); }

TEST(ScenarioParser, ExampleFilesParseAndBadOnesFail) {
    const std::filesystem::path dir = TAVRIX_SCENARIOS_DIR;
    int good = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".json") continue;
        SCOPED_TRACE(entry.path().string());
        EXPECT_NO_THROW(parse_scenario(file_text(entry.path()), entry.path().string()));
        ++good;
    }
    int bad = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "bad")) {
        SCOPED_TRACE(entry.path().string());
        EXPECT_THROW(
            {
                try {
                    parse_scenario(file_text(entry.path()), entry.path().string());
                } catch (const ScenarioError& e) {
                    EXPECT_EQ(std::string(e.what()).rfind(entry.path().string() + ": ", 0), 0U) << e.what();
                    throw;
                }
            },
            ScenarioError);
        ++bad;
    }
    EXPECT_GT(good, 0);
    EXPECT_GT(bad, 0);
}

}  // namespace
