// Files of a test: a temporary directory, and whole files read and written.
#ifndef TESTS_SUPPORT_FILES_H
#define TESTS_SUPPORT_FILES_H

#include <chrono>
#include <string>

namespace testsupport {

// A temporary directory removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The whole file; empty when there is none.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);
// Whether the file appeared within the bound (looked for every 20 ms): what
// a child process makes to say it got this far.
bool wait_for_file(const std::string& path, std::chrono::seconds bound = std::chrono::seconds(60));

}  // namespace testsupport

#endif
