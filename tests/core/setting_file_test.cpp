// Setting files: what is refused before a byte is read, the size limit,
// and names shown on one line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"
#include "tavrix_sim/setting_file.h"

namespace {

using namespace tavrix_sim;
using testsupport::TempDir;

// The message of read_setting_file's error, or "" when it read the file.
std::string refusal(const std::string& path, std::size_t max_size = kMaxSettingFileSize) {
    try {
        read_setting_file(path, "scenario", max_size);
    } catch (const SettingError& e) {
        return e.what();
    }
    return "";
}

TEST(SettingFile, ReadsARegularFileWholeAndKnowsWhichFileItIs) {
    TempDir dir;
    testsupport::write_file(dir.file("s.json"), "{}\n");
    ASSERT_EQ(::link(dir.file("s.json").c_str(), dir.file("other-name").c_str()), 0);
    const SettingFile file = read_setting_file(dir.file("s.json"), "scenario");
    EXPECT_EQ(file.text, "{}\n");
    EXPECT_TRUE(file.id == read_setting_file(dir.file("other-name"), "scenario").id);
}

struct Refused {
    std::string name;
    std::string path;     // in the test's folder unless absolute
    std::string reason;   // after "cannot read: "
};

// None of these may hang or read without end: a FIFO without a writer,
// /dev/zero, a sparse file of 3 GiB.
TEST(SettingFile, RefusesWhatIsNotASmallRegularFile) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
    const auto sized = [&](const std::string& name, off_t size) {
        const int fd = ::open(dir.file(name).c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    };
    sized("sparse", off_t{3} << 30);
    sized("one-too-many", static_cast<off_t>(kMaxSettingFileSize) + 1);
    const std::vector<Refused> cases = {
        {"missing", "none.json", "No such file or directory"},
        {"fifo", "fifo", "a FIFO, not a regular file"},
        {"directory", "folder", "a directory, not a regular file"},
        {"dev_zero", "/dev/zero", "a character device, not a regular file"},
        {"sparse_3_GiB", "sparse", "too large: 3221225472 bytes (at most 1048576)"},
        {"one_byte_too_many", "one-too-many", "too large: 1048577 bytes (at most 1048576)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.path[0] == '/' ? c.path : dir.file(c.path);
        EXPECT_EQ(refusal(path), "scenario " + path + ": cannot read: " + c.reason);
    }
}

TEST(SettingFile, TakesAFileOfExactlyTheLimit) {
    TempDir dir;
    testsupport::write_file(dir.file("s.json"), std::string(kMaxSettingFileSize - 2, ' ') + "{}");
    EXPECT_EQ(read_setting_file(dir.file("s.json"), "scenario").text.size(), kMaxSettingFileSize);
}

// A file made as it is read says it is empty; the limit holds for what is read.
TEST(SettingFile, LimitHoldsWhileReading) {
    struct stat st {};
    if (::stat("/proc/version", &st) != 0 || st.st_size != 0) GTEST_SKIP() << "no /proc/version of size 0 here";
    EXPECT_EQ(refusal("/proc/version", 8), "scenario /proc/version: cannot read: too large: more than 8 bytes");
    EXPECT_EQ(refusal("/proc/version"), "");
}

TEST(SettingFile, ShownPathStaysOnOneLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/tmp/s.json", "/tmp/s.json"},
        {"with blank.json", "with blank.json"},
        {"a\nb.json", "\"a\\nb.json\""},
        {"tab\there", "\"tab\\there\""},
        {"esc\x1b[31m", "\"esc\\u001b[31m\""},
        {"quote\".json", "\"quote\\\".json\""},
        {"back\\slash\n", "\"back\\\\slash\\n\""},
        {"", "\"\""},
    };
    for (const auto& [path, shown] : cases) EXPECT_EQ(shown_path(path), shown);
}

TEST(SettingFile, MessageWithANewlineInThePathIsOneLine) {
    TempDir dir;
    const std::string message = refusal(dir.file("two\nlines.json"));
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_NE(message.find("two\\nlines.json\": cannot read: No such file or directory"), std::string::npos) << message;
}

}  // namespace
