// Exit statuses of the stand-in library and of anything else built on the
// call trace's format (the trace library) that ends a program on its own;
// apart from googletest's 0 and 1.
#ifndef TAVRIX_SIM_EXIT_STATUS_H
#define TAVRIX_SIM_EXIT_STATUS_H

namespace tavrix_sim {

// EX_CONFIG of sysexits.h: a setting that cannot be used; before any test case.
constexpr int kBadSettingExit = 78;
// EX_IOERR: the call trace could not be written whole; replaces the status
// at exit, the report stays as it was.
constexpr int kTraceWriteExit = 74;
// EX_DATAERR: a replayed run left the trace it replays.
constexpr int kReplayDivergenceExit = 65;

}  // namespace tavrix_sim

#endif
