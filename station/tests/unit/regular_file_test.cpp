// The bounded read of a regular file that certificates and secrets share.
#include "station/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "unit_files.h"

namespace {

using station::read_regular_file;
using station::RegularFileRules;

// The text read, or the refusal's message.
std::string outcome(const std::string& path, std::size_t max_bytes, const RegularFileRules& rules = {}) {
    try {
        return read_regular_file(path, max_bytes, rules);
    } catch (const station::FileReadError& e) {
        return e.what();
    }
}

struct Case {
    const char* name;
    std::string at;          // which file of the fixture
    std::size_t max_bytes;
    bool follow_links;
    std::optional<std::string> text;  // none: refused
    std::string fault;                // the refusal's end, after "<path>: "
};

class RegularFile : public ::testing::TestWithParam<Case> {};

TEST_P(RegularFile, ReadsWholeOrSaysWhyNot) {
    const Case& row = GetParam();
    unittest::TempDir dir;
    dir.write("public", "four", 0644);
    ASSERT_EQ(symlink(dir.file("public").c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
    // Opened without waiting for a writer: refused at once, not hung.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    RegularFileRules rules;
    rules.follow_links = row.follow_links;
    const std::string path = dir.file(row.at);
    const std::string got = outcome(path, row.max_bytes, rules);
    if (row.text) {
        EXPECT_EQ(got, *row.text);
    } else {
        EXPECT_EQ(got.rfind(path + ": " + row.fault, 0), 0U) << got;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegularFile,
    ::testing::Values(Case{"readable_by_all", "public", 4, true, "four", ""},
                      Case{"through_a_link", "link", 4, true, "four", ""},
                      Case{"link_refused_when_asked", "link", 4, false, std::nullopt, "cannot be read"},
                      Case{"one_byte_too_large", "public", 3, true, std::nullopt, "larger than 3 bytes"},
                      Case{"missing", "none", 4, true, std::nullopt, "cannot be read"},
                      Case{"directory", "folder", 4, true, std::nullopt, "not a regular file"},
                      Case{"fifo", "fifo", 4, true, std::nullopt, "not a regular file"}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(RegularFileCheck, SeesTheOpenedFileAndCanRefuseIt) {
    unittest::TempDir dir;
    const std::string file = dir.write("loose", "text", 0640);
    RegularFileRules rules;
    mode_t seen = 0;
    rules.check = [&seen](const std::string& path, const struct stat& st) {
        seen = st.st_mode & 0777;
        if ((st.st_mode & 077) != 0) throw station::FileReadError(path + ": too open");
    };
    EXPECT_EQ(outcome(file, 16, rules), file + ": too open");
    EXPECT_EQ(seen, 0640U);
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    EXPECT_EQ(outcome(file, 16, rules), "text");
}

}  // namespace
