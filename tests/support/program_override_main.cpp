// main of the test programs that can be pointed at another build of an
// acceptance program: --program=<name>=<path> (repeatable) after
// googletest's own flags. Without it they test this build's programs.
// --write-golden=<folder>: tests that compare with checked-in expectations
// also write what they saw there (tests/golden/regenerate.sh).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "program_run.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const std::string flag = "--program=";
    const std::string write_flag = "--write-golden=";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind(write_flag, 0) == 0 && arg.size() > write_flag.size()) {
            testsupport::set_golden_output_dir(arg.substr(write_flag.size()));
            continue;
        }
        const auto eq = arg.find('=', flag.size());
        if (arg.rfind(flag, 0) != 0 || eq == std::string::npos || eq == flag.size() || eq + 1 == arg.size()) {
            std::fprintf(stderr, "unknown argument %s (expected --program=<name>=<path> or --write-golden=<folder>)\n", argv[i]);
            return 2;
        }
        testsupport::set_program_path(arg.substr(flag.size(), eq - flag.size()), arg.substr(eq + 1));
    }
    return RUN_ALL_TESTS();
}
