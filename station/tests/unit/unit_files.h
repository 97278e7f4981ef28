// Files for the unit tests: a folder of their own under $TMPDIR (or /tmp),
// removed with the object, so that the tests run alike on the host and
// under the cross emulator.
#ifndef STATION_TESTS_UNIT_FILES_H
#define STATION_TESTS_UNIT_FILES_H

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace unittest {

class TempDir {
public:
    TempDir() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/station-unit-XXXXXX";
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a folder from " + pattern);
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Writes name with the text and mode; returns its path.
    std::string write(const std::string& name, const std::string& text, mode_t mode = 0600) const {
        const std::string written = file(name);
        {
            std::ofstream out(written, std::ios::binary | std::ios::trunc);
            out << text;
            if (!out) throw std::runtime_error("cannot write " + written);
        }
        // chmod, not the umask: the mode is part of what is tested.
        if (chmod(written.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + written);
        return written;
    }

private:
    std::string path_;
};

}  // namespace unittest

#endif
