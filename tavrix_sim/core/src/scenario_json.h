// JSON as a scenario needs it: stricter than the JSON library's own parse.
// A key repeated in an object, a NUL byte (which the library takes as the
// end of the text, ignoring what follows) and an integer beyond 64 bits
// (which it would turn into an inexact float) are errors.
#ifndef TAVRIX_SIM_SCENARIO_JSON_H
#define TAVRIX_SIM_SCENARIO_JSON_H

#include <nlohmann/json.hpp>
#include <string>

namespace tavrix_sim {

// Where and what: path as in the scenario's messages ("faults[0]",
// "module_faults.relay"; empty: the whole text).
struct JsonTextError {
    std::string path;
    std::string what;
};

// Throws JsonTextError.
nlohmann::json parse_strict_json(const std::string& text);

}  // namespace tavrix_sim

#endif
