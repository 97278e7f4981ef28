// The trace library's one setting, read from the environment at the first
// call it intercepts (before main):
//   TAVRIX_TRACE  where the call trace goes: a file (replaced), "stderr" or
//                 "-", "stdout"; unset or empty: calls are only forwarded
// A trace that cannot be opened ends the program before any test case, with
// one line on standard error and tavrix_sim::kBadSettingExit.
#ifndef TAVRIX_TRACE_TRACE_SETTINGS_H
#define TAVRIX_TRACE_TRACE_SETTINGS_H

namespace tavrix_trace {

constexpr const char* kTraceSetting = "TAVRIX_TRACE";

}  // namespace tavrix_trace

#endif
