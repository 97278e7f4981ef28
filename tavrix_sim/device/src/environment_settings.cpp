#include "environment_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "bench.h"
#include "tavrix_sim/scenario.h"
#include "tavrix_sim/settings.h"

namespace tavrix_sim {
namespace {

[[noreturn]] void stop(const std::string& message) {
    std::fprintf(stderr, "tavrix_sim: %s\n", message.c_str());
    std::fflush(stderr);
    // Before main: nothing of the program's own is there to clean up.
    std::_Exit(kBadSettingExit);
}

std::string setting(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The whole file, or the reason it cannot be read (a directory, say).
std::string read_whole_file(const std::string& path) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) throw std::runtime_error(std::strerror(errno));
    std::string text;
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) text.append(chunk, got);
    const bool failed = std::ferror(in) != 0;
    const int error = errno;
    std::fclose(in);
    if (failed) throw std::runtime_error(std::strerror(error));
    return text;
}

}  // namespace

void apply_environment_settings(Bench& bench) {
    const std::string trace = setting(kTraceSetting);
    if (!trace.empty()) {
        try {
            bench.trace().open(trace);
        } catch (const std::runtime_error& e) {
            stop("trace " + trace + ": cannot open: " + e.what());
        }
    }
    const std::string path = setting(kScenarioSetting);
    if (!path.empty()) {
        std::string text;
        try {
            text = read_whole_file(path);
        } catch (const std::runtime_error& e) {
            stop("scenario " + path + ": cannot read: " + e.what());
        }
        try {
            bench.use_scenario(parse_scenario(text, path));
        } catch (const ScenarioError& e) {
            stop(std::string("scenario ") + e.what());
        }
    }
}

}  // namespace tavrix_sim
