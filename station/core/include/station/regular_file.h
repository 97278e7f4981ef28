// Files read whole when a command starts (a certificate, a secret): a
// bounded read of a regular file, checked and read on one descriptor.
#ifndef STATION_REGULAR_FILE_H
#define STATION_REGULAR_FILE_H

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

namespace station {

// "<path>: <what is wrong>"
class FileReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RegularFileRules {
    bool follow_links = true;  // false: a link in the file's place is refused
    // Further demands on the file, checked on the opened descriptor before
    // anything is read; throws FileReadError to refuse it.
    std::function<void(const std::string& path, const struct stat& st)> check;
};

// The whole file, if it is a regular file (never waited on like a FIFO) of
// at most max_bytes, even if it grows while it is read.
std::string read_regular_file(const std::string& path, std::size_t max_bytes, const RegularFileRules& rules = {});

}  // namespace station

#endif
