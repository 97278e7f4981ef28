#include "station/secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace station {

std::string read_secret_file(const std::string& path, std::size_t max_bytes) {
    // O_NONBLOCK: a FIFO in the file's place must not hold the start up
    // waiting for a writer; it is refused below like any other non-file.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw SecretFileError(path + ": cannot be read: " + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw SecretFileError(path + ": not a regular file");
    if ((st.st_mode & 077) != 0) {
        throw SecretFileError(path + ": readable or writable by group or others; chmod 600 it");
    }
    if (st.st_uid != geteuid()) throw SecretFileError(path + ": owned by another user");
    if (static_cast<unsigned long long>(st.st_size) > max_bytes) {
        throw SecretFileError(path + ": larger than " + std::to_string(max_bytes) + " bytes");
    }
    // From the descriptor just checked, not opened again by name; no more
    // than was allowed even if the file grows meanwhile.
    std::string text(max_bytes + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw SecretFileError(path + ": cannot be read: " + std::strerror(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > max_bytes) throw SecretFileError(path + ": larger than " + std::to_string(max_bytes) + " bytes");
    text.resize(got);
    return text;
}

std::string read_secret_line(const std::string& path) {
    std::string text = read_secret_file(path);
    const auto end = text.find_first_of("\r\n");
    if (end != std::string::npos) {
        if (text.find_first_not_of("\r\n", end) != std::string::npos) {
            throw SecretFileError(path + ": more than one line");
        }
        text.resize(end);
    }
    if (text.empty()) throw SecretFileError(path + ": empty");
    return text;
}

}  // namespace station
