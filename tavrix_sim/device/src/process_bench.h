// The process's one bench, which the device interface's free functions and
// module classes reach: they carry no handle of their own.
#ifndef TAVRIX_SIM_PROCESS_BENCH_H
#define TAVRIX_SIM_PROCESS_BENCH_H

#include "bench.h"

namespace tavrix_sim {

// The bench as it is; the environment's settings may not be read yet.
Bench& process_bench();

// Dispatches one library call to the bench. The first call reads the
// environment's settings (and may end the process on a bad one).
Answer library_call(const ModuleRef& ref, const Access& access);

// A new, empty bench that takes no settings from the environment: the
// caller (a test) sets what it needs. Used by ScopedBench.
void replace_process_bench();

}  // namespace tavrix_sim

#endif
