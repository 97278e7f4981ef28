// A fault scenario: which library calls of the simulated modules misbehave,
// and how. Written by hand as JSON (see doc/scenario-format.md);
// parse_scenario turns the text into this form or says what is wrong.
#ifndef TAVRIX_SIM_SCENARIO_H
#define TAVRIX_SIM_SCENARIO_H

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavrix_sim/access.h"

namespace tavrix_sim {

// What a faulty call does with its data: the value it writes, or the
// caller's buffer of a read (the scenario's "store").
enum class DataEffect {
    Module,     // the module handles the call as usual (only the code may change)
    Nothing,    // the call never reaches the module: nothing is written or read
    Written,    // a write: the register takes the value written, in range or not
    Clipped,    // a write: the register takes the value clamped to its range
    Value,      // a write: the register takes `value`; a read: the buffer gets it
    Untouched,  // a read: the caller's buffer is left as it was
};

struct DataFault {
    DataEffect effect = DataEffect::Module;
    std::uint16_t value = 0;  // for DataEffect::Value
};

// One misbehaving call. Unset criteria match any call.
struct FaultRule {
    Kind module = Kind::Aio;
    Op op = Op::ConnectionTest;
    std::optional<std::uint8_t> index;   // register or bit number
    std::optional<std::uint16_t> value;  // value written (0 or 1 for a bit)
    std::optional<std::uint8_t> mode;    // all channels in this mode (a module without modes: never)
    std::optional<int> occurrence;       // only the n-th matching call (1 = first)
    std::optional<int> code;             // return code; unset: the module's own
    DataFault data;
    int delay_ms = 0;                    // the call answers this much later
    bool hang = false;                   // the call never answers
};

// Faults of a whole module, on every call of its kind.
struct ModuleFaults {
    std::optional<int> connection_test;         // ConnectionTest() answers this
    std::optional<int> init;                    // init() answers this, module stays uninitialised
    std::optional<std::uint16_t> config_mask;   // bits the configuration register keeps (relay)
    // A stalled bus: every call after the stall_after-th (counted from the
    // module's last init(), as the faults are) takes stall_ms longer.
    std::optional<int> stall_after;
    int stall_ms = 0;
};

// The longest delay a scenario may ask for, in ms (an hour): longer is a hang.
constexpr int kMaxDelayMs = 3600 * 1000;

struct Scenario {
    std::vector<FaultRule> faults;
    std::map<Kind, ModuleFaults> module_faults;
};

class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses a scenario. `origin` names the text in messages (the file name).
// Throws ScenarioError with a one-line message "<origin>: <what is wrong>".
// No input or output of its own; the result is all of the text or nothing.
Scenario parse_scenario(const std::string& text, const std::string& origin);

}  // namespace tavrix_sim

#endif
