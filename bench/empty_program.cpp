// The benchmark's yardstick: a googletest program with the acceptance
// programs' main and no test case, so what it costs is googletest's own
// start-up, report and exit, and nothing of a module.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
