#include "trace_session.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "tavrix_sim/call_trace.h"
#include "tavrix_sim/exit_status.h"
#include "tavrix_trace/trace_settings.h"

namespace tavrix_trace {
namespace {

struct Session {
    std::mutex lock;
    tavrix_sim::CallTrace trace;
    bool on = false;
    std::map<const void*, tavrix_sim::ModuleRef> modules;

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // At exit, after the program's module objects are gone: a trace that
    // could not be written whole changes the status, not the report.
    ~Session() {
        const std::string lost = trace.close();
        if (lost.empty()) return;
        std::fflush(stdout);
        std::fprintf(stderr, "tavrix_trace: %s\n", lost.c_str());
        std::fflush(stderr);
        ::_exit(tavrix_sim::kTraceWriteExit);
    }
};

// Made at the first intercepted call (a module constructor before main), so
// it outlives every module object of the program and writes their
// destructors' lines; its trace is closed (a file written out) at exit.
Session& session() {
    static Session made;
    static std::once_flag read_setting;
    std::call_once(read_setting, [] {
        const char* value = std::getenv(kTraceSetting);
        const std::string target = value ? value : "";
        if (target.empty()) return;
        try {
            made.trace.open(target);
            made.on = true;
        } catch (const std::runtime_error& e) {
            // One line naming the trace and the reason (SettingError).
            std::fprintf(stderr, "tavrix_trace: %s\n", e.what());
            std::fflush(stderr);
            // Before main: nothing of the program's own is there to clean up.
            std::_Exit(tavrix_sim::kBadSettingExit);
        }
    });
    return made;
}

}  // namespace

void start_session() { session(); }

bool tracing() { return session().on; }

void remember_module(const void* object, const tavrix_sim::ModuleRef& ref) {
    Session& s = session();
    const std::lock_guard<std::mutex> hold(s.lock);
    s.modules.insert_or_assign(object, ref);
}

tavrix_sim::ModuleRef module_of(const void* object, tavrix_sim::Kind kind) {
    Session& s = session();
    const std::lock_guard<std::mutex> hold(s.lock);
    const auto found = s.modules.find(object);
    if (found != s.modules.end()) return found->second;
    // An object this library did not see being made (built before it was
    // loaded): no number known.
    return tavrix_sim::ModuleRef{kind, -1, std::nullopt};
}

void forget_module(const void* object) {
    Session& s = session();
    const std::lock_guard<std::mutex> hold(s.lock);
    s.modules.erase(object);
}

void record(const tavrix_sim::ModuleRef& ref, const tavrix_sim::Access& access, const tavrix_sim::Outcome& outcome) {
    Session& s = session();
    if (!s.on) return;
    const std::lock_guard<std::mutex> hold(s.lock);
    s.trace.record(ref, access, outcome);
}

}  // namespace tavrix_trace
