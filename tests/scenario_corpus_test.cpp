// Replays the fuzzer's checked-in corpus (real scenarios and every input
// that once made the parser fail) through the parser: each text either
// becomes a scenario or is refused with ScenarioError and a one-line
// message naming its origin, never anything else.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tavrix_sim/scenario.h"

namespace {

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ScenarioCorpus, EveryInputParsesOrIsRefusedOnOneLine) {
    int inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(FUZZ_CORPUS_DIR)) {
        if (!entry.is_regular_file()) continue;
        ++inputs;
        const std::string origin = entry.path().filename().string();
        SCOPED_TRACE(origin);
        try {
            tavrix_sim::parse_scenario(read_all(entry.path()), origin);
        } catch (const tavrix_sim::ScenarioError& error) {
            const std::string message = error.what();
            EXPECT_EQ(message.rfind(origin + ": ", 0), 0U) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        } catch (const std::exception& other) {
            ADD_FAILURE() << "not a ScenarioError: " << other.what();
        }
    }
    EXPECT_GE(inputs, 10);
}

}  // namespace
