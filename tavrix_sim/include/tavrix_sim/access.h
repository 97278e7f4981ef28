// One library call as the simulator sees it, and the answer it gives.
#ifndef TAVRIX_SIM_ACCESS_H
#define TAVRIX_SIM_ACCESS_H

#include <cstdint>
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
bool is_register_op(Op op);
bool is_bit_op(Op op);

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
    bool stores = false;       // whether the caller's buffer is written
    std::uint16_t stored = 0;  // what is written there

    static Answer done(int c) { return Answer{c, false, 0}; }
    static Answer read(std::uint16_t v) { return Answer{code::Ok, true, v}; }
    static Answer refused_read() { return Answer{code::NotAvailable, true, kRefusedRead}; }
};

// The answer to an access that the module does not serve: a register read
// leaves the refused-read value, a bit read leaves the buffer alone.
inline Answer refuse(Op op) {
    return op == Op::GetInputRegister || op == Op::GetOutputRegister ? Answer::refused_read()
                                                                     : Answer::done(code::NotAvailable);
}

enum class Kind { Aio, Relay, Pwm, Temperature };
const char* kind_name(Kind kind);

}  // namespace tavrix_sim

#endif
