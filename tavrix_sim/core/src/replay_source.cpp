#include "tavrix_sim/replay_source.h"

#include <utility>

#include "tavrix_sim/call_trace.h"

namespace tavrix_sim {

ReplaySource::ReplaySource(std::vector<TracedCall> calls, std::string origin)
    : calls_(std::move(calls)), origin_(std::move(origin)) {}

Outcome ReplaySource::answer(const ModuleRef& ref, const Access& access) {
    const std::string called = call_text(ref, access);
    if (next_ == calls_.size()) {
        const std::string last =
            calls_.empty() ? "it holds no call" : "line " + std::to_string(calls_.back().line) + " was its last";
        throw ReplayDivergence("replay " + origin_ + ": called " + called + " past the end of the recording (" +
                               last + ")");
    }
    const TracedCall& recorded = calls_[next_];
    if (!same_call(recorded, ref, access)) {
        throw ReplayDivergence("replay " + origin_ + " line " + std::to_string(recorded.line) + ": recorded " +
                               call_text(recorded.ref, recorded.access) + ", called " + called);
    }
    ++next_;
    return recorded.outcome;
}

bool ReplaySource::same_call(const TracedCall& recorded, const ModuleRef& ref, const Access& access) {
    const Op op = access.op;
    if (recorded.ref.kind != ref.kind || recorded.ref.mod_nr != ref.mod_nr || recorded.access.op != op) return false;
    if ((is_register_op(op) || is_bit_op(op)) && recorded.access.index != access.index) return false;
    if (is_write(op) && recorded.access.value != access.value) return false;
    return true;
}

}  // namespace tavrix_sim
