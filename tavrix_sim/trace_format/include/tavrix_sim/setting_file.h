// Files named by a setting (a scenario, a trace): read whole with the checks
// that keep a bad one from hanging or exhausting the program, and shown in
// messages so that a message stays one line whatever the name holds.
#ifndef TAVRIX_SIM_SETTING_FILE_H
#define TAVRIX_SIM_SETTING_FILE_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace tavrix_sim {

// A setting that cannot be used; what() is one line "<what> <path>: <reason>".
class SettingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A setting file is written by hand: a few KiB.
constexpr std::size_t kMaxSettingFileSize = std::size_t{1024} * 1024;

// Which file it is, whatever the path it was reached by.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId& other) const { return device == other.device && inode == other.inode; }
};

struct SettingFile {
    std::string text;
    FileId id;
};

// The path as messages show it: as it is, or in double quotes with JSON's
// escapes when it holds a control character or a quote.
std::string shown_path(const std::string& path);

// What a file is when it is not a regular file ("a FIFO", "a directory"...).
std::string file_type_name(unsigned mode);

// Reads a regular file of at most `max_size` bytes. Never waits on a FIFO
// or a device: anything but a regular file is refused before it is read.
// Throws SettingError "<what> <shown path>: cannot read: <reason>".
SettingFile read_setting_file(const std::string& path, const std::string& what,
                              std::size_t max_size = kMaxSettingFileSize);

}  // namespace tavrix_sim

#endif
