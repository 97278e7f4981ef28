// CFX (IPC-2591) messages as the station sends them: the envelope and the
// body of each, built from what the outbox queued and the run's record.
// doc/cfx.md lists every field.
#ifndef STATION_CFX_MESSAGES_H
#define STATION_CFX_MESSAGES_H

#include <nlohmann/json.hpp>
#include <string>

#include "station/config.h"
#include "station/record.h"
#include "station/store.h"

namespace station::cfx {

// The version of the message definitions the bodies follow.
constexpr const char* kVersion = "1.7";

// The envelope around a body.
nlohmann::json envelope(const std::string& name, const std::string& unique_id, const std::string& at,
                        const std::string& handle, nlohmann::json body);

// The whole message for a queued entry. `run` is the record of the run it
// reports (nullptr when it reports none, or when the run's record is gone:
// the body then says what the outbox itself holds).
nlohmann::json build(const CfxQueued& queued, const RunRecord* run, const CfxSettings& settings);

// The CFX results of the station's outcomes.
const char* test_result(Outcome outcome);   // Passed, Failed, Error, Aborted
const char* work_result(Outcome outcome);   // Completed, Aborted
// A case's result; nullptr for a case never started (left out).
const char* case_result(const std::string& outcome);
// The ResourceState code of idle, testing and down.
int resource_state(const std::string& state);
// A duration as the standard writes one: "hh:mm:ss" (hours may exceed 23).
std::string time_span(long long seconds);

}  // namespace station::cfx

#endif
