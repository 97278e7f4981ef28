// Replays the fuzzer's seeds (every scenario file of the tests, good and
// bad) and the inputs that once made the parser fail (fuzz/crashes/, when
// there are any) through the parser: each text either becomes a scenario or
// is refused with ScenarioError and a one-line message naming its origin,
// never anything else.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files.h"
#include "tavrix_sim/scenario.h"

namespace {

int replay(const std::filesystem::path& dir) {
    int inputs = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        ++inputs;
        const std::string origin = entry.path().filename().string();
        SCOPED_TRACE(entry.path().string());
        try {
            tavrix_sim::parse_scenario(testsupport::read_file(entry.path().string()), origin);
        } catch (const tavrix_sim::ScenarioError& error) {
            const std::string message = error.what();
            EXPECT_EQ(message.rfind(origin + ": ", 0), 0U) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        } catch (const std::exception& other) {
            ADD_FAILURE() << "not a ScenarioError: " << other.what();
        }
    }
    return inputs;
}

TEST(ScenarioCorpus, EveryInputParsesOrIsRefusedOnOneLine) {
    EXPECT_GE(replay(TAVRIX_SCENARIOS_DIR), 10);
    if (std::filesystem::is_directory(FUZZ_CRASHES_DIR)) replay(FUZZ_CRASHES_DIR);
}

}  // namespace
