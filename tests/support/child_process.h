// A child process of a test: started with the environment the test chose,
// its output caught in files, waited for or else killed with the object.
#ifndef TESTS_SUPPORT_CHILD_PROCESS_H
#define TESTS_SUPPORT_CHILD_PROCESS_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "files.h"

namespace testsupport {

struct ChildRun {
    int exit_status = -1;  // exit code, or -1 when ended by a signal
    int signal = 0;        // the signal that ended it, else 0
    std::string out;
    std::string err;
};

// A command's words as the build passes them (the emulator's): joined by
// '|', since a ';' would split the compile definition.
std::vector<std::string> joined_words(const std::string& joined);

// The test's own environment without the settings whose names start with
// one of `left_out`, with `set` added or replacing.
std::vector<std::string> environment_without(const std::vector<std::string>& left_out,
                                             const std::map<std::string, std::string>& set);

// Started in the background on argv (argv[0] a path) with exactly this
// environment, input from /dev/null. Throws std::runtime_error when it
// cannot start.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& environment);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }
    std::string out_so_far() const;
    std::string err_so_far() const;
    // Waits for it to end.
    ChildRun wait();

private:
    TempDir capture_;
    pid_t pid_ = -1;
    bool waited_ = false;
};

}  // namespace testsupport

#endif
