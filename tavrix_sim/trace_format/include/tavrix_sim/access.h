// One library call as the simulator sees it, the module it names, and the
// answer it gets. The bottom of the simulator and of the call trace's
// format: everything else builds on it.
#ifndef TAVRIX_SIM_ACCESS_H
#define TAVRIX_SIM_ACCESS_H

#include <cstdint>
#include <optional>
#include <string>

namespace tavrix_sim {

enum class Op {
    Construct,
    Destroy,
    ConnectionTest,
    Init,
    GetInputBit,
    SetOutputBit,
    GetOutputBit,
    GetInputRegister,
    SetOutputRegister,
    GetOutputRegister,
    StopThreads,
};

// The name of an operation as the library spells it (set_OutputRegister...).
const char* op_name(Op op);
bool is_read(Op op);
bool is_write(Op op);
bool is_register_op(Op op);
bool is_bit_op(Op op);

enum class Kind { Aio, Relay, Pwm, Temperature };
const char* kind_name(Kind kind);

// The aio module's output register 0, its channel-mode word, whose values
// the trace shows in hex as the programs write them.
constexpr std::uint8_t kAioModeRegister = 0;

// Library return codes.
namespace code {
constexpr int Ok = 0;
constexpr int NotAvailable = 1;
constexpr int OutOfRange = 3;
}  // namespace code

// What a refused register read leaves in the caller's buffer.
constexpr std::uint16_t kRefusedRead = 0x8000;

struct Access {
    Op op;
    std::uint8_t index = 0;   // bit or register number
    std::uint16_t value = 0;  // value written (0 or 1 for a bit)
};

struct Answer {
    int code = code::Ok;
    // What the caller's buffer receives; none: it is left as it was.
    std::optional<std::uint16_t> buffer;

    static Answer returns(int c) { return Answer{c, std::nullopt}; }
    static Answer read(std::uint16_t v) { return Answer{code::Ok, v}; }
    static Answer refused_read() { return Answer{code::NotAvailable, kRefusedRead}; }
};

// The answer to an access that the module does not serve: a register read
// leaves the refused-read value, a bit read leaves the buffer alone.
inline Answer refuse(Op op) {
    return op == Op::GetInputRegister || op == Op::GetOutputRegister ? Answer::refused_read()
                                                                     : Answer::returns(code::NotAvailable);
}

// Which module a library object stands for; bus is the handle that the
// object was constructed on, none for modules the library reaches itself.
struct ModuleRef {
    Kind kind;
    int mod_nr;
    std::optional<int> bus;
};

// The answer to a call and who decided it.
struct Outcome {
    Answer answer;
    // The scenario entry that decided the answer, named as in the scenario's
    // messages ("faults[2]", "module_faults.aio.init"); empty: the module's own.
    std::string fault;
};

}  // namespace tavrix_sim

#endif
