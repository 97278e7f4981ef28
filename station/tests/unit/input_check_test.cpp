// What the operator types, as the station checks it before anything runs:
// each refusal by its reason, and what must still pass (letters of any
// script, spaces inside a name).
#include <gtest/gtest.h>

#include <string>

#include "station/config.h"
#include "station/input_check.h"

namespace {

struct Row {
    const char* name;
    std::string text;
    std::string refusal;  // empty: accepted
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class SerialCheck : public ::testing::TestWithParam<Row> {};
class OperatorCheck : public ::testing::TestWithParam<Row> {};

TEST_P(SerialCheck, RefusesOrAccepts) {
    station::Config config;
    config.serial_pattern = "^.*$";  // the characters alone decide
    const std::string why = station::serial_refusal(config, GetParam().text);
    if (GetParam().refusal.empty()) {
        EXPECT_EQ(why, "");
    } else {
        EXPECT_EQ(why, GetParam().refusal);
    }
}

TEST_P(OperatorCheck, RefusesOrAccepts) {
    const std::string why = station::operator_refusal(GetParam().text);
    if (GetParam().refusal.empty()) {
        EXPECT_EQ(why, "");
    } else {
        EXPECT_EQ(why, GetParam().refusal);
    }
}

// Characters a terminal, a page or a spreadsheet would not show as they
// are: one of each kind, inside otherwise good text.
const Row kInvisible[] = {
    {"nul", std::string("A\0B", 3), "holds control characters (U+0000)"},
    {"escape", "A\x1b[2JB", "holds control characters (U+001B)"},
    {"delete", "A\x7f" "B", "holds control characters (U+007F)"},
    {"c1_next_line", "A\xc2\x85" "B", "holds control characters (U+0085)"},
    {"c1_csi", "A\xc2\x9b" "B", "holds control characters (U+009B)"},
    {"soft_hyphen", "A\xc2\xad" "B", "holds format characters (U+00AD)"},
    {"arabic_letter_mark", "A\xd8\x9c" "B", "holds format characters (U+061C)"},
    {"mongolian_vowel_separator", "A\xe1\xa0\x8e" "B", "holds format characters (U+180E)"},
    {"zero_width_space", "A\xe2\x80\x8b" "B", "holds format characters (U+200B)"},
    {"right_to_left_mark", "A\xe2\x80\x8f" "B", "holds format characters (U+200F)"},  // NOLINT(misc-misleading-bidirectional): the refused character, escaped
    {"left_to_right_embedding", "A\xe2\x80\xaa" "B", "holds format characters (U+202A)"},  // NOLINT(misc-misleading-bidirectional): the refused character, escaped
    {"right_to_left_override", "A\xe2\x80\xae" "B", "holds format characters (U+202E)"},  // NOLINT(misc-misleading-bidirectional): the refused character, escaped
    {"word_joiner", "A\xe2\x81\xa0" "B", "holds format characters (U+2060)"},
    {"invisible_plus", "A\xe2\x81\xa4" "B", "holds format characters (U+2064)"},
    {"left_to_right_isolate", "A\xe2\x81\xa6" "B", "holds format characters (U+2066)"},  // NOLINT(misc-misleading-bidirectional): the refused character, escaped
    {"pop_directional_isolate", "A\xe2\x81\xa9" "B", "holds format characters (U+2069)"},  // NOLINT(misc-misleading-bidirectional): the refused character, escaped
    {"byte_order_mark", "\xef\xbb\xbf" "AB", "holds format characters (U+FEFF)"},
    {"interlinear_anchor", "A\xef\xbf\xb9" "B", "holds format characters (U+FFF9)"},
    {"interlinear_terminator", "A\xef\xbf\xbb" "B", "holds format characters (U+FFFB)"},
    {"tag_letter", "A\xf3\xa0\x80\xa1" "B", "holds format characters (U+E0021)"},
};

const Row kGoodText[] = {
    {"ascii", "SN-0001", ""},
    {"latin", "J\xc3\xbcrgen", ""},
    {"greek_and_han", "\xce\xa9-\xe6\xbc\xa2", ""},
    {"hebrew", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", ""},
    // Neighbours of refused ranges.
    {"before_c1", "A~B", ""},
    {"after_c1", "A\xc2\xa0" "B", ""},
    {"after_zwj_range", "A\xe2\x80\x90" "B", ""},
    {"replacement_character", "A\xef\xbf\xbd" "B", ""},
};

std::vector<Row> with_subject(const std::string& subject, std::initializer_list<const Row*> tables,
                              std::initializer_list<std::size_t> sizes, std::vector<Row> extra) {
    std::vector<Row> rows;
    auto size = sizes.begin();
    for (const Row* table : tables) {
        for (std::size_t i = 0; i < *size; ++i) {
            Row row = table[i];
            if (!row.refusal.empty()) row.refusal = subject + " " + row.refusal;
            rows.push_back(row);
        }
        ++size;
    }
    rows.insert(rows.end(), extra.begin(), extra.end());
    return rows;
}

std::string row_name(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Table, SerialCheck,
    ::testing::ValuesIn(with_subject("the serial", {kInvisible, kGoodText},
                                     {std::size(kInvisible), std::size(kGoodText)},
                                     {
                                         {"empty", "", "the serial is empty"},
                                         {"not_utf8", "SN-\xff", "the serial is not UTF-8 text"},
                                         {"overlong_encoding", "SN-\xc0\xaf", "the serial is not UTF-8 text"},
                                         {"surrogate", "SN-\xed\xa0\x80", "the serial is not UTF-8 text"},
                                         {"cut_sequence", "SN-\xe2\x80", "the serial is not UTF-8 text"},
                                     })),
    row_name);

INSTANTIATE_TEST_SUITE_P(
    Table, OperatorCheck,
    ::testing::ValuesIn(with_subject("the operator id", {kInvisible, kGoodText},
                                     {std::size(kInvisible), std::size(kGoodText)},
                                     {
                                         {"empty", "", "the operator id is empty"},
                                         {"one_space", " ", "the operator id is blank"},
                                         {"spaces", "   ", "the operator id is blank"},
                                         {"no_break_and_ideographic_spaces", "\xc2\xa0\xe3\x80\x80",
                                          "the operator id is blank"},
                                         {"tab", "\t", "the operator id holds control characters (U+0009)"},
                                         {"space_inside", "Anna Berg", ""},
                                         {"space_around", " qa ", ""},
                                         {"not_utf8", "qa\xc3\x28", "the operator id is not UTF-8 text"},
                                     })),
    row_name);

// Every format character (Unicode's category Cf) in the table is refused;
// letters and spaces around them are not.
TEST(FormatCharacters, TableHoldsCategoryCf) {
    for (char32_t code : {0x00AD, 0x0600, 0x0605, 0x061C, 0x06DD, 0x070F, 0x0890, 0x0891, 0x08E2, 0x180E, 0x200B,
                          0x200F, 0x202A, 0x202E, 0x2060, 0x2064, 0x2066, 0x206F, 0xFEFF, 0xFFF9, 0xFFFB, 0x110BD,
                          0x110CD, 0x13430, 0x1343F, 0x1BCA0, 0x1BCA3, 0x1D173, 0x1D17A, 0xE0001, 0xE0020, 0xE007F}) {
        EXPECT_TRUE(station::is_format(code)) << std::hex << static_cast<unsigned>(code);
    }
    for (char32_t code : {0x0041, 0x00AC, 0x00AE, 0x0606, 0x061B, 0x200A, 0x2010, 0x2029, 0x202F, 0x2065, 0x2070,
                          0xFEFE, 0xFFF8, 0xFFFC, 0xE0000, 0xE0080}) {
        EXPECT_FALSE(station::is_format(code)) << std::hex << static_cast<unsigned>(code);
    }
}

}  // namespace

namespace {

// A station whose plans aio and base share the AIO serials, relay has its
// own, and "any" (no pattern of its own) takes what the station takes.
station::Config plans_config(bool with_any) {
    station::Config config;
    config.serial_pattern = "^.*$";
    for (const auto& [name, pattern] : {std::pair{"aio", "^AIO-[0-9]+$"}, std::pair{"base", "^(BASE|AIO)-[0-9]+$"},
                                        std::pair{"relay", "^REL-[0-9]+$"}}) {
        station::Plan plan;
        plan.name = name;
        plan.serial_pattern = pattern;
        config.plans.push_back(plan);
    }
    if (with_any) {
        station::Plan any;
        any.name = "any";
        config.plans.push_back(any);
    }
    config.texts["refused_several_plans"] = "passt zu mehreren: {plans}";
    return config;
}

TEST(ChoosePlan, TheSerialChoosesOrTheRefusalSaysWhy) {
    struct Case {
        bool with_any;
        std::string name, serial;
        std::string plan;    // chosen; empty: refused
        std::string reason;  // the operator's words
        std::string fault;   // the exact words
    };
    const Case cases[] = {
        {false, "", "REL-1", "relay", "", ""},
        {false, "", "BASE-2", "base", "", ""},
        {false, "", "AIO-3", "", "passt zu mehreren: aio, base",
         "the serial fits more than one plan (aio, base): name the plan"},
        {false, "", "PWM-4", "", "no plan of this station takes this serial",
         "no plan's serial_pattern matches the serial"},
        {false, "aio", "AIO-3", "aio", "", ""},
        {false, "relay", "AIO-3", "", "not a serial of plan relay",
         "the serial does not match plan relay's pattern ^REL-[0-9]+$"},
        {false, "pwm", "AIO-3", "", "no plan \"pwm\" on this station", "no plan \"pwm\" on this station"},
        {true, "", "PWM-4", "any", "", ""},
        {true, "", "REL-1", "", "passt zu mehreren: relay, any",
         "the serial fits more than one plan (relay, any): name the plan"},
        {true, "any", "REL-1", "any", "", ""},
    };
    for (const Case& c : cases) {
        const station::Config config = plans_config(c.with_any);
        const station::PlanChoice choice = station::choose_plan(config, c.name, c.serial);
        SCOPED_TRACE(c.name + " " + c.serial + (c.with_any ? " (with any)" : ""));
        EXPECT_EQ(choice.plan ? choice.plan->name : "", c.plan);
        EXPECT_EQ(choice.reason, c.reason);
        EXPECT_EQ(choice.fault, c.fault);
    }
}

TEST(ChoosePlan, WithoutPlanPatternsThePlanIsNamed) {
    station::Config config;
    config.serial_pattern = "^.*$";
    config.plans.resize(1);
    config.plans[0].name = "only";
    const station::PlanChoice unnamed = station::choose_plan(config, "", "SN-1");
    EXPECT_EQ(unnamed.plan, nullptr);
    EXPECT_EQ(unnamed.reason, "no plan chosen");
    EXPECT_EQ(station::choose_plan(config, "only", "SN-1").plan, &config.plans[0]);
}

// A scanner reads a unit's label where the badge was asked for: that serial
// is no operator id, nor is what the station's operator_pattern refuses.
TEST(OperatorCheck, ASerialOrWhatThePatternRefusesIsNoOperatorId) {
    station::Config config = plans_config(true);
    struct Case {
        std::string pattern, operator_id, refusal;  // refusal empty: accepted
    };
    const Case cases[] = {
        {"", "op-7", ""},
        {"", "AIO-0070", "the operator id \"AIO-0070\" is a serial of plan aio, not an operator's"},
        {"", "REL-12", "the operator id \"REL-12\" is a serial of plan relay, not an operator's"},
        {"", "AIO-0070x", ""},  // matched in full, as serials are
        {"", " ", "the operator id is blank"},
        {"^B[0-9]{4}$", "B1234", ""},
        {"^B[0-9]{4}$", "op-7", "the operator id \"op-7\" does not match operator_pattern ^B[0-9]{4}$"},
        {"^B[0-9]{4}$", "B12345", "the operator id \"B12345\" does not match operator_pattern ^B[0-9]{4}$"},
        {"^.+$", "AIO-1", "the operator id \"AIO-1\" is a serial of plan aio, not an operator's"},
    };
    for (const Case& c : cases) {
        config.operator_pattern = c.pattern;
        SCOPED_TRACE(c.pattern + " " + c.operator_id);
        EXPECT_EQ(station::operator_refusal(config, c.operator_id), c.refusal);
    }
}

}  // namespace
