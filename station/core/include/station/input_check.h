// Checks of what the operator types: a serial and an operator id are stored,
// printed and exported, so they must be text a terminal shows as it is.
#ifndef STATION_INPUT_CHECK_H
#define STATION_INPUT_CHECK_H

#include <cstddef>
#include <string>

namespace station {

struct Config;
struct Plan;

// The plan a run of the serial takes: the one named, or without a name
// (where plans have patterns of their own) the one the serial fits. Without one: why, in the
// operator's words (the run page's texts) and exactly (for the API and the
// command line).
struct PlanChoice {
    const Plan* plan = nullptr;
    std::string reason;
    std::string fault;
};
// The serial must have passed serial_refusal.
PlanChoice choose_plan(const Config& config, const std::string& name, const std::string& serial);

// Unicode general categories Cc and Cf, and the spaces (Zs).
bool is_control(char32_t code);
bool is_format(char32_t code);
bool is_blank(char32_t code);

// Empty when the serial may be used, else why not.
std::string serial_refusal(const Config& config, const std::string& serial);
// Refused: empty, all blank, not UTF-8, control or format characters.
std::string operator_refusal(const std::string& operator_id);
// And on this station: a unit's serial (one a plan's own serial_pattern
// matches: a scanner's read of the label, not a badge), or not what
// operator_pattern asks for.
std::string operator_refusal(const Config& config, const std::string& operator_id);

// "YYYY-MM-DD" of a day the calendar has (2026-02-30 is none).
bool is_date(const std::string& text);
// A day, or a UTC time of one: "YYYY-MM-DDTHH:MM[:SS[.mmm]][Z]".
bool is_date_or_utc_time(const std::string& text);

// One line a person wrote (a repair's or an unblock's reason): UTF-8, at
// most `max` bytes, not all blank, no control or format characters.
bool one_line_of_text(const std::string& text, std::size_t max);

// The text with control characters (other than newline and tab) shown as
// \xNN, so that stored program output cannot drive the operator's terminal.
std::string printable(const std::string& text);

}  // namespace station

#endif
