// The call trace: one line for every library call on a simulated module,
// so that an operator can see which register a failed loop check was on.
//
// Line format (stable; fields separated by one blank):
//   [tavrix_sim] <module>#<nr> <operation>[ bus=<h>][ reg=<n>| bit=<n>][ value=<v>] -> <code>[ stored=<v>| untouched][ fault=<entry>]
// bus: construct of a module on an I2C bus; reg/bit: register and bit
// operations; value: writes; stored/untouched: reads, what the caller's
// buffer received; fault: the scenario entry that decided the answer.
// Numbers are decimal, except the values of the aio module's mode register
// (output register 0), which are four hex digits as the programs write
// them (value=0x1111).
// The trace library writes the same lines for the maker's library;
// trace_reader.h reads them back.
#ifndef TAVRIX_SIM_CALL_TRACE_H
#define TAVRIX_SIM_CALL_TRACE_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "tavrix_sim/access.h"
#include "tavrix_sim/setting_file.h"

namespace tavrix_sim {

// What starts every line of the trace.
constexpr const char* kTraceLinePrefix = "[tavrix_sim] ";

// One line of the trace, without its newline.
std::string trace_line(const ModuleRef& ref, const Access& access, const Outcome& outcome);

// A file the run reads, which the trace must not overwrite.
struct InputFile {
    FileId id;
    std::string what;  // "the scenario"
};

// The call part of a line, without prefix and answer:
// "aio#0 set_OutputRegister reg=1 value=10001".
std::string call_text(const ModuleRef& ref, const Access& access);

class CallTrace {
public:
    CallTrace() = default;  // off until opened
    ~CallTrace();
    CallTrace(const CallTrace&) = delete;
    CallTrace& operator=(const CallTrace&) = delete;

    // "-" or "stderr": standard error; "stdout": standard output, between
    // the lines of the report; a path that is the file standard output or
    // error is open on (/dev/stdout, /proc/self/fd/2, the report's own
    // file) is taken as that keyword, so the report is not overwritten.
    // Anything else: a regular file, replaced, or a character device (a
    // terminal, /dev/null). Throws SettingError ("trace <path>: ...") for a
    // FIFO, a socket, a directory, one of `inputs`, or a file that cannot be
    // opened; then nothing was created or emptied.
    void open(const std::string& target, const std::vector<InputFile>& inputs = {});

    // Writes one line. On standard output or error it goes out at once, in
    // step with the report; a file gets it at the next fault or at exit, so
    // a run killed by a signal may lose the lines after its last fault.
    void record(const ModuleRef& ref, const Access& access, const Outcome& outcome);

    // Writes out what is buffered and closes the trace. Returns one line
    // "trace <path>: ..." when any of it could not be written (a full file
    // system), else an empty string.
    std::string close();

    // Writes out what the buffer holds, for a process about to end at once.
    void flush();

private:
    static constexpr std::size_t kFileBuffer = std::size_t{64} * 1024;

    void write_failed(int error);

    std::FILE* out_ = nullptr;
    bool owned_ = false;
    std::string shown_;   // the target as messages name it
    int error_ = 0;       // errno of the first write that failed
};

}  // namespace tavrix_sim

#endif
