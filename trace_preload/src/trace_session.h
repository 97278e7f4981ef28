// The trace of one process: where its lines go (the TAVRIX_TRACE setting,
// read at the first intercepted call) and which module each library object
// stands for. Lines are written by the call trace format's writer, so they
// read exactly as the stand-in library's.
#ifndef TAVRIX_TRACE_TRACE_SESSION_H
#define TAVRIX_TRACE_TRACE_SESSION_H

#include "tavrix_sim/access.h"

namespace tavrix_trace {

// Reads the setting at the first call; on one that cannot be used prints
// one line and ends the process with kBadSettingExit.
void start_session();

// Whether calls are traced at all (TAVRIX_TRACE set).
bool tracing();

// The module an object was constructed for; `object` is the library
// object's address. Remembered at construction, forgotten at destruction.
void remember_module(const void* object, const tavrix_sim::ModuleRef& ref);
tavrix_sim::ModuleRef module_of(const void* object, tavrix_sim::Kind kind);
void forget_module(const void* object);

// Writes one line.
void record(const tavrix_sim::ModuleRef& ref, const tavrix_sim::Access& access, const tavrix_sim::Outcome& outcome);

}  // namespace tavrix_trace

#endif
