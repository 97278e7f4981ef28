#include "station/retest_limit.h"

namespace station {

int held_for_repair(const Plan& plan, Store& store, const std::string& serial) {
    if (plan.max_attempts <= 0) return 0;
    const int failed = store.failed_since_release(serial, plan.name);
    return failed >= plan.max_attempts ? failed : 0;
}

int note_retest_limit(const Plan& plan, Store& store, const RunRecord& run) {
    const bool failed_now = run.outcome == Outcome::Fail || run.outcome == Outcome::Timeout;
    const int failed = failed_now ? held_for_repair(plan, store, run.serial) : 0;
    if (failed > 0) store.hold_for_repair(RepairHold{run.serial, plan.name, failed, run.finished_at});
    return failed;
}

std::string retest_refusal(const Plan& plan, Store& store, const std::string& serial) {
    const int failed = held_for_repair(plan, store, serial);
    return failed == 0 ? std::string() : retest_refusal(plan, serial, failed);
}

std::string retest_refusal(const Plan& plan, const std::string& serial, int failed) {
    return serial + " failed " + std::to_string(failed) + " attempts on plan " + plan.name +
           " (max_attempts " + std::to_string(plan.max_attempts) +
           "): send it to repair; once repaired: acceptance-station release " + serial + " --by ID --reason TEXT";
}

}  // namespace station
