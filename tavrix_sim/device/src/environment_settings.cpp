/*
 * Turns the environment's settings into the state of one Bench. The paths are read first, then the
 * recording or the scenario is parsed, then the trace is opened, and the bench is changed last.
 * The identity of each file read is collected on the way and handed to the trace. Errors thrown by
 * the parsers and by the trace all end in stop(), which does not return.
 */
#include "environment_settings.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench.h"
#include "tavrix_sim/replay_source.h"
#include "tavrix_sim/scenario.h"
#include "tavrix_sim/setting_file.h"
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

// An unset variable and an empty one both come back as an empty string, so either turns the
// setting off.
std::string setting(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A recording to replay: every line a call.
ReplaySource read_replay(const std::string& path, std::vector<InputFile>& inputs) {
    try {
        SettingFile file = read_setting_file(path, "replay");
        // The identity goes to the trace's open(), which refuses a target that is one of these
        // files.
        inputs.push_back(InputFile{file.id, "the recording"});
        return ReplaySource(parse_trace(file.text), shown_path(path));
    } catch (const SettingError& e) {
        stop(e.what());
    } catch (const TraceFormatError& e) {
        stop("replay " + shown_path(path) + ": " + e.what());
    }
}

}  // namespace

std::string apply_environment_settings(Bench& bench) {
    const std::string scenario_path = setting(kScenarioSetting);
    const std::string trace_path = setting(kTraceSetting);
    const std::string replay_path = setting(kReplaySetting);
    // Checked before either file is read, so this message wins over any error inside them.
    if (!replay_path.empty() && !scenario_path.empty()) {
        stop(std::string(kReplaySetting) + " and " + kScenarioSetting +
             " cannot be used together: the recording answers every call");
    }
    // Every setting is checked before the trace is opened, so a bad one
    // leaves an existing trace file as it was.
    std::optional<Scenario> scenario;
    std::optional<ReplaySource> replay;
    std::vector<InputFile> inputs;
    std::string scenario_name;
    if (!replay_path.empty()) replay.emplace(read_replay(replay_path, inputs));
    if (!scenario_path.empty()) {
        scenario_name = shown_path(scenario_path);
        try {
            SettingFile file = read_setting_file(scenario_path, "scenario");
            scenario = parse_scenario(file.text, scenario_name);
            inputs.push_back(InputFile{file.id, "the scenario"});
        } catch (const SettingError& e) {
            stop(e.what());
        } catch (const ScenarioError& e) {
            stop(std::string("scenario ") + e.what());
        }
    }
    if (!trace_path.empty()) {
        try {
            bench.trace().open(trace_path, inputs);
        } catch (const SettingError& e) {
            stop(e.what());
        }
    }
    // At most one of these two is set, because the pair was refused above.
    if (replay) bench.use_replay(std::move(*replay));
    if (scenario) bench.use_scenario(std::move(*scenario));
    return scenario_name;
}

}  // namespace tavrix_sim
