#include "tavrix_sim/access.h"

namespace tavrix_sim {

const char* op_name(Op op) {
    switch (op) {
    case Op::Construct: return "construct";
    case Op::Destroy: return "destroy";
    case Op::ConnectionTest: return "ConnectionTest";
    case Op::Init: return "init";
    case Op::GetInputBit: return "get_InputBit";
    case Op::SetOutputBit: return "set_OutputBit";
    case Op::GetOutputBit: return "get_OutputBit";
    case Op::GetInputRegister: return "get_InputRegister";
    case Op::SetOutputRegister: return "set_OutputRegister";
    case Op::GetOutputRegister: return "get_OutputRegister";
    case Op::StopThreads: return "StopThreads";
    }
    return "unknown";
}

bool is_read(Op op) {
    return op == Op::GetInputBit || op == Op::GetOutputBit || op == Op::GetInputRegister ||
           op == Op::GetOutputRegister;
}

bool is_write(Op op) { return op == Op::SetOutputRegister || op == Op::SetOutputBit; }

bool is_register_op(Op op) {
    return op == Op::GetInputRegister || op == Op::SetOutputRegister || op == Op::GetOutputRegister;
}

bool is_bit_op(Op op) { return op == Op::GetInputBit || op == Op::SetOutputBit || op == Op::GetOutputBit; }

const char* kind_name(Kind kind) {
    switch (kind) {
    case Kind::Aio: return "aio";
    case Kind::Relay: return "relay";
    case Kind::Pwm: return "pwm";
    case Kind::Temperature: return "temperature";
    }
    return "unknown";
}

}  // namespace tavrix_sim
