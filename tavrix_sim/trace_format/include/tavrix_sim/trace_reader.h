// Reads a call trace back: the lines that trace_line writes (call_trace.h),
// whether the stand-in or the trace library wrote them. Numbers may also be
// written in hex ("value=0x1111").
#ifndef TAVRIX_SIM_TRACE_READER_H
#define TAVRIX_SIM_TRACE_READER_H

#include <stdexcept>
#include <string>
#include <vector>

#include "tavrix_sim/access.h"

namespace tavrix_sim {

// One recorded call and its answer.
struct TracedCall {
    int line = 0;  // line number in its trace, from 1
    ModuleRef ref;
    Access access;
    Outcome outcome;
};

class TraceFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One line without its newline. Throws TraceFormatError saying what is
// wrong; the result's `line` is 0.
TracedCall parse_trace_line(const std::string& line);

// A whole trace, every line a call. Throws TraceFormatError with the
// one-line message "line <n>: <what is wrong>".
std::vector<TracedCall> parse_trace(const std::string& text);

}  // namespace tavrix_sim

#endif
