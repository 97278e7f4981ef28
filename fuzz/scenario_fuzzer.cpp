// libFuzzer target for the fault-scenario parser. Whatever the text, the
// parser either returns a scenario or throws ScenarioError with a one-line
// message naming the origin; anything else (another exception, a crash, a
// sanitizer finding) is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tavrix_sim/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        tavrix_sim::parse_scenario(text, "fuzz.json");
    } catch (const tavrix_sim::ScenarioError& error) {
        const std::string message = error.what();
        if (message.rfind("fuzz.json: ", 0) != 0 || message.find('\n') != std::string::npos) {
            std::abort();
        }
    }
    return 0;
}
