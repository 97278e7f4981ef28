#include "tavrix_sim/pwm_model.h"

namespace tavrix_sim {

Answer PwmModel::serve_initialised(const Access& access) {
    const std::uint8_t n = access.index;
    switch (access.op) {
    case Op::SetOutputRegister:
        if (n >= kOutputs) return Answer::returns(code::NotAvailable);
        if (access.value > kMaxDuty) return Answer::returns(code::OutOfRange);
        duty_[n] = access.value;
        return Answer::returns(code::Ok);
    case Op::GetOutputRegister:
        if (n >= kOutputs) return Answer::refused_read();
        return Answer::read(duty_[n]);
    default:
        return refuse(access.op);
    }
}

}  // namespace tavrix_sim
