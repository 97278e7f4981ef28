// What the station loads: a run and the reading commands start without the
// central records' client, TLS, the AMQP client or the HTTP server (they
// are in station-on-demand.so, which only serve, sync, db and cfx load), and they work
// without that library at all; the commands that need it say so in one
// line when it is missing.
#include <elf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "station_harness.h"

namespace stationtest {
namespace {

namespace fs = std::filesystem;

// Names that must not be loaded by the lean commands.
const std::vector<std::string> kForeign = {"libpq", "libssl", "libgnutls", "libkrb5", "libldap", "cpp-httplib",
                                           "libqpid-proton", "station-on-demand"};

bool wait_for_file(const std::string& path, int seconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fs::exists(path);
}

// e_machine of an ELF file; 0 when it is none.
int elf_machine(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char ident[EI_NIDENT + 4] = {};
    if (!in.read(reinterpret_cast<char*>(ident), sizeof ident)) return 0;
    if (std::string(reinterpret_cast<char*>(ident), 4) != ELFMAG) return 0;
    return ident[EI_DATA] == ELFDATA2LSB ? ident[EI_NIDENT + 2] | ident[EI_NIDENT + 3] << 8
                                         : ident[EI_NIDENT + 2] << 8 | ident[EI_NIDENT + 3];
}

// The files a process maps that are built for the station's machine: its
// own libraries, not an emulator's that runs it.
std::set<std::string> mapped_libraries(pid_t pid) {
    const int machine = elf_machine(station_command().back());
    std::set<std::string> files;
    std::istringstream maps(read_file("/proc/" + std::to_string(pid) + "/maps"));
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string path = line.substr(slash);
        if (path.find(".so") != std::string::npos && elf_machine(path) == machine) files.insert(path);
    }
    return files;
}

// The station's loader's report of what it loads (only the station's:
// under an emulator, the emulator's own loader is not told).
std::vector<std::string> with_loader_report(const std::vector<std::string>& args) {
    std::vector<std::string> argv = station_command();
    if (argv.size() > 1) argv.insert(argv.end() - 1, {"-E", "LD_DEBUG=files"});
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

Env loader_report_env() { return station_command().size() > 1 ? Env{} : Env{{"LD_DEBUG", "files"}}; }

std::string foreign_in(const std::string& text) {
    std::string found;
    for (const auto& name : kForeign) {
        if (text.find(name) != std::string::npos) found += name + " ";
    }
    return found;
}

class LeanStart : public ::testing::Test {
protected:
    void SetUp() override {
        config_ = write_config(dir_, {{"wait", {fake("waits.sh")}, 60, false}});
        const Result first = station({"--config", config_, "run", "--plan", "wait", "--serial", "UNIT-LEAN"},
                                     {{"FAKE_GO_FILE", config_}});
        ASSERT_EQ(first.exit_status, 0) << first.out << first.err;
        run_id_ = first.run_id;
    }
    TempDir dir_;
    std::string config_, run_id_;
};

// While a run goes, the station maps its records' library and none of the
// others, also with [cfx] (the CFX sender is a process of its own, after
// the run).
TEST_F(LeanStart, RunInProgressMapsNoClientTlsOrServer) {
    // Nothing listens on port 1: the sender after the run gives up at once.
    write_file(config_, read_file(config_) +
                            "\n[cfx]\nbroker = \"amqp://127.0.0.1:1\"\naddress = \"/exchange/cfx\"\n"
                            "handle = \"plant1.line1.lean\"\n");
    Started run([&] {
        auto argv = station_command();
        argv.insert(argv.end(), {"--config", config_, "run", "--plan", "wait", "--serial", "UNIT-LEAN"});
        return argv;
    }(), {{"FAKE_PID_FILE", dir_.file("pid")}, {"FAKE_GO_FILE", dir_.file("go")}});
    ASSERT_TRUE(wait_for_file(dir_.file("pid")));
    const auto mapped = mapped_libraries(run.pid());
    write_file(dir_.file("go"), "");
    const Result done = run.wait();
    EXPECT_EQ(done.exit_status, 0) << done.out << done.err;

    std::string all;
    for (const auto& path : mapped) all += path + "\n";
    EXPECT_NE(all.find("libsqlite3"), std::string::npos) << "not the station's maps:\n" << all;
    EXPECT_EQ(foreign_in(all), "") << all;
}

// The reading commands, as the loader reports them; sync, which needs the
// library, is the check that the report names what is loaded on demand.
TEST_F(LeanStart, ReadingCommandsLoadNoClientTlsOrServer) {
    const std::vector<std::vector<std::string>> commands = {
        {"history", "UNIT-LEAN"}, {"history", "UNIT-LEAN", "--json"}, {"show", run_id_},
        {"export", "--format", "junit"}, {"export", "--format", "csv", "-o", dir_.file("runs.csv")},
        {"export", "--format", "json", "--serial", "UNIT-LEAN"}};
    for (const auto& args : commands) {
        std::vector<std::string> full = {"--config", config_};
        full.insert(full.end(), args.begin(), args.end());
        const Result r = command(with_loader_report(full), loader_report_env());
        EXPECT_EQ(r.exit_status, 0) << args[0] << ": " << r.err;
        EXPECT_NE(r.err.find("libsqlite3"), std::string::npos) << args[0] << ": no loader report";
        EXPECT_EQ(foreign_in(r.err), "") << args[0] << " " << (args.size() > 1 ? args[1] : "");
    }
    // No [central]: sync refuses (78), after loading what it needs.
    const Result sync = command(with_loader_report({"--config", config_, "sync"}), loader_report_env());
    EXPECT_EQ(sync.exit_status, 78) << sync.err;
    EXPECT_NE(sync.err.find("station-on-demand.so"), std::string::npos) << sync.err;
    EXPECT_NE(sync.err.find("libpq"), std::string::npos) << sync.err;
    // No [cfx]: the same for cfx, which loads the AMQP client.
    const Result cfx = command(with_loader_report({"--config", config_, "cfx"}), loader_report_env());
    EXPECT_EQ(cfx.exit_status, 78) << cfx.err;
    EXPECT_NE(cfx.err.find("libqpid-proton"), std::string::npos) << cfx.err;
}

// A binary without its on-demand library: a run and the reading commands
// work; serve, sync and db say in one line what cannot be loaded (72).
TEST_F(LeanStart, WithoutTheLibraryOnlyItsCommandsFail) {
    const fs::path bin = dir_.file("alone/bin");
    fs::create_directories(bin);
    fs::copy_file(station_command().back(), bin / "acceptance-station");
    auto alone = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = station_command();
        argv.back() = (bin / "acceptance-station").string();
        argv.insert(argv.end(), args.begin(), args.end());
        return command(argv, {{"FAKE_GO_FILE", config_}});
    };
    const std::vector<std::vector<std::string>> working = {
        {"run", "--plan", "wait", "--serial", "UNIT-ALONE"}, {"history", "UNIT-ALONE"}, {"show", run_id_},
        {"export", "--format", "json"}};
    for (const auto& args : working) {
        std::vector<std::string> full = {"--config", config_};
        full.insert(full.end(), args.begin(), args.end());
        const Result r = alone(full);
        EXPECT_EQ(r.exit_status, 0) << args[0] << ": " << r.out << r.err;
    }
    const std::vector<std::vector<std::string>> needing = {
        {"--config", config_, "serve", "--listen", "127.0.0.1:0"},
        {"--config", config_, "sync", "--status"},
        {"--config", config_, "cfx", "--status"},
        {"db", "init", "--database", "host=127.0.0.1 port=1 dbname=none"}};
    for (const auto& args : needing) {
        const Result r = alone(args);
        EXPECT_EQ(r.exit_status, 72) << r.out << r.err;
        EXPECT_EQ(r.err.rfind("acceptance-station: cannot load ", 0), 0U) << r.err;
        EXPECT_NE(r.err.find("station-on-demand.so: "), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// The db subcommands are wired in the program and their bodies are in the
// library, found by name: each one the help offers must get to its body,
// which refuses here (a bad role, an unreachable server), not to 72.
TEST(DbSubcommands, EachOneTheHelpOffersRunsInTheLibrary) {
    TempDir dir;
    const Result help = station({"db", "--help"});
    ASSERT_EQ(help.exit_status, 0) << help.err;
    std::vector<std::string> names;
    std::istringstream lines(help.out.substr(help.out.find("Subcommands:")));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line) && line.rfind("  ", 0) == 0) names.push_back(line.substr(2, line.find(' ', 2) - 2));
    ASSERT_GE(names.size(), 3U) << help.out;
    for (const auto& name : names) {
        const Result options = station({"db", name, "--help"});
        ASSERT_EQ(options.exit_status, 0) << name << ": " << options.err;
        std::vector<std::string> args = {"db", name, "--database", "host=127.0.0.1 port=1 dbname=none connect_timeout=5"};
        // Every other required option: a value no body takes (no role
        // name, no file).
        std::istringstream listed(options.out);
        for (std::string option; std::getline(listed, option);) {
            const auto dashes = option.find("--");
            if (dashes == std::string::npos || option.find("REQUIRED") == std::string::npos) continue;
            const std::string flag = option.substr(dashes, option.find(' ', dashes) - dashes);
            if (flag != "--database") args.insert(args.end(), {flag, dir.file("missing/x")});
        }
        const Result r = station(args);
        // The command line took it (no parse error), and a body refused it.
        EXPECT_EQ(r.err.find("(see --help)"), std::string::npos) << name << ": " << r.err;
        EXPECT_NE(r.exit_status, 0) << name << ": " << r.out;
        EXPECT_NE(r.exit_status, 72) << name << ": " << r.err;
        EXPECT_EQ(r.err.find("has no db"), std::string::npos) << name << ": " << r.err;
    }
}

}  // namespace
}  // namespace stationtest
