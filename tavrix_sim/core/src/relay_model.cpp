#include "tavrix_sim/relay_model.h"

namespace tavrix_sim {
namespace {
constexpr std::uint8_t kConfigRegister = 0;
constexpr std::uint8_t kRelayRegister = 1;
constexpr std::uint16_t kByte = 0xFF;
}  // namespace

void RelayModel::power_on() {
    config_ = 0;
    relays_ = 0;
}

bool RelayModel::force_output(std::uint8_t reg, std::uint16_t value) {
    if (reg == kConfigRegister) {
        config_ = value;
    } else if (reg == kRelayRegister) {
        relays_ = value;
    } else {
        return false;
    }
    return true;
}

bool RelayModel::set_config_mask(std::optional<std::uint16_t> mask) {
    config_mask_ = mask.value_or(kConfigBits);
    return true;
}

bool RelayModel::config_mask_decides(const Access& access) const {
    return initialised() && access.op == Op::SetOutputRegister && access.index == kConfigRegister &&
           access.value <= kByte && (access.value & config_mask_) != (access.value & kConfigBits);
}

Answer RelayModel::serve_initialised(const Access& access) {
    const std::uint8_t n = access.index;
    switch (access.op) {
    case Op::SetOutputBit:
        if (n >= kCoils) return Answer::returns(code::NotAvailable);
        relays_ = static_cast<std::uint16_t>(access.value ? relays_ | (1U << n) : relays_ & ~(1U << n));
        return Answer::returns(code::Ok);
    case Op::GetOutputBit:
        if (n >= kCoils) return Answer::returns(code::NotAvailable);
        return Answer::read(coil(n) ? 1 : 0);
    case Op::SetOutputRegister:
        if (n > kRelayRegister) return Answer::returns(code::NotAvailable);
        if (access.value > kByte) return Answer::returns(code::OutOfRange);
        if (n == kConfigRegister) {
            config_ = access.value & config_mask_;
        } else {
            relays_ = access.value;
        }
        return Answer::returns(code::Ok);
    case Op::GetOutputRegister:
        if (n > kRelayRegister) return Answer::refused_read();
        return Answer::read(n == kConfigRegister ? config_ : relays_);
    default:
        return refuse(access.op);
    }
}

}  // namespace tavrix_sim
