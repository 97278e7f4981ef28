#include "environment_settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "bench.h"
#include "tavrix_sim/replay_source.h"
#include "tavrix_sim/scenario.h"
#include "tavrix_sim/settings.h"
#include "tavrix_sim/trace_reader.h"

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

// A recording to replay: a regular file of at most 1 MiB (a whole run of
// aio_acceptance is about 40 KiB), every line a call.
ReplaySource read_replay(const std::string& path) {
    constexpr off_t kMaxReplaySize = off_t{1024} * 1024;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) stop("replay " + path + ": cannot read: " + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) stop("replay " + path + ": not a regular file");
    if (info.st_size > kMaxReplaySize) stop("replay " + path + ": larger than 1 MiB");
    std::string text;
    try {
        text = read_whole_file(path);
    } catch (const std::runtime_error& e) {
        stop("replay " + path + ": cannot read: " + e.what());
    }
    try {
        return ReplaySource(parse_trace(text), path);
    } catch (const TraceFormatError& e) {
        stop("replay " + path + ": " + e.what());
    }
}

}  // namespace

void apply_environment_settings(Bench& bench) {
    const std::string replay = setting(kReplaySetting);
    if (!replay.empty() && !setting(kScenarioSetting).empty()) {
        stop(std::string(kReplaySetting) + " and " + kScenarioSetting +
             " cannot be used together: the recording answers every call");
    }
    if (!replay.empty()) bench.use_replay(read_replay(replay));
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
