// Limit samples: units of known outcome, tested at each [verification]
// window, prove that the station still tells good from bad. Until every
// sample of a plan gave its expected outcome in the window, the plan's
// units are refused; a known-bad sample the station did not catch blocks
// the plan until a line engineer unblocks it (acceptance-station unblock),
// after which the samples are due again.
#ifndef STATION_VERIFICATION_H
#define STATION_VERIFICATION_H

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "station/config.h"
#include "station/store.h"

namespace station {

// Where the current window began (UTC, as the records write times): every_h
// hours ago, or at the latest shift start (local clock) not after now.
std::string verification_window_start(const VerificationSettings& settings,
                                       std::chrono::system_clock::time_point now);

struct VerificationState {
    std::optional<VerificationBlock> block;
    std::string since;                // the window's start
    std::vector<std::string> done;    // samples that gave their expected outcome in it
    std::vector<std::string> due;     // those still to test
    bool verified() const { return !block && due.empty(); }
};

// The plan's state; a plan without limit samples is always verified.
VerificationState verification_state(const Config& config, const Plan& plan, Store& store);

// A limit sample of another plan is not tested on this one (its run would
// count as a unit's): why, in one line; empty when it may be.
std::string limit_sample_refusal(const Config& config, const Plan& plan, const std::string& serial);

// Why the plan's units are refused, in one line; empty when accepted.
std::string verification_refusal(const Plan& plan, const VerificationState& state);

// Judges the limit samples' finished runs that were not judged when they
// ended (recorded from the spool, or the verdict's write failed), so that a
// known-bad sample the station did not catch blocks its plan all the same.
// On a writable store, under the station's run lock.
void judge_pending_samples(const Config& config, Store& store);

// How a finished run of the sample is judged, and why.
SampleVerdict judge_sample(const LimitSample& sample, const RunRecord& run, std::string& why);

// After a recorded run of a limit sample: judged and recorded (a known-bad
// sample not caught blocks the plan). Returns what to tell the operator.
std::string note_limit_sample(const LimitSample& sample, Store& store, const RunRecord& run);

// Lists the known-bad samples' programs (--gtest_list_tests) and throws
// ConfigError naming the first sample whose case its program lacks. A
// program that cannot list its cases is left to the run, which then fails
// its own listing and verifies nothing.
void check_sample_cases(const Config& config);

// The same for the symptom catalogue: ConfigError naming the first entry
// whose case its program does not list (each program listed once).
void check_symptom_cases(const Config& config);

}  // namespace station

#endif
