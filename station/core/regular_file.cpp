#include "station/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace station {

std::string read_regular_file(const std::string& path, std::size_t max_bytes, const RegularFileRules& rules) {
    // O_NONBLOCK: a FIFO in the file's place must not hold the start up
    // waiting for a writer; it is refused below like any other non-file.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (rules.follow_links ? 0 : O_NOFOLLOW));
    if (fd < 0) throw FileReadError(path + ": cannot be read: " + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw FileReadError(path + ": not a regular file");
    if (rules.check) rules.check(path, st);
    const std::string too_large = path + ": larger than " + std::to_string(max_bytes) + " bytes";
    if (static_cast<unsigned long long>(st.st_size) > max_bytes) throw FileReadError(too_large);
    // From the descriptor just checked, not opened again by name.
    std::string text(max_bytes + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw FileReadError(path + ": cannot be read: " + std::strerror(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > max_bytes) throw FileReadError(too_large);
    text.resize(got);
    return text;
}

}  // namespace station
