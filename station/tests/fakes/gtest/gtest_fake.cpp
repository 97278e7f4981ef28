// A real googletest program that misbehaves as $FAKE_GTEST says, for the
// station's verdicts on what googletest itself writes:
//   (unset)            three cases, all passed
//   case_skip          Fake_Gtest.B calls GTEST_SKIP()
//   environment_skip   a global environment's SetUp() skips; every body fails
//   uncounted_failure  all pass, but the JSON result counts a failure
//   hang               Fake_Gtest.B never ends (after A passed)
// and, after Fake_Gtest.A failed (7 where 3 was expected):
//   fail_then_hang     B never ends
//   fail_then_abort    B ends the program by SIGABRT
//   fail_then_segv     B ends the program by SIGSEGV
//   fail_then_linger   B and C pass, the JSON result is written, and the
//                      program never ends
//   fail_in_hang       B fails too (5 where 3 was expected) and never ends
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string mode() {
    const char* m = std::getenv("FAKE_GTEST");
    return m ? m : "";
}

class SkippingEnvironment : public testing::Environment {
public:
    void SetUp() override {
        if (mode() == "environment_skip") GTEST_SKIP() << "no module";
    }
};

// Rewrites the JSON result once googletest has written it: a failure that
// no case carries (the top-level count only).
class UncountedFailure : public testing::EmptyTestEventListener {
public:
    void OnTestProgramEnd(const testing::UnitTest&) override {
        const std::string flag = GTEST_FLAG_GET(output);
        const std::string file = flag.substr(flag.find(':') + 1);
        std::ifstream in(file);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string head = "\"failures\": 0";
        const auto at = text.find(head);
        if (at == std::string::npos) std::abort();
        text.replace(at, head.size(), "\"failures\": 1");
        std::ofstream(file) << text;
    }
};

}  // namespace

bool fails_first() { return mode().rfind("fail_", 0) == 0; }

// What a module answered: the value a failure shows.
int answer(int value) { return value; }

// Says where it hangs: $FAKE_HANGING_FILE, once its output is all shown.
void hang() {
    std::fflush(stdout);
    if (const char* file = std::getenv("FAKE_HANGING_FILE")) std::ofstream(file) << getpid() << '\n';
    for (;;) pause();
}

TEST(Fake_Gtest, A) {
    if (mode() == "environment_skip") FAIL() << "ran after its environment skipped";
    if (fails_first()) {
        EXPECT_EQ(answer(7), 3) << "register 4";
    }
}

TEST(Fake_Gtest, B) {
    if (mode() == "environment_skip") FAIL() << "ran after its environment skipped";
    if (mode() == "case_skip") GTEST_SKIP() << "not this time";
    if (mode() == "hang" || mode() == "fail_then_hang") hang();
    if (mode() == "fail_then_abort") std::abort();
    if (mode() == "fail_then_segv") raise(SIGSEGV);
    if (mode() == "fail_in_hang") {
        EXPECT_EQ(answer(5), 3) << "register 9";
        hang();
    }
}

TEST(Fake_Gtest, C) {
    if (mode() == "environment_skip") FAIL() << "ran after its environment skipped";
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new SkippingEnvironment);
    if (mode() == "uncounted_failure") testing::UnitTest::GetInstance()->listeners().Append(new UncountedFailure);
    const int status = RUN_ALL_TESTS();
    if (mode() == "fail_then_linger" && !GTEST_FLAG_GET(list_tests)) hang();
    return status;
}
