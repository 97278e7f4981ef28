// Reads a fault scenario. Strict on purpose: an unknown key or a value out
// of range is an error, never ignored, so that a typing mistake cannot
// quietly widen a fault to every register or drop it altogether.
#include "tavrix_sim/scenario.h"

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "scenario_json.h"
#include "tavrix_sim/aio_model.h"

namespace tavrix_sim {
namespace {

using json = nlohmann::json;

const std::initializer_list<Kind> kKinds = {Kind::Aio, Kind::Relay, Kind::Pwm, Kind::Temperature};
const std::initializer_list<Op> kFaultableOps = {
    Op::ConnectionTest,   Op::Init,
    Op::GetInputBit,      Op::SetOutputBit,       Op::GetOutputBit,
    Op::GetInputRegister, Op::SetOutputRegister,  Op::GetOutputRegister,
    Op::StopThreads,
};
const std::initializer_list<const char*> kScenarioKeys = {"faults", "module_faults", "comment"};
const std::initializer_list<const char*> kRuleKeys = {"module", "op",     "register", "bit",      "value",
                                                      "mode",   "occurrence", "return", "store", "delay_ms",
                                                      "hang",   "comment"};
const std::initializer_list<const char*> kModuleFaultKeys = {"connection_test", "init", "stall_after", "stall_ms"};
const std::initializer_list<const char*> kRelayModuleFaultKeys = {"connection_test", "init", "config_mask",
                                                                  "stall_after", "stall_ms"};

// "a, b, c" of a table's names, for the "known:" part of messages.
template <typename Item, typename Name>
std::string names_of(std::initializer_list<Item> items, Name name) {
    std::string list;
    for (const Item& item : items) list += std::string(list.empty() ? "" : ", ") + name(item);
    return list;
}
std::string names_of(std::initializer_list<const char*> keys) {
    return names_of(keys, [](const char* key) { return key; });
}

// Keeps a message on one line whatever the input held.
std::string one_line(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    return text;
}

std::string quoted(const std::string& text) {
    constexpr std::size_t kShown = 40;
    const std::string shown = text.size() > kShown ? text.substr(0, kShown) + "..." : text;
    return json(shown).dump(-1, ' ', false, json::error_handler_t::replace);
}

// A short description of a value for messages; never the whole of a
// nested structure.
std::string describe(const json& v) {
    if (v.is_string()) return "string " + quoted(v.get<std::string>());
    if (v.is_structured() || v.is_null()) return v.type_name();
    return std::string(v.type_name()) + " " + v.dump();
}

class Parser {
public:
    explicit Parser(std::string origin) : origin_(std::move(origin)) {}

    [[noreturn]] void fail(const std::string& path, const std::string& what) const {
        throw ScenarioError(one_line(origin_ + ": " + (path.empty() ? "" : path + ": ") + what));
    }

    void only_keys(const json& object, const std::string& path, std::initializer_list<const char*> keys) const {
        for (const auto& item : object.items()) {
            bool known = false;
            for (const char* key : keys) known = known || item.key() == key;
            if (!known) fail(path, "unknown key " + quoted(item.key()) + " (known: " + names_of(keys) + ")");
        }
    }

    const json& object_at(const json& parent, const std::string& path) const {
        if (!parent.is_object()) fail(path, "must be an object, not " + describe(parent));
        return parent;
    }

    // An integer in [low, high]; with hex, also a string "0x..".
    std::int64_t integer(const json& v, const std::string& path, std::int64_t low, std::int64_t high,
                         bool hex) const {
        std::int64_t n = 0;
        std::string too_big;  // the value as shown when it is beyond 64-bit signed
        if (v.is_number_unsigned()) {
            const auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) too_big = std::to_string(u);
            n = too_big.empty() ? static_cast<std::int64_t>(u) : 0;
        } else if (v.is_number_integer()) {
            n = v.get<std::int64_t>();
        } else if (hex && v.is_string()) {
            n = hex_number(v.get<std::string>(), path, too_big);
        } else {
            fail(path, std::string("must be an integer") + (hex ? " or a \"0x..\" hex string" : "") + ", not " +
                           describe(v));
        }
        if (!too_big.empty() || n < low || n > high) {
            fail(path, (too_big.empty() ? std::to_string(n) : too_big) + " is out of range " + std::to_string(low) +
                           ".." + std::to_string(high));
        }
        return n;
    }

    std::int64_t hex_number(const std::string& text, const std::string& path, std::string& too_big) const {
        const bool prefixed = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        if (!prefixed) fail(path, "a number in a string must be written \"0x..\", not " + quoted(text));
        if (text.size() == 2) fail(path, "not a hex number: " + quoted(text) + " has no digits");
        std::uint64_t n = 0;
        for (std::size_t i = 2; i < text.size(); ++i) {
            const char c = text[i];
            int digit = -1;
            if (c >= '0' && c <= '9') digit = c - '0';
            if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            if (digit < 0) fail(path, "not a hex number: " + quoted(text));
            if (n > 0xFFFFFFFFULL) too_big = quoted(text);
            else n = n * 16 + static_cast<std::uint64_t>(digit);
        }
        return static_cast<std::int64_t>(n);
    }

    Kind module_kind(const json& v, const std::string& path) const {
        if (v.is_string()) {
            for (Kind k : kKinds) {
                if (v.get<std::string>() == kind_name(k)) return k;
            }
        }
        fail(path, "unknown module " + describe(v) + " (known: " + names_of(kKinds, kind_name) + ")");
    }

    Op operation(const json& v, const std::string& path) const {
        if (v.is_string()) {
            for (Op op : kFaultableOps) {
                if (v.get<std::string>() == op_name(op)) return op;
            }
        }
        fail(path, "unknown operation " + describe(v) + " (known: " + names_of(kFaultableOps, op_name) + ")");
    }

    int code(const json& v, const std::string& path) const {
        if (!v.is_number_integer()) fail(path, "a return code must be an integer, not " + describe(v));
        return static_cast<int>(
            integer(v, path, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), false));
    }

    // A wait in ms: at least 1 (0 would change nothing), at most an hour.
    int delay(const json& v, const std::string& path) const {
        return static_cast<int>(integer(v, path, 1, kMaxDelayMs, false));
    }

    // A number to store: a register word, or 0 or 1 for a bit read.
    DataFault stored_number(const json& v, Op op, const std::string& path) const {
        if (op == Op::SetOutputRegister || op == Op::GetInputRegister || op == Op::GetOutputRegister) {
            return DataFault{DataEffect::Value, static_cast<std::uint16_t>(integer(v, path, 0, 0xFFFF, true))};
        }
        if (op == Op::GetInputBit || op == Op::GetOutputBit) {
            return DataFault{DataEffect::Value, static_cast<std::uint16_t>(integer(v, path, 0, 1, false))};
        }
        fail(path, std::string("a stored number needs set_OutputRegister or a read, not ") + op_name(op));
    }

    DataFault store(const json& v, const FaultRule& rule, const std::string& path) const {
        const Op op = rule.op;
        const std::string name = op_name(op);
        if (!v.is_string()) return stored_number(v, op, path);
        const std::string word = v.get<std::string>();
        if (word == "module") return DataFault{DataEffect::Module, 0};
        if (word == "nothing") return DataFault{DataEffect::Nothing, 0};
        if (word == "written" || word == "clipped") {
            if (op != Op::SetOutputRegister) fail(path, quoted(word) + " applies to set_OutputRegister only");
            if (word == "clipped" && rule.module != Kind::Aio) {
                fail(path, "\"clipped\" needs the register ranges of the aio module");
            }
            return DataFault{word == "written" ? DataEffect::Written : DataEffect::Clipped, 0};
        }
        if (word == "untouched") {
            if (!is_read(op)) fail(path, "\"untouched\" applies to reads only, not " + name);
            return DataFault{DataEffect::Untouched, 0};
        }
        if (word.rfind("0x", 0) == 0 || word.rfind("0X", 0) == 0) {
            return stored_number(json(static_cast<std::uint64_t>(integer(v, path, 0, 0xFFFF, true))), op, path);
        }
        fail(path, "unknown store " + quoted(word) +
                       " (known: module, nothing, written, clipped, untouched, or a number)");
    }

    FaultRule rule(const json& v, const std::string& path) const {
        object_at(v, path);
        only_keys(v, path, kRuleKeys);
        if (!v.contains("module")) fail(path, "missing \"module\"");
        if (!v.contains("op")) fail(path, "missing \"op\"");
        FaultRule r;
        r.module = module_kind(v.at("module"), path + ".module");
        r.op = operation(v.at("op"), path + ".op");
        const std::string name = op_name(r.op);

        if (v.contains("register")) {
            if (!is_register_op(r.op)) fail(path + ".register", name + " takes no register");
            r.index = static_cast<std::uint8_t>(integer(v.at("register"), path + ".register", 0, 255, true));
        }
        if (v.contains("bit")) {
            if (!is_bit_op(r.op)) fail(path + ".bit", name + " takes no bit");
            r.index = static_cast<std::uint8_t>(integer(v.at("bit"), path + ".bit", 0, 255, true));
        }
        if (v.contains("value")) {
            const json& value = v.at("value");
            if (r.op == Op::SetOutputRegister) {
                r.value = static_cast<std::uint16_t>(integer(value, path + ".value", 0, 0xFFFF, true));
            } else if (r.op == Op::SetOutputBit) {
                r.value = value.is_boolean() ? (value.get<bool>() ? 1 : 0)
                                             : static_cast<std::uint16_t>(integer(value, path + ".value", 0, 1, false));
            } else {
                fail(path + ".value", name + " writes no value");
            }
        }
        if (v.contains("mode")) {
            if (r.module != Kind::Aio) fail(path + ".mode", "only the aio module has channel modes");
            r.mode = static_cast<std::uint8_t>(integer(v.at("mode"), path + ".mode", 0, AioModel::kLastMode, false));
        }
        if (v.contains("occurrence")) {
            r.occurrence =
                static_cast<int>(integer(v.at("occurrence"), path + ".occurrence", 1, std::numeric_limits<int>::max(), false));
        }
        if (v.contains("return")) r.code = code(v.at("return"), path + ".return");
        if (v.contains("store")) r.data = store(v.at("store"), r, path + ".store");
        if (v.contains("delay_ms")) r.delay_ms = delay(v.at("delay_ms"), path + ".delay_ms");
        if (v.contains("hang")) {
            const json& hang = v.at("hang");
            if (!hang.is_boolean()) fail(path + ".hang", "must be true or false, not " + describe(hang));
            r.hang = hang.get<bool>();
        }
        // A call that never answers returns nothing and stores nothing.
        if (r.hang && (v.contains("return") || v.contains("store") || v.contains("delay_ms"))) {
            fail(path, "a hung call never answers: \"hang\" takes no \"return\", \"store\" or \"delay_ms\"");
        }
        if (!r.code && r.data.effect == DataEffect::Module && r.delay_ms == 0 && !r.hang) {
            fail(path, "the fault changes nothing: give \"return\", \"store\", \"delay_ms\" or \"hang\"");
        }
        return r;
    }

    ModuleFaults module_faults(const json& v, Kind kind, const std::string& path) const {
        object_at(v, path);
        only_keys(v, path, kind == Kind::Relay ? kRelayModuleFaultKeys : kModuleFaultKeys);
        ModuleFaults m;
        if (v.contains("connection_test")) m.connection_test = code(v.at("connection_test"), path + ".connection_test");
        if (v.contains("init")) m.init = code(v.at("init"), path + ".init");
        if (v.contains("config_mask")) {
            m.config_mask = static_cast<std::uint16_t>(integer(v.at("config_mask"), path + ".config_mask", 0, 0xFF, true));
        }
        // Only together: a stall needs both when it begins and how long it is.
        if (v.contains("stall_after") != v.contains("stall_ms")) {
            fail(path, v.contains("stall_after") ? "\"stall_after\" needs \"stall_ms\"" : "\"stall_ms\" needs \"stall_after\"");
        }
        if (v.contains("stall_after")) {
            m.stall_after = static_cast<int>(
                integer(v.at("stall_after"), path + ".stall_after", 0, std::numeric_limits<int>::max(), false));
            m.stall_ms = delay(v.at("stall_ms"), path + ".stall_ms");
        }
        return m;
    }

    Scenario scenario(const json& root) const {
        if (!root.is_object()) fail("", "the scenario must be a JSON object, not " + describe(root));
        only_keys(root, "", kScenarioKeys);
        Scenario s;
        if (root.contains("faults")) {
            const json& faults = root.at("faults");
            if (!faults.is_array()) fail("faults", "must be an array, not " + describe(faults));
            for (std::size_t i = 0; i < faults.size(); ++i) {
                s.faults.push_back(rule(faults[i], "faults[" + std::to_string(i) + "]"));
            }
        }
        if (root.contains("module_faults")) {
            const json& modules = object_at(root.at("module_faults"), "module_faults");
            for (const auto& item : modules.items()) {
                const std::string path = "module_faults." + item.key();
                const Kind kind = module_kind(json(item.key()), path);
                s.module_faults[kind] = module_faults(item.value(), kind, path);
            }
        }
        return s;
    }

private:
    std::string origin_;
};

}  // namespace

Scenario parse_scenario(const std::string& text, const std::string& origin) {
    const Parser parser(origin);
    json root;
    try {
        root = parse_strict_json(text);
    } catch (const JsonTextError& e) {
        parser.fail(e.path, e.what);
    }
    return parser.scenario(root);
}

}  // namespace tavrix_sim
