#include "tavrix_sim/call_trace.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tavrix_sim {

std::string call_text(const ModuleRef& ref, const Access& access) {
    std::string text = kind_name(ref.kind);
    text += "#" + std::to_string(ref.mod_nr) + " " + op_name(access.op);
    if (access.op == Op::Construct && ref.bus) text += " bus=" + std::to_string(*ref.bus);
    if (is_register_op(access.op)) text += " reg=" + std::to_string(access.index);
    if (is_bit_op(access.op)) text += " bit=" + std::to_string(access.index);
    if (is_write(access.op)) text += " value=" + std::to_string(access.value);
    return text;
}

std::string trace_line(const ModuleRef& ref, const Access& access, const Outcome& outcome) {
    std::string line = kTraceLinePrefix + call_text(ref, access);
    line += " -> " + std::to_string(outcome.answer.code);
    if (is_read(access.op)) {
        const auto& buffer = outcome.answer.buffer;
        line += buffer ? " stored=" + std::to_string(*buffer) : " untouched";
    }
    if (!outcome.fault.empty()) line += " fault=" + outcome.fault;
    return line;
}

CallTrace::~CallTrace() {
    if (owned_) std::fclose(out_);
}

void CallTrace::open(const std::string& target) {
    if (owned_) std::fclose(out_);
    owned_ = false;
    out_ = nullptr;
    if (target == "-" || target == "stderr") {
        out_ = stderr;
    } else if (target == "stdout") {
        out_ = stdout;
    } else {
        out_ = std::fopen(target.c_str(), "w");
        if (!out_) throw std::runtime_error(std::strerror(errno));
        owned_ = true;
        // A write per call would cost more than the run itself; the buffer
        // is written out at every fault and at exit.
        std::setvbuf(out_, nullptr, _IOFBF, kFileBuffer);
    }
}

void CallTrace::record(const ModuleRef& ref, const Access& access, const Outcome& outcome) {
    if (!out_) return;
    const std::string line = trace_line(ref, access, outcome) + "\n";
    std::fputs(line.c_str(), out_);
    if (!owned_ || !outcome.fault.empty()) {
        std::fflush(out_);
    }
}

void CallTrace::flush() {
    if (out_) std::fflush(out_);
}

}  // namespace tavrix_sim
