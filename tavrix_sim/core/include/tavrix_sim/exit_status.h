// The exit statuses with which the stand-in library and the trace library
// end a program, apart from googletest's 0 and 1 (values of sysexits.h).
#ifndef TAVRIX_SIM_EXIT_STATUS_H
#define TAVRIX_SIM_EXIT_STATUS_H

namespace tavrix_sim::exit_status {

// EX_CONFIG: a setting that cannot be used (a bad scenario, trace path or
// replay file; a replay together with a scenario). Before any test case.
constexpr int kBadSetting = 78;
// EX_IOERR: the call trace could not be written whole.
constexpr int kTraceNotWritten = 74;
// EX_DATAERR: a replayed program made a call other than the recorded one.
constexpr int kReplayDiverged = 65;

}  // namespace tavrix_sim::exit_status

#endif
