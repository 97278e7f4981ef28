// Files for the unit tests: the suite's temporary folder (under $TMPDIR, or
// /tmp), with files written in it at a given mode.
#ifndef STATION_TESTS_UNIT_FILES_H
#define STATION_TESTS_UNIT_FILES_H

#include <sys/stat.h>

#include <stdexcept>
#include <string>

#include "files.h"

namespace unittest {

class TempDir : public testsupport::TempDir {
public:
    // Writes name with the text and mode; returns its path.
    std::string write(const std::string& name, const std::string& text, mode_t mode = 0600) const {
        const std::string written = file(name);
        testsupport::write_file(written, text);
        // chmod, not the umask: the mode is part of what is tested.
        if (chmod(written.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + written);
        return written;
    }
};

}  // namespace unittest

#endif
