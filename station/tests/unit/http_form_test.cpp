// A query or form body as the panel reads it: fields in order, %HH decoded
// by libmicrohttpd's decoder, '+' a blank, a broken escape kept as sent.
#include <gtest/gtest.h>

#include "http_front.h"

namespace {

using station::serve::http::Fields;
using station::serve::http::parse_form;

TEST(HttpForm, FieldsDecodedInOrder) {
    const Fields fields = parse_form("serial=SN%2D0001&operator=Jo+%C3%BC&empty=&flag&&plan=a%zz%2");
    const Fields expected = {{"serial", "SN-0001"}, {"operator", "Jo \xC3\xBC"}, {"empty", ""},
                             {"flag", ""},          {"plan", "a%zz%2"}};
    EXPECT_EQ(fields, expected);
}

TEST(HttpForm, AnEscapedNulStaysInTheValue) {
    const Fields fields = parse_form("token=ab%00cd");
    ASSERT_EQ(fields.size(), 1U);
    EXPECT_EQ(fields[0].second, std::string("ab\0cd", 5));
}

}  // namespace
