#include "station/input_check.h"

#include <cstdio>
#include <regex>

#include "station/config.h"

namespace station {
namespace {

// Longer input is refused before the pattern sees it: std::regex recurses
// per character and a megabyte of serial would exhaust the stack.
constexpr std::size_t kMaxSerial = 128;
constexpr std::size_t kMaxOperator = 64;

bool has_control(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

bool is_date(const std::string& text) {
    static const std::regex shape(R"((\d{4})-(\d{2})-(\d{2}))");
    std::smatch m;
    if (!std::regex_match(text, m, shape)) return false;
    const int year = std::stoi(m[1]);
    const int month = std::stoi(m[2]);
    const int day = std::stoi(m[3]);
    static const int days_in[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return false;
    return day <= days_in[month - 1] + (month == 2 && leap_year(year) ? 1 : 0);
}

bool is_date_or_utc_time(const std::string& text) {
    static const std::regex shape(R"((\d{4}-\d{2}-\d{2})(T(\d{2}):(\d{2})(:(\d{2})(\.\d{1,3})?)?Z?)?)");
    std::smatch m;
    if (!std::regex_match(text, m, shape) || !is_date(m[1])) return false;
    if (!m[2].matched) return true;
    return std::stoi(m[3]) < 24 && std::stoi(m[4]) < 60 && (!m[6].matched || std::stoi(m[6]) < 60);
}

bool valid_utf8(const std::string& text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        std::size_t extra = 0;
        unsigned int code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= n) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        const unsigned int min[] = {0, 0x80, 0x800, 0x10000};
        if (code < min[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

std::string serial_refusal(const Config& config, const std::string& serial) {
    if (serial.empty()) return "the serial is empty";
    if (serial.size() > kMaxSerial) return "the serial is longer than " + std::to_string(kMaxSerial) + " bytes";
    if (!valid_utf8(serial)) return "the serial is not UTF-8 text";
    if (has_control(serial)) return "the serial holds control characters";
    if (!std::regex_match(serial, std::regex(config.serial_pattern, std::regex::ECMAScript))) {
        return "the serial does not match the pattern " + config.serial_pattern;
    }
    return {};
}

std::string operator_refusal(const std::string& operator_id) {
    if (operator_id.size() > kMaxOperator) return "the operator id is longer than " + std::to_string(kMaxOperator) + " bytes";
    if (!valid_utf8(operator_id)) return "the operator id is not UTF-8 text";
    if (has_control(operator_id)) return "the operator id holds control characters";
    return {};
}

std::string printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace station
