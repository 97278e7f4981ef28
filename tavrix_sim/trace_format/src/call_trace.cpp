#include "tavrix_sim/call_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavrix_sim {
namespace {

// The aio module's mode word is written as hex by the programs and the
// scenarios (0x1111: every channel in mode 1), so the trace shows it so.
bool shown_in_hex(const ModuleRef& ref, const Access& access) {
    return ref.kind == Kind::Aio && is_register_op(access.op) && access.op != Op::GetInputRegister &&
           access.index == kAioModeRegister;
}

std::string number(std::uint16_t value, bool hex) {
    if (!hex) return std::to_string(value);
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
    return text;
}

// Whether `path` is the open file behind descriptor `fd`.
bool is_open_on(const struct stat& file, int fd) {
    struct stat open_file {};
    return ::fstat(fd, &open_file) == 0 && open_file.st_dev == file.st_dev && open_file.st_ino == file.st_ino;
}

}  // namespace

std::string call_text(const ModuleRef& ref, const Access& access) {
    const bool hex = shown_in_hex(ref, access);
    std::string text = kind_name(ref.kind);
    text += "#" + std::to_string(ref.mod_nr) + " " + op_name(access.op);
    if (access.op == Op::Construct && ref.bus) text += " bus=" + std::to_string(*ref.bus);
    if (is_register_op(access.op)) text += " reg=" + std::to_string(access.index);
    if (is_bit_op(access.op)) text += " bit=" + std::to_string(access.index);
    if (is_write(access.op)) text += " value=" + number(access.value, hex);
    return text;
}

std::string trace_line(const ModuleRef& ref, const Access& access, const Outcome& outcome) {
    const bool hex = shown_in_hex(ref, access);
    std::string line = kTraceLinePrefix + call_text(ref, access);
    line += " -> " + std::to_string(outcome.answer.code);
    if (is_read(access.op)) {
        const auto& buffer = outcome.answer.buffer;
        line += buffer ? " stored=" + number(*buffer, hex) : " untouched";
    }
    if (!outcome.fault.empty()) line += " fault=" + outcome.fault;
    return line;
}

CallTrace::~CallTrace() { close(); }

void CallTrace::open(const std::string& target, const std::vector<InputFile>& inputs) {
    close();
    shown_ = shown_path(target);
    if (target == "-" || target == "stderr") {
        out_ = stderr;
        return;
    }
    if (target == "stdout") {
        out_ = stdout;
        return;
    }
    const std::string where = "trace " + shown_ + ": ";
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        // Written through its own descriptor, the file would overwrite
        // what the report puts there.
        if (is_open_on(st, STDOUT_FILENO)) {
            out_ = stdout;
            return;
        }
        if (is_open_on(st, STDERR_FILENO)) {
            out_ = stderr;
            return;
        }
        for (const InputFile& input : inputs) {
            if (input.id == FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}) {
                throw SettingError(where + "is " + input.what + " file; the trace would overwrite it");
            }
        }
        if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) {
            throw SettingError(where + "cannot write: " + file_type_name(st.st_mode) + ", not a regular file");
        }
    }
    // Non-blocking, so that a FIFO put there since cannot hold the program.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) throw SettingError(where + "cannot open: " + std::strerror(errno));
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || (!S_ISREG(opened.st_mode) && !S_ISCHR(opened.st_mode))) {
        ::close(fd);
        throw SettingError(where + "cannot write: " + file_type_name(opened.st_mode) + ", not a regular file");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    out_ = ::fdopen(fd, "w");
    if (!out_) {
        const int error = errno;
        ::close(fd);
        throw SettingError(where + "cannot open: " + std::strerror(error));
    }
    owned_ = true;
    // A write per call would cost more than the run itself; the buffer
    // is written out at every fault and at exit.
    std::setvbuf(out_, nullptr, _IOFBF, kFileBuffer);
}

void CallTrace::record(const ModuleRef& ref, const Access& access, const Outcome& outcome) {
    if (!out_) return;
    // After a failed write the rest is lost anyway; the end says so.
    if (error_ != 0) return;
    const std::string line = trace_line(ref, access, outcome) + "\n";
    const bool flush_now = !owned_ || !outcome.fault.empty();
    if (std::fputs(line.c_str(), out_) == EOF || (flush_now && std::fflush(out_) == EOF)) write_failed(errno);
}

void CallTrace::write_failed(int error) {
    error_ = error != 0 ? error : EIO;
}

std::string CallTrace::close() {
    if (!out_) return "";
    if (error_ == 0 && std::fflush(out_) == EOF) write_failed(errno);
    if (owned_ && std::fclose(out_) == EOF && error_ == 0) write_failed(errno);
    out_ = nullptr;
    owned_ = false;
    if (error_ == 0) return "";
    std::string message = "trace " + shown_ + ": not written whole: " + std::strerror(error_);
    error_ = 0;
    return message;
}

void CallTrace::flush() {
    if (out_) std::fflush(out_);
}

}  // namespace tavrix_sim
