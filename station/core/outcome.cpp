#include "station/outcome.h"

namespace station {

const char* to_string(Outcome outcome) {
    switch (outcome) {
        case Outcome::Pass: return "PASS";
        case Outcome::Fail: return "FAIL";
        case Outcome::Error: return "ERROR";
        case Outcome::Timeout: return "TIMEOUT";
        case Outcome::Aborted: return "ABORTED";
    }
    return "ERROR";
}

std::optional<Outcome> outcome_from_string(std::string_view text) {
    for (Outcome o : {Outcome::Pass, Outcome::Fail, Outcome::Error, Outcome::Timeout, Outcome::Aborted}) {
        if (text == to_string(o)) return o;
    }
    return std::nullopt;
}

Outcome worst(Outcome a, Outcome b) { return static_cast<int>(a) >= static_cast<int>(b) ? a : b; }

int exit_status_for(Outcome outcome) {
    switch (outcome) {
        case Outcome::Pass: return kExitPass;
        case Outcome::Fail: return kExitFail;
        default: return kExitError;
    }
}

}  // namespace station
