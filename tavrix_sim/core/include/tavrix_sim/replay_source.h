// Answers library calls from a recorded call trace instead of the module
// models: each call gets the return code and stored value recorded for it,
// in the recorded order, so that a failure seen on the line can be run
// again on a desk without the module.
#ifndef TAVRIX_SIM_REPLAY_SOURCE_H
#define TAVRIX_SIM_REPLAY_SOURCE_H

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavrix_sim/access.h"
#include "tavrix_sim/trace_reader.h"

namespace tavrix_sim {

// The program made another call than the recording holds next (another
// module, operation, register, bit or value), or one past its end. The
// message is one line naming the trace line and both calls.
class ReplayDivergence : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ReplaySource {
public:
    // `origin` names the recording in messages (its file name).
    ReplaySource(std::vector<TracedCall> calls, std::string origin);

    // The recorded answer to the next call, with the recorded fault mark, so
    // that the trace of a replay repeats the recording. Throws
    // ReplayDivergence; the recording stays where it was.
    Outcome answer(const ModuleRef& ref, const Access& access);

private:
    // The bus handle is not compared: the board's may differ from the desk's.
    static bool same_call(const TracedCall& recorded, const ModuleRef& ref, const Access& access);

    std::vector<TracedCall> calls_;
    std::string origin_;
    std::size_t next_ = 0;
};

}  // namespace tavrix_sim

#endif
