// What the operator types goes nowhere but into the record: serials that
// break the pattern are refused before anything runs or is recorded; quotes,
// SQL and shell metacharacters are stored literally and never executed;
// text a terminal would act on, non-UTF-8 bytes and very long strings are
// refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "station_harness.h"

namespace stationtest {
namespace {

using nlohmann::json;

struct InputCase {
    std::string name;
    std::string pattern;  // serial_pattern of the configuration
    std::string serial;
    std::string operator_id;
    bool accepted;
    std::string refusal;  // stderr holds this when refused
};

void PrintTo(const InputCase& row, std::ostream* out) { *out << row.name; }

class OperatorInput : public ::testing::TestWithParam<InputCase> {};

// A shell that ran the input would create this file.
const std::string kMarker = "/tmp/station-input-test-marker";

TEST_P(OperatorInput, IsRefusedOrStoredLiterally) {
    const InputCase& row = GetParam();
    std::filesystem::remove(kMarker);
    TempDir dir;
    const std::string config = write_config(dir, {{"plan", {fake("passes.sh")}, 60, false}}, row.pattern);
    // "--serial=" keeps a value that starts with '-' a value.
    const Result r = station({"--config", config, "run", "--plan", "plan", "--serial=" + row.serial,
                              "--operator=" + row.operator_id});
    SCOPED_TRACE("stdout:\n" + r.out + "stderr:\n" + r.err);
    EXPECT_FALSE(std::filesystem::exists(kMarker)) << "the input was executed";
    if (!row.accepted) {
        EXPECT_EQ(r.exit_status, 64);
        EXPECT_NE(r.err.find(row.refusal), std::string::npos);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "not one line";
        EXPECT_TRUE(r.out.empty()) << "something ran";
        EXPECT_FALSE(std::filesystem::exists(dir.file("records.db"))) << "something was recorded";
        return;
    }
    ASSERT_EQ(r.exit_status, 0);
    const json run = show_json(config, r.run_id);
    EXPECT_EQ(run["serial"].get<std::string>(), row.serial);
    EXPECT_EQ(run["operator"].get<std::string>(), row.operator_id);
    // The serial finds its run again, literally.
    const Result history = station({"--config", config, "history", row.serial, "--json"});
    ASSERT_EQ(history.exit_status, 0) << history.err;
    const json runs = json::parse(history.out);
    ASSERT_EQ(runs.size(), 1U);
    EXPECT_EQ(runs[0]["id"], r.run_id);
    // And the other tables are still there.
    EXPECT_EQ(run["programs"].size(), 1U);
}

const std::string kStrict = "^[A-Z0-9][A-Z0-9-]{3,31}$";
const std::string kAnything = "^.*$";  // a station that takes any serial

INSTANTIATE_TEST_SUITE_P(
    Table, OperatorInput,
    ::testing::Values(
        InputCase{"plain", kStrict, "SN-12345", "alice", true, ""},
        InputCase{"lower_case", kStrict, "sn-12345", "alice", false, "does not match the pattern"},
        InputCase{"too_short", kStrict, "SN1", "alice", false, "does not match the pattern"},
        InputCase{"leading_dash", kStrict, "-SN12345", "alice", false, "does not match the pattern"},
        InputCase{"trailing_newline", kStrict, "SN-12345\n", "alice", false, "control characters"},
        InputCase{"sql_in_serial", kStrict, "SN-1'; DROP TABLE runs; --", "alice", false, "does not match"},
        InputCase{"shell_in_serial", kStrict, "$(touch /tmp/station-input-test-marker)", "alice", false,
                  "does not match"},
        InputCase{"empty_serial", kStrict, "", "alice", false, "serial"},
        InputCase{"very_long_serial", kAnything, std::string(100000, 'A'), "alice", false, "longer than 128 bytes"},
        InputCase{"non_utf8_serial", kAnything, "SN-\xff\xfe-1", "alice", false, "not UTF-8"},
        InputCase{"escape_in_serial", kAnything, "SN-\x1b[2J", "alice", false, "control characters"},
        InputCase{"quotes_stored_literally", kAnything, "SN-\"1\"-'2'", "O'Brien \"Bob\"", true, ""},
        InputCase{"sql_stored_literally", kAnything, "SN-1'; DROP TABLE runs; --", "x'); DELETE FROM runs; --",
                  true, ""},
        InputCase{"shell_stored_literally", kAnything, "$(touch /tmp/station-input-test-marker)",
                  "`touch /tmp/station-input-test-marker`; ls | cat &", true, ""},
        InputCase{"utf8_stored_literally", kAnything, "SN-Ä-Ω-漢", "Jürgen Øster", true, ""},
        InputCase{"percent_and_backslash", kAnything, "SN-%s%n\\x00", "%d %s \\n", true, ""},
        InputCase{"long_operator", kStrict, "SN-12345", std::string(65, 'o'), false, "operator id is longer"},
        InputCase{"non_utf8_operator", kStrict, "SN-12345", "al\xc3\x28ice", false, "operator id is not UTF-8"},
        InputCase{"escape_in_operator", kStrict, "SN-12345", "\x1b]0;pwned\x07", false, "control characters"},
        InputCase{"empty_operator", kStrict, "SN-12345", "", false, "the operator id is empty"},
        InputCase{"blank_operator", kStrict, "SN-12345", "   ", false, "the operator id is blank"},
        InputCase{"next_line_in_serial", kAnything, "SN-\xc2\x85-1", "alice", false,
                  "the serial holds control characters (U+0085)"},
        // NOLINTNEXTLINE(misc-misleading-bidirectional): the refused character, escaped
        InputCase{"right_to_left_override_in_serial", kAnything, "SN-\xe2\x80\xae-1", "alice", false,
                  "the serial holds format characters (U+202E)"},
        InputCase{"zero_width_space_in_operator", kStrict, "SN-12345", "ali\xe2\x80\x8b" "ce", false,
                  "the operator id holds format characters (U+200B)"},
        InputCase{"byte_order_mark_in_operator", kStrict, "SN-12345", "\xef\xbb\xbf" "alice", false,
                  "the operator id holds format characters (U+FEFF)"}),
    [](const ::testing::TestParamInfo<InputCase>& info) { return info.param.name; });

// An empty serial given as "--serial=" is said to be empty, whatever
// option follows it.
TEST(OperatorInput, EmptySerialOptionSaysSo) {
    TempDir dir;
    const std::string config = write_config(dir, {{"plan", {fake("passes.sh")}, 60, false}});
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--serial=", "--operator", "qa"}, {"--operator", "qa", "--serial="}, {"--serial=", "--operator=qa"}}) {
        std::vector<std::string> argv = {"--config", config, "run", "--plan", "plan"};
        argv.insert(argv.end(), args.begin(), args.end());
        const Result r = station(argv);
        EXPECT_EQ(r.exit_status, 64) << args[0] << " " << args[1] << ": " << r.err;
        EXPECT_NE(r.err.find("the serial is empty"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("records.db"))) << "something was recorded";
    }
}

// A plan the configuration does not have is named harmlessly beside the
// plans it has, in one line, before anything is recorded.
TEST(OperatorInput, UnknownPlanNamedWithThePlansThereAre) {
    TempDir dir;
    const std::string config =
        write_config(dir, {{"plan", {fake("passes.sh")}, 60, false}, {"other", {fake("passes.sh")}, 60, false}});
    const Result r = station({"--config", config, "run", "--plan", "pl\x1b[2Jan", "--serial", "SN-12345"});
    EXPECT_EQ(r.exit_status, 64) << r.err;
    EXPECT_EQ(r.err, "acceptance-station: no plan \"pl\\x1b[2Jan\" in " + config + " (plans: plan, other)\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("records.db"))) << "something was recorded";
}

// Program output with any bytes, terminal escapes included, is kept as it
// came and shown with the escapes made visible.
TEST(ProgramOutput, StoredLiterallyShownHarmlessly) {
    TempDir dir;
    const std::string config = write_config(dir, {{"plan", {fake("passes.sh")}, 60, false}});
    const std::string output = "bytes \xff\xfe and \x1b[2J escape";
    const Result r = station({"--config", config, "run", "--plan", "plan", "--serial", "SN-12345"},
                             {{"FAKE_OUTPUT", output}});
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "the program's escape reached the terminal";
    const TempDir export_dir;
    const Result exported = station({"--config", config, "export", "--format", "json", "-o", export_dir.file("e.json")});
    ASSERT_EQ(exported.exit_status, 0) << exported.err;
    const json all = json::parse(read_file(export_dir.file("e.json")));
    const std::string console = all["runs"][0]["programs"][0]["console"];
    // JSON cannot hold the bytes that are not UTF-8: they become U+FFFD there.
    EXPECT_NE(console.find("bytes \xEF\xBF\xBD\xEF\xBF\xBD and \x1b[2J escape"), std::string::npos);
}

}  // namespace
}  // namespace stationtest
