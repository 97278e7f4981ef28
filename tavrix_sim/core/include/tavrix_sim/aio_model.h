// The analog I/O module: four channels, each switched into one of nine
// channel modes by a 4-bit code in output register 0 (channel 1 in the low
// nibble, channel 4 in the high nibble).
//
// Register map, n = channel 1..4:
//   output 0        channel-mode word; nibbles 0..8 accepted, others refused with 3
//   output n        voltage output: set-point 0..10000 mV
//                   current output: loop compliance limit 0..1000 (10 mV steps)
//   output 4+n      voltage output: limit 0..10000 mV
//   output 8+n      current output: set-point in uA, 0..20000 (mode 3) or
//                   4000..20000 (mode 5); read back through a 14-bit converter
//   input 0         supply voltage in mV, every mode
//   input n         voltage input: mV; current input: uA
//   input 4+n       temperature input: 0.1 degC, signed
//   input 8+n       voltage input: raw 12-bit converter count
//   input 12+n      current input: raw 12-bit converter count
//   input bit n-1   digital input: the terminal's level
// Anything else, or a register whose channel is in another mode, answers 1
// (a register read then leaves 0x8000). A value outside the register's range
// answers 3 and the register keeps its value.
#ifndef TAVRIX_SIM_AIO_MODEL_H
#define TAVRIX_SIM_AIO_MODEL_H

#include <array>
#include <cstdint>
#include <optional>

#include "tavrix_sim/module_model.h"

namespace tavrix_sim {

class AioModel : public ModuleModel {
public:
    static constexpr int kChannels = 4;
    enum Mode : std::uint8_t {
        HighImpedance = 0,
        VoltageOutput = 1,
        VoltageInput = 2,
        CurrentOutput0To20 = 3,
        CurrentInput = 4,
        CurrentOutput4To20 = 5,
        CurrentInput4To20 = 6,
        TemperatureInput = 7,
        DigitalInput = 8,
    };
    static constexpr std::uint8_t kLastMode = DigitalInput;
    // Output register 0: the channel-mode word.
    static constexpr std::uint8_t kModeRegister = kAioModeRegister;

    explicit AioModel(int mod_nr);

    // What is connected to channel n (1..4).
    struct Terminal {
        std::uint16_t millivolts = 2500;
        std::uint16_t microamps = 12000;
        std::int16_t decidegrees = 235;
        bool level = false;
    };
    Terminal& terminal(int channel) { return terminals_.at(channel - 1); }

    std::uint16_t mode_word() const;
    std::optional<std::uint8_t> uniform_mode() const override;
    // In the current modes.
    std::optional<Range> output_range(std::uint8_t reg) const override;
    // Register 0 takes a mode word as it is, unknown codes included.
    bool force_output(std::uint8_t reg, std::uint16_t value) override;

    // What a 14-bit converter over 0..20000 uA gives back for a set-point.
    static std::uint16_t converter_round_trip(std::uint16_t microamps);

protected:
    void power_on() override;
    Answer serve_initialised(const Access& access) override;

private:
    static constexpr std::uint8_t kLastOutput = 12;
    static constexpr std::uint8_t kLastInput = 16;

    bool input_served(std::uint8_t reg) const;
    Answer write_mode(std::uint16_t word);
    Answer write_output(std::uint8_t reg, std::uint16_t value);
    Answer read_output(std::uint8_t reg) const;
    Answer read_input(std::uint8_t reg) const;
    Answer read_input_bit(std::uint8_t bit) const;
    void reset_channel_outputs(int channel);

    std::array<Mode, kChannels> mode_{};
    std::array<std::uint16_t, kLastOutput + 1> out_{};
    std::array<Terminal, kChannels> terminals_{};
};

}  // namespace tavrix_sim

#endif
