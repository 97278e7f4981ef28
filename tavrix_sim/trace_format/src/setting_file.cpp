#include "tavrix_sim/setting_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tavrix_sim {
namespace {

// Closes the descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::string shown_path(const std::string& path) {
    bool plain = !path.empty();
    for (const char c : path) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '"') plain = false;
    }
    if (plain) return path;
    std::string out = "\"";
    for (const char c : path) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20 || u == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string file_type_name(unsigned mode) {
    switch (mode & S_IFMT) {
    case S_IFREG: return "a regular file";
    case S_IFDIR: return "a directory";
    case S_IFIFO: return "a FIFO";
    case S_IFSOCK: return "a socket";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFLNK: return "a symbolic link";
    default: return "not a file";
    }
}

SettingFile read_setting_file(const std::string& path, const std::string& what, std::size_t max_size) {
    const std::string where = what + " " + shown_path(path) + ": cannot read: ";
    // Non-blocking, so that opening a FIFO returns at once; it is refused below.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) throw SettingError(where + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw SettingError(where + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw SettingError(where + file_type_name(st.st_mode) + ", not a regular file");
    std::string limit = std::to_string(max_size);
    if (static_cast<std::uint64_t>(st.st_size) > max_size) {
        throw SettingError(where + "too large: " + std::to_string(st.st_size) + " bytes (at most " + limit + ")");
    }

    // The size may change, or be 0 for a file made as it is read (/proc):
    // the limit holds for what is read, too.
    SettingFile file;
    file.id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw SettingError(where + std::strerror(errno));
        if (got == 0) break;
        file.text.append(chunk, static_cast<std::size_t>(got));
        if (file.text.size() > max_size) throw SettingError(where + "too large: more than " + limit.append(" bytes"));
    }
    return file;
}

}  // namespace tavrix_sim
