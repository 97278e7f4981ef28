// The one UTF-8 decoder that the exports, the input checks and the central
// records read text with: what is well-formed, and what becomes U+FFFD.
#include <gtest/gtest.h>

#include <string>

#include "station/utf8.h"

namespace {

struct Utf8Case {
    const char* name;
    std::string text;
    bool valid;
    std::string without_nul;  // utf8_without_nul(text)
};

void PrintTo(const Utf8Case& c, std::ostream* out) { *out << c.name; }

const std::string kFffd = "\xEF\xBF\xBD";

class Utf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, ValidAndReplaced) {
    const auto& c = GetParam();
    EXPECT_EQ(station::valid_utf8(c.text), c.valid);
    EXPECT_EQ(station::utf8_without_nul(c.text), c.without_nul);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8,
    testing::Values(Utf8Case{"ascii", "SN-0001", true, "SN-0001"},
                    Utf8Case{"two_three_four_bytes", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", true,
                             "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},
                    Utf8Case{"last_code_point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
                    Utf8Case{"past_the_last", "\xF4\x90\x80\x80", false, kFffd + kFffd + kFffd + kFffd},
                    Utf8Case{"overlong_slash", "a\xC0\xAF", false, "a" + kFffd + kFffd},
                    Utf8Case{"surrogate", "\xED\xA0\x80", false, kFffd + kFffd + kFffd},
                    Utf8Case{"cut_at_the_end", "ok\xE2\x82", false, "ok" + kFffd + kFffd},
                    Utf8Case{"stray_continuation", "\x80x", false, kFffd + "x"},
                    Utf8Case{"lead_then_ascii", "\xC3(", false, kFffd + "("},
                    Utf8Case{"nul_is_valid_but_not_stored", std::string("a\0b", 3), true, "a" + kFffd + "b"}),
    [](const testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

TEST(Utf8, CodePointAtGivesValueAndLength) {
    const std::string text = "a\xE2\x82\xAC\xFF";
    EXPECT_EQ(station::code_point_at(text, 0), (std::pair<long, std::size_t>{'a', 1}));
    EXPECT_EQ(station::code_point_at(text, 1), (std::pair<long, std::size_t>{0x20AC, 3}));
    EXPECT_EQ(station::code_point_at(text, 4), (std::pair<long, std::size_t>{-1, 1}));
}

}  // namespace
