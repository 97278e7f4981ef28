#include "tavrix_sim/aio_model.h"

namespace tavrix_sim {
namespace {

constexpr std::uint16_t kFullScaleMicroamps = 20000;
constexpr std::uint32_t kConverterSteps = (1U << 14) - 1;
constexpr std::uint32_t kAdcSteps = (1U << 12) - 1;
constexpr std::uint32_t kAdcFullScaleMillivolts = 10000;
constexpr std::uint32_t kAdcFullScaleMicroamps = 20000;
constexpr std::uint16_t kSupplyMillivolts = 24000;

// Register 1..4 -> channel 1..4, 5..8 -> 1..4, and so on.
int channel_of(std::uint8_t reg) { return (reg - 1) % AioModel::kChannels + 1; }
int block_of(std::uint8_t reg) { return (reg - 1) / AioModel::kChannels; }

std::uint16_t adc_count(std::uint32_t value, std::uint32_t full_scale) {
    if (value > full_scale) {
        value = full_scale;
    }
    return static_cast<std::uint16_t>((value * kAdcSteps + full_scale / 2) / full_scale);
}

bool is_current_input(AioModel::Mode mode) {
    return mode == AioModel::CurrentInput || mode == AioModel::CurrentInput4To20;
}
bool is_current_output(AioModel::Mode mode) {
    return mode == AioModel::CurrentOutput0To20 || mode == AioModel::CurrentOutput4To20;
}

}  // namespace

// Named in full: during construction the call cannot dispatch anyway.
AioModel::AioModel(int mod_nr) : ModuleModel(Kind::Aio, mod_nr) { AioModel::power_on(); }

void AioModel::power_on() {
    mode_.fill(HighImpedance);
    out_.fill(0);
}

std::uint16_t AioModel::mode_word() const {
    std::uint16_t word = 0;
    for (int ch = 0; ch < kChannels; ++ch) {
        word = static_cast<std::uint16_t>(word | (mode_[ch] << (4 * ch)));
    }
    return word;
}

std::optional<std::uint8_t> AioModel::uniform_mode() const {
    for (const Mode mode : mode_) {
        if (mode != mode_[0]) return std::nullopt;
    }
    return mode_[0];
}

bool AioModel::force_output(std::uint8_t reg, std::uint16_t value) {
    if (reg > kLastOutput) {
        return false;
    }
    if (reg == 0) {
        for (int ch = 0; ch < kChannels; ++ch) {
            mode_[ch] = static_cast<Mode>((value >> (4 * ch)) & 0xF);
        }
    } else {
        out_[reg] = value;
    }
    return true;
}

std::optional<Range> AioModel::output_range(std::uint8_t reg) const {
    if (reg == 0 || reg > kLastOutput) {
        return std::nullopt;
    }
    const Mode mode = mode_[channel_of(reg) - 1];
    switch (block_of(reg)) {
    case 0:
        if (mode == VoltageOutput) return Range{0, 10000};
        if (is_current_output(mode)) return Range{0, 1000};
        break;
    case 1:
        if (mode == VoltageOutput) return Range{0, 10000};
        break;
    default:
        if (mode == CurrentOutput0To20) return Range{0, kFullScaleMicroamps};
        if (mode == CurrentOutput4To20) return Range{4000, kFullScaleMicroamps};
        break;
    }
    return std::nullopt;
}

bool AioModel::input_served(std::uint8_t reg) const {
    if (reg == 0) {
        return true;
    }
    if (reg > kLastInput) {
        return false;
    }
    const Mode mode = mode_[channel_of(reg) - 1];
    switch (block_of(reg)) {
    case 0: return mode == VoltageInput || is_current_input(mode);
    case 1: return mode == TemperatureInput;
    case 2: return mode == VoltageInput;
    default: return is_current_input(mode);
    }
}

std::uint16_t AioModel::converter_round_trip(std::uint16_t microamps) {
    const std::uint32_t code = (microamps * kConverterSteps + kFullScaleMicroamps / 2) / kFullScaleMicroamps;
    return static_cast<std::uint16_t>((code * kFullScaleMicroamps + kConverterSteps / 2) / kConverterSteps);
}

Answer AioModel::serve_initialised(const Access& access) {
    switch (access.op) {
    case Op::SetOutputRegister:
        return access.index == kModeRegister ? write_mode(access.value) : write_output(access.index, access.value);
    case Op::GetOutputRegister:
        return access.index == kModeRegister ? Answer::read(mode_word()) : read_output(access.index);
    case Op::GetInputRegister:
        return read_input(access.index);
    case Op::GetInputBit:
        return read_input_bit(access.index);
    default:
        // The module has no output bits.
        return refuse(access.op);
    }
}

Answer AioModel::write_mode(std::uint16_t word) {
    for (int ch = 0; ch < kChannels; ++ch) {
        if (((word >> (4 * ch)) & 0xF) > kLastMode) {
            return Answer::returns(code::OutOfRange);
        }
    }
    for (int ch = 0; ch < kChannels; ++ch) {
        const auto mode = static_cast<Mode>((word >> (4 * ch)) & 0xF);
        if (mode != mode_[ch]) {
            mode_[ch] = mode;
            reset_channel_outputs(ch + 1);
        }
    }
    return Answer::returns(code::Ok);
}

// A channel entering a new mode starts from the lowest value it takes.
void AioModel::reset_channel_outputs(int channel) {
    for (int block = 0; block < 3; ++block) {
        const auto reg = static_cast<std::uint8_t>(channel + block * kChannels);
        const auto range = output_range(reg);
        out_[reg] = range ? range->low : 0;
    }
}

Answer AioModel::write_output(std::uint8_t reg, std::uint16_t value) {
    const auto range = output_range(reg);
    if (!range) {
        return Answer::returns(code::NotAvailable);
    }
    if (value < range->low || value > range->high) {
        return Answer::returns(code::OutOfRange);
    }
    out_[reg] = value;
    return Answer::returns(code::Ok);
}

Answer AioModel::read_output(std::uint8_t reg) const {
    if (!output_range(reg)) {
        return Answer::refused_read();
    }
    const bool through_converter = block_of(reg) == 2;
    return Answer::read(through_converter ? converter_round_trip(out_[reg]) : out_[reg]);
}

Answer AioModel::read_input(std::uint8_t reg) const {
    if (!input_served(reg)) {
        return Answer::refused_read();
    }
    if (reg == 0) {
        return Answer::read(kSupplyMillivolts);
    }
    const Terminal& t = terminals_[channel_of(reg) - 1];
    const bool current = is_current_input(mode_[channel_of(reg) - 1]);
    switch (block_of(reg)) {
    case 0: return Answer::read(current ? t.microamps : t.millivolts);
    case 1: return Answer::read(static_cast<std::uint16_t>(t.decidegrees));
    case 2: return Answer::read(adc_count(t.millivolts, kAdcFullScaleMillivolts));
    default: return Answer::read(adc_count(t.microamps, kAdcFullScaleMicroamps));
    }
}

Answer AioModel::read_input_bit(std::uint8_t bit) const {
    if (bit >= kChannels || mode_[bit] != DigitalInput) {
        return Answer::returns(code::NotAvailable);
    }
    return Answer::read(terminals_[bit].level ? 1 : 0);
}

}  // namespace tavrix_sim
