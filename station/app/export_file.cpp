#include "export_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "station/complain.h"
#include "station/outcome.h"

namespace station {
namespace {

bool write_all(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// Writes the export beside the target and renames it over: a reader never
// sees half an export. The temporary file is made anew (mkstemp, O_EXCL) and
// only a regular file is replaced, so that a link planted at either name
// cannot send the export elsewhere.
int write_export(const std::string& target, const std::function<bool(const ExportSink&)>& produce) {
    struct stat existing {};
    if (lstat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        return complain(kExitNotRegular, target + " exists and is not a regular file; nothing written");
    }
    std::string folder = std::filesystem::path(target).parent_path().string();
    if (folder.empty()) folder = ".";
    std::string temporary = folder + "/." + std::filesystem::path(target).filename().string() + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return complain(kExitCantCreate, "cannot write " + target + ": " + std::strerror(errno));
    // mkstemp makes it 0600; an export is as readable as any file made here.
    const mode_t mask = umask(0);
    umask(mask);
    bool written = fchmod(fd, 0666 & ~mask) == 0;
    try {
        // Runs come one at a time; they go to the file in blocks.
        std::string block;
        written = produce([&](const std::string& text) {
                      block += text;
                      if (block.size() < 65536) return true;
                      const bool ok = write_all(fd, block);
                      block.clear();
                      return ok;
                  }) &&
                  write_all(fd, block) && written;
    } catch (...) {
        close(fd);
        unlink(temporary.c_str());
        throw;
    }
    written = fsync(fd) == 0 && written;
    written = close(fd) == 0 && written;
    // Checked again just before: what appeared at the target meanwhile is
    // not replaced either.
    if (written && lstat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        unlink(temporary.c_str());
        return complain(kExitNotRegular, target + " exists and is not a regular file; nothing written");
    }
    if (!written || std::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        return complain(kExitCantCreate, "cannot write " + target + ": " + std::strerror(error));
    }
    return 0;
}

}  // namespace station
