#include "station/input_check.h"

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <regex>
#include <vector>

#include "station/config.h"
#include "station/utf8.h"

namespace station {
namespace {

// Longer input is refused before the pattern sees it: std::regex recurses
// per character and a megabyte of serial would exhaust the stack.
constexpr std::size_t kMaxSerial = 128;
constexpr std::size_t kMaxOperator = 64;

// Unicode's format characters (general category Cf): invisible, and some
// reorder what a terminal or a page shows (U+202E turns text around).
constexpr char32_t kFormat[][2] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

// Unicode's spaces (White_Space without the controls).
constexpr char32_t kBlank[][2] = {
    {0x0020, 0x0020}, {0x00A0, 0x00A0}, {0x1680, 0x1680}, {0x2000, 0x200A},
    {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

template <std::size_t N>
bool in_table(const char32_t (&table)[N][2], char32_t code) {
    return std::any_of(std::begin(table), std::end(table),
                       [code](const char32_t(&range)[2]) { return code >= range[0] && code <= range[1]; });
}

// The code points of text, which must be valid UTF-8.
std::vector<char32_t> code_points(const std::string& text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto [code, length] = code_point_at(text, i);
        out.push_back(static_cast<char32_t>(code));
        i += length;
    }
    return out;
}

std::string code_point_name(char32_t code) {
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned int>(code));
    return name;
}

// Why text (valid UTF-8) cannot be stored as an id, shown as "<what> holds
// ..."; empty when it can.
std::string invisible_refusal(const std::string& what, const std::string& text) {
    for (const char32_t code : code_points(text)) {
        if (is_control(code)) return what + " holds control characters (" + code_point_name(code) + ")";
        if (is_format(code)) return what + " holds format characters (" + code_point_name(code) + ")";
    }
    return {};
}

bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

bool is_control(char32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

bool is_format(char32_t code) { return in_table(kFormat, code); }

bool is_blank(char32_t code) { return in_table(kBlank, code); }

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

bool one_line_of_text(const std::string& text, std::size_t max) {
    if (text.empty() || text.size() > max || !valid_utf8(text)) return false;
    bool blank = true;
    for (const char32_t code : code_points(text)) {
        if (is_control(code) || is_format(code)) return false;
        blank = blank && is_blank(code);
    }
    return !blank;
}

std::string serial_refusal(const Config& config, const std::string& serial) {
    if (serial.empty()) return "the serial is empty";
    if (serial.size() > kMaxSerial) return "the serial is longer than " + std::to_string(kMaxSerial) + " bytes";
    if (!valid_utf8(serial)) return "the serial is not UTF-8 text";
    if (auto why = invisible_refusal("the serial", serial); !why.empty()) return why;
    if (!std::regex_match(serial, std::regex(config.serial_pattern, std::regex::ECMAScript))) {
        return "the serial does not match the pattern " + config.serial_pattern;
    }
    return {};
}

PlanChoice choose_plan(const Config& config, const std::string& name, const std::string& serial) {
    PlanChoice choice;
    if (!name.empty()) {
        const Plan* plan = config.find_plan(name);
        if (!plan) {
            choice.reason = fill_text(config.texts, "refused_unknown_plan", {{"plan", name}});
            choice.fault = "no plan \"" + name + "\" on this station";
        } else if (!Config::plan_takes(*plan, serial)) {
            choice.reason = fill_text(config.texts, "refused_other_plan", {{"plan", name}});
            choice.fault = "the serial does not match plan " + name + "'s pattern " + plan->serial_pattern;
        } else {
            choice.plan = plan;
        }
        return choice;
    }
    if (!config.plan_by_serial()) {
        // The plans do not tell their serials apart: the plan is named.
        choice.reason = fill_text(config.texts, "refused_plan_needed");
        choice.fault = "no plan named, and no plan has a serial_pattern of its own to choose by";
        return choice;
    }
    const auto plans = config.plans_for_serial(serial);
    if (plans.size() == 1) {
        choice.plan = plans.front();
        return choice;
    }
    if (plans.empty()) {
        choice.reason = fill_text(config.texts, "refused_no_plan");
        choice.fault = "no plan's serial_pattern matches the serial";
        return choice;
    }
    std::string names;
    for (const Plan* p : plans) names += (names.empty() ? "" : ", ") + p->name;
    choice.reason = fill_text(config.texts, "refused_several_plans", {{"plans", names}});
    choice.fault = "the serial fits more than one plan (" + names + "): name the plan";
    return choice;
}

std::string operator_refusal(const std::string& operator_id) {
    if (operator_id.empty()) return "the operator id is empty";
    if (operator_id.size() > kMaxOperator) return "the operator id is longer than " + std::to_string(kMaxOperator) + " bytes";
    if (!valid_utf8(operator_id)) return "the operator id is not UTF-8 text";
    if (auto why = invisible_refusal("the operator id", operator_id); !why.empty()) return why;
    const auto codes = code_points(operator_id);
    if (std::all_of(codes.begin(), codes.end(), is_blank)) return "the operator id is blank";
    return {};
}

std::string operator_refusal(const Config& config, const std::string& operator_id) {
    if (auto why = operator_refusal(operator_id); !why.empty()) return why;
    for (const auto& plan : config.plans) {
        if (!plan.serial_pattern.empty() &&
            std::regex_match(operator_id, std::regex(plan.serial_pattern, std::regex::ECMAScript))) {
            return "the operator id \"" + operator_id + "\" is a serial of plan " + plan.name + ", not an operator's";
        }
    }
    if (!config.operator_pattern.empty() &&
        !std::regex_match(operator_id, std::regex(config.operator_pattern, std::regex::ECMAScript))) {
        return "the operator id \"" + operator_id + "\" does not match operator_pattern " + config.operator_pattern;
    }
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
