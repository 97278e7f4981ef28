// Messages said on one line: blanks folded, and shortened without cutting
// a character in two.
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>

#include "station/one_line.h"

namespace station {
namespace {

struct LineRow {
    const char* name;
    std::string text;
    std::string line;
};

void PrintTo(const LineRow& row, std::ostream* out) { *out << row.name; }

template <typename Row>
std::string row_name(const ::testing::TestParamInfo<Row>& info) {
    return info.param.name;
}

class OneLine : public ::testing::TestWithParam<LineRow> {};

TEST_P(OneLine, FoldsEveryBlank) { EXPECT_EQ(one_line(GetParam().text), GetParam().line); }

INSTANTIATE_TEST_SUITE_P(
    Texts, OneLine,
    ::testing::Values(LineRow{"empty", "", ""}, LineRow{"only_blanks", " \r\n\t \n", ""},
                      LineRow{"runs_of_spaces", "a   b    c", "a b c"},
                      LineRow{"leading_and_trailing", "  \tword and word \n ", "word and word"},
                      LineRow{"crlf_and_tabs", "first\r\n\tsecond\r\nthird\r\n", "first second third"},
                      LineRow{"mixed_run", "a \r\n\t\r b", "a b"},
                      LineRow{"others_kept", "Gr\xC3\xBC\xC3\x9F""e\v\f!", "Gr\xC3\xBC\xC3\x9F""e\v\f!"}),
    row_name<LineRow>);

struct ShortRow {
    const char* name;
    std::string text;
    std::size_t limit;
    std::string line;
};

void PrintTo(const ShortRow& row, std::ostream* out) { *out << row.name; }

class Shortened : public ::testing::TestWithParam<ShortRow> {};

TEST_P(Shortened, CutsAtACharacterBoundary) {
    EXPECT_EQ(one_line(GetParam().text, GetParam().limit), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Shortened,
    ::testing::Values(ShortRow{"within", "abc", 6, "abc"}, ShortRow{"at_the_limit", "abcdef", 6, "abcdef"},
                      ShortRow{"one_over", "abcdefg", 6, "abcdef..."},
                      // The limit is of the folded text.
                      ShortRow{"folded_first", "a   b\r\n c\t\td", 7, "a b c d"},
                      ShortRow{"folded_then_cut", " a   b\r\n c\t\td e ", 7, "a b c d..."},
                      ShortRow{"two_bytes_cut", "abcde\xC3\xA9", 6, "abcde..."},
                      ShortRow{"two_bytes_whole", "abcd\xC3\xA9x", 6, "abcd\xC3\xA9..."},
                      ShortRow{"three_bytes_cut_after_one", "abcde\xE2\x82\xAC", 6, "abcde..."},
                      ShortRow{"three_bytes_cut_after_two", "abcd\xE2\x82\xAC", 6, "abcd..."},
                      ShortRow{"three_bytes_whole", "abc\xE2\x82\xACx", 6, "abc\xE2\x82\xAC..."},
                      ShortRow{"four_bytes_cut_after_three", "abc\xF0\x9F\x98\x80", 6, "abc..."},
                      ShortRow{"four_bytes_cut_after_one", "abcde\xF0\x9F\x98\x80", 6, "abcde..."}),
    row_name<ShortRow>);

// Only the characters given are folded: here a carriage return stays.
TEST(FoldBlanks, FoldsOnlyTheBlanksGiven) {
    EXPECT_EQ(fold_blanks(" ERROR:\tno\n  such  table \n", " \t\n"), "ERROR: no such table");
    EXPECT_EQ(fold_blanks("a\r\nb", " \t\n"), "a\r b");
    EXPECT_EQ(fold_blanks(" \r ", " \t\n"), "\r");
    EXPECT_EQ(fold_blanks("a-b--c", "-"), "a b c");
}

}  // namespace
}  // namespace station
