#include "cfx/messages.h"

#include <ctime>
#include <optional>

#include "station/one_line.h"

namespace station::cfx {
namespace {

using nlohmann::json;

// "2026-12-14T09:30:00.123Z" as milliseconds since the epoch.
std::optional<long long> epoch_ms(const std::string& utc) {
    std::tm tm{};
    int ms = 0;
    const char* end = strptime(utc.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    if (!end) return std::nullopt;
    if (*end == '.') {
        int digits = 0;
        for (++end; *end >= '0' && *end <= '9'; ++end) {
            if (digits++ < 3) ms = ms * 10 + (*end - '0');
        }
        for (; digits < 3; ++digits) ms *= 10;
    }
    return static_cast<long long>(timegm(&tm)) * 1000 + ms;
}

std::string utc_of_ms(long long ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char written[64];
    std::snprintf(written, sizeof written, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return written;
}

std::string base_name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

json units(const std::string& serial) {
    return json::array({{{"UnitIdentifier", serial}, {"PositionNumber", 1}, {"PositionName", serial}}});
}

json parsed(const std::string& body) {
    json j = json::parse(body, nullptr, false);
    return j.is_object() ? j : json::object();
}

std::string text(const json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A station fault, the fixture alarm or a plan a limit sample blocked as
// the standard's Fault (a sample the station no longer caught points at
// the fixture, as the alarm does).
json fault(const json& queued, const std::string& at) {
    const std::string kind = text(queued, "Fault");
    const bool fixture = kind == "fixture" || kind == "verification";
    const char* code = kind == "fixture"        ? "FIXTURE_ALARM"
                       : kind == "verification" ? "VERIFICATION_BLOCKED"
                                                : "STATION_FAULT";
    return {{"Cause", fixture ? "MechanicalFailure" : "SoftwareFailure"},
            {"Severity", "Error"},
            {"FaultCode", code},
            {"FaultOccurrenceId", text(queued, "FaultOccurrenceId")},
            {"Lane", nullptr},
            {"Stage", nullptr},
            {"SideLocation", "Unknown"},
            {"AccessType", "Unknown"},
            {"Description", one_line(text(queued, "Description"), 1024)},
            {"OccurredAt", at}};
}

// One entry per case that ran, in the order the programs ran them; the
// times are the run's start and the recorded durations added up.
json tests(const RunRecord& run) {
    json list = json::array();
    long long clock = epoch_ms(run.started_at).value_or(0);
    for (const auto& program : run.programs) {
        const long long program_end = clock + program.duration_ms;
        for (const auto& c : program.cases) {
            const char* result = case_result(c.outcome);
            if (!result) continue;
            const long long start = clock;
            clock += c.duration_ms;
            json test = {{"TestName", base_name(program.path) + "/" + c.suite + "." + c.name},
                         {"TestStartTime", utc_of_ms(start)},
                         {"TestEndTime", utc_of_ms(clock)},
                         {"Result", result},
                         {"Symptoms", json::array()},
                         {"DefectsFound", json::array()},
                         {"Measurements", json::array()}};
            if (std::string(result) == "Failed") {
                std::string description, code;
                if (!c.symptom_code.empty()) {
                    // In the operator's words, from the station's symptom catalogue.
                    description = one_line(c.symptom_text, 1024);
                    code = c.symptom_code;
                } else if (!c.failures.empty()) {
                    const auto& f = c.failures.front();
                    description = one_line(f.text, 1024);
                    code = f.file.empty() ? "unknown" : base_name(f.file) + ":" + std::to_string(f.line);
                } else {
                    // Running when the program's time ran out.
                    description = one_line(program.detail.empty() ? "timed out" : program.detail, 1024);
                    code = "TIMEOUT";
                }
                test["Symptoms"].push_back({{"SymptomCode", code}, {"Description", description}});
            }
            list.push_back(std::move(test));
        }
        clock = std::max(clock, program_end);
    }
    return list;
}

json units_tested(const RunRecord& run) {
    json unit = {{"UnitIdentifier", run.serial},
                 {"UnitPositionNumber", 1},
                 {"UnitPositionName", run.serial},
                 {"OverallResult", run.outcome ? test_result(*run.outcome) : "Error"},
                 {"Tests", tests(run)}};
    return {{"TransactionId", run.id},
            {"TestMethod", "Automated"},
            {"Tester", {{"OperatorIdentifier", run.operator_id}, {"ActorType", "Human"}, {"LoginName", run.operator_id}}},
            {"TestEquipment", json::array({{{"EquipmentName", run.station}, {"SoftwareVersion", run.software_version}}})},
            {"RecipeName", run.plan},
            {"TestedUnits", json::array({std::move(unit)})}};
}

}  // namespace

const char* test_result(Outcome outcome) {
    switch (outcome) {
        case Outcome::Pass: return "Passed";
        case Outcome::Fail:
        case Outcome::Timeout: return "Failed";  // a hung module is the unit's fault
        case Outcome::Error: return "Error";
        case Outcome::Aborted: return "Aborted";
    }
    return "Error";
}

const char* work_result(Outcome outcome) {
    return outcome == Outcome::Error || outcome == Outcome::Aborted ? "Aborted" : "Completed";
}

const char* case_result(const std::string& outcome) {
    if (outcome == "PASSED") return "Passed";
    if (outcome == "FAILED" || outcome == "TIMEOUT") return "Failed";
    if (outcome == "SKIPPED") return "Skipped";
    // The case a program was in when it crashed (ERROR) or was stopped
    // (ABORTED): it started, and its end says nothing of the unit.
    if (outcome == "ERROR") return "Error";
    if (outcome == "ABORTED") return "Aborted";
    return nullptr;  // NOT_RUN and anything unknown: never started
}

int resource_state(const std::string& state) {
    if (state == "testing") return 1100;  // productive: regular work
    if (state == "down") return 5500;     // unscheduled downtime
    return 2200;                          // standby: no product
}

std::string time_span(long long seconds) {
    if (seconds < 0) seconds = 0;
    char written[32];
    std::snprintf(written, sizeof written, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return written;
}

json envelope(const std::string& name, const std::string& unique_id, const std::string& at, const std::string& handle,
              json body) {
    return {{"MessageName", name}, {"Version", kVersion},  {"TimeStamp", at},
            {"UniqueID", unique_id}, {"Source", handle},   {"Target", nullptr},
            {"RequestID", nullptr},  {"MessageBody", std::move(body)}};
}

json build(const CfxQueued& q, const RunRecord* run, const CfxSettings& settings) {
    const json extra = parsed(q.body);
    const std::string& name = q.message;
    json body = json::object();
    if (name == "CFX.EndpointConnected") {
        body = {{"CFXHandle", settings.handle}, {"RequestNetworkUri", nullptr}, {"RequestTargetAddress", nullptr}};
    } else if (name == "CFX.EndpointShuttingDown") {
        body = {{"CFXHandle", settings.handle}};
    } else if (name == "CFX.Heartbeat") {
        body = {{"CFXHandle", settings.handle}, {"HeartbeatFrequency", time_span(settings.heartbeat_s)}};
    } else if (name == "CFX.Production.WorkStarted") {
        const std::string serial = run ? run->serial : "";
        body = {{"PrimaryIdentifier", serial}, {"HermesIdentifier", nullptr}, {"TransactionID", q.run_id},
                {"Lane", nullptr},             {"Stage", nullptr},            {"Units", units(serial)}};
    } else if (name == "CFX.Production.WorkCompleted") {
        const std::string serial = run ? run->serial : "";
        body = {{"TransactionID", q.run_id},
                {"PrimaryIdentifier", serial},
                {"HermesIdentifier", nullptr},
                {"UnitCount", 1},
                {"Units", units(serial)},
                {"PerformanceImpacts", json::array()},
                {"Result", run && run->outcome ? work_result(*run->outcome) : "Aborted"}};
    } else if (name == "CFX.Production.TestAndInspection.UnitsTested") {
        if (run) {
            body = units_tested(*run);
        } else {
            body = {{"TransactionId", q.run_id}, {"TestMethod", "Automated"}, {"TestedUnits", json::array()}};
        }
    } else if (name == "CFX.ResourcePerformance.StationStateChanged") {
        const auto since = epoch_ms(text(extra, "OldSince"));
        const auto now = epoch_ms(q.at);
        const std::string next = text(extra, "NewState");
        body = {{"OldState", resource_state(text(extra, "OldState"))},
                {"OldStateDuration", since && now ? json(time_span((*now - *since) / 1000)) : json(nullptr)},
                {"NewState", resource_state(next)},
                {"RelatedFault", next == "down" ? fault(extra, q.at) : json(nullptr)}};
    } else if (name == "CFX.ResourcePerformance.FaultOccurred") {
        body = {{"Fault", fault(extra, q.at)}};
    } else if (name == "CFX.ResourcePerformance.FaultCleared") {
        // An unblock names the line engineer who cleared it.
        const std::string by = text(extra, "Operator");
        const json cleared_by =
            by.empty() ? json(nullptr) : json{{"OperatorIdentifier", by}, {"ActorType", "Human"}, {"LoginName", by}};
        body = {{"Operator", cleared_by}, {"FaultOccurrenceId", text(extra, "FaultOccurrenceId")}};
    }
    return envelope(name, q.unique_id, q.at, settings.handle, std::move(body));
}

}  // namespace station::cfx
