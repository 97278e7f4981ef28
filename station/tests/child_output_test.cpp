// A program's output as the station takes it from its terminal: every line
// of a program that ends as soon as it has written them, and a run that ends
// with its program even where an escaped process keeps the terminal open.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>

#include <chrono>
#include <string>
#include <vector>

#include "files.h"
#include "station/child.h"

namespace station {
namespace {

ChildCommand shell(const std::string& script) {
    ChildCommand command;
    command.argv = {"/bin/sh", "-c", script};
    command.env = {"PATH=/usr/bin:/bin"};
    command.timeout_s = 60;
    return command;
}

// The last lines come just before the program's end, when the terminal's
// other end closes: none of them may be lost, run after run.
TEST(ChildOutput, EveryLineOfAProgramThatEndsAtOnceIsKept) {
    const ChildCommand command = shell("i=0; while [ $i -lt 40 ]; do echo \"line $i of the program\"; i=$((i+1)); done");
    std::string expected;
    for (int i = 0; i < 40; ++i) expected += "line " + std::to_string(i) + " of the program\n";
    const StopSignal stop;
    for (int run = 0; run < 200; ++run) {
        std::vector<std::string> lines;
        const ChildResult result = run_child(command, [&](const std::string& line) { lines.push_back(line); }, stop);
        ASSERT_EQ(result.exit_status, 0) << "run " << run;
        ASSERT_EQ(result.output, expected) << "run " << run;
        ASSERT_EQ(lines.size(), 40u) << "run " << run;
        ASSERT_EQ(lines.back(), "line 39 of the program") << "run " << run;
    }
}

// A process in a session of its own still has the terminal open (and
// writes to it) after the program has ended: the run ends with the
// program, keeps what the program wrote, and leaves no process behind.
TEST(ChildOutput, AnEscapedHolderOfTheTerminalDoesNotHoldUpTheRun) {
    testsupport::TempDir dir;
    const std::string pid_file = dir.file("escaped.pid");
    const ChildCommand command =
        shell("setsid sh -c 'echo $$ >\"" + pid_file + ".part\"; mv \"" + pid_file + ".part\" \"" + pid_file +
              "\"; while :; do echo escaped; sleep 0.05; done' &\n"
              "while [ ! -s \"" + pid_file + "\" ]; do sleep 0.01; done\n"
              "echo the program ends");
    const StopSignal stop;
    const auto started = std::chrono::steady_clock::now();
    const ChildResult result = run_child(command, nullptr, stop);
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(result.exit_status, 0);
    EXPECT_NE(result.output.find("the program ends\n"), std::string::npos) << result.output;
    EXPECT_LT(took, std::chrono::seconds(30)) << "the run waited for the escaped process";
    const std::string pid = testsupport::read_file(pid_file);
    ASSERT_FALSE(pid.empty());
    const bool left = kill(std::stoi(pid), 0) == 0;
    if (left) kill(std::stoi(pid), SIGKILL);
    // Ended by the station as the orphans' parent, where it can be one
    // (qemu-user refuses the request: there it is only stopped here).
    int subreaper = 0;
    if (prctl(PR_GET_CHILD_SUBREAPER, &subreaper, 0, 0, 0) == 0) {
        EXPECT_FALSE(left) << "the escaped process " << pid << " outlived the run";
    }
}

}  // namespace
}  // namespace station
