// Every settings fault of every command ends it the same way: one line on
// standard error, exit status 78, nothing started, no secret shown.
#include <gtest/gtest.h>

#include <algorithm>

#include "station_harness.h"

namespace stationtest {
namespace {

struct SettingsCase {
    const char* name;
    std::string config_tail;        // added to a good configuration
    std::vector<std::string> args;  // after --config
    std::string says;
};

void PrintTo(const SettingsCase& row, std::ostream* out) { *out << row.name; }

const std::string kUnknownKey = "colour = \"red\"\n";
const std::string kSecret = "not-to-be-shown-42";

class SettingsFault : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsFault, EndsWith78InOneLine) {
    const SettingsCase& row = GetParam();
    TempDir dir;
    std::string config = write_config(dir, {{"p", {fake("passes.sh")}, 60, false}});
    // Top-level keys go before the first table.
    const std::string text = read_file(config);
    const bool top_level = row.config_tail.rfind('[', 0) != 0;
    write_file(config, top_level ? row.config_tail + text : text + "\n" + row.config_tail);
    std::vector<std::string> args = {"--config", config};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const Result r = station(args);
    SCOPED_TRACE("stdout:\n" + r.out + "stderr:\n" + r.err);
    EXPECT_EQ(r.exit_status, 78);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "not one line";
    EXPECT_EQ(r.err.rfind("acceptance-station: ", 0), 0U);
    EXPECT_NE(r.err.find(row.says), std::string::npos);
    EXPECT_EQ(r.out.find("panel on"), std::string::npos) << "the panel started";
    EXPECT_EQ((r.out + r.err).find(kSecret), std::string::npos) << "a secret was shown";
}

const std::string kPasswordInConnection = "host=127.0.0.1 port=1 dbname=central password=" + kSecret;

INSTANTIATE_TEST_SUITE_P(
    EveryCommand, SettingsFault,
    testing::Values(
        SettingsCase{"run", kUnknownKey, {"run", "--plan", "p", "--serial", "SN-1"}, "colour: unknown key"},
        SettingsCase{"history", kUnknownKey, {"history", "SN-1"}, "colour: unknown key"},
        SettingsCase{"show", kUnknownKey, {"show", "0123"}, "colour: unknown key"},
        SettingsCase{"export", kUnknownKey, {"export", "--format", "json"}, "colour: unknown key"},
        SettingsCase{"release", kUnknownKey, {"release", "SN-1", "--by", "eng1", "--reason", "fixed"},
                     "colour: unknown key"},
        SettingsCase{"serve", kUnknownKey, {"serve", "--listen", "127.0.0.1:0"}, "colour: unknown key"},
        SettingsCase{"sync", kUnknownKey, {"sync"}, "colour: unknown key"},
        SettingsCase{"serve_off_loopback_without_token", "", {"serve", "--listen", "192.0.2.10:0"},
                     "token_file: missing"},
        SettingsCase{"serve_certificate_without_key", "", {"serve", "--tls-cert", "panel.pem"}, "given without"},
        SettingsCase{"serve_database_with_a_password", "", {"serve", "--database", kPasswordInConnection},
                     "carries a password"},
        SettingsCase{"sync_central_with_a_password", "[central]\nconnection = \"" + kPasswordInConnection + "\"\n",
                     {"sync"}, "carries a password"},
        SettingsCase{"db_with_a_password", "", {"db", "init", "--database", kPasswordInConnection},
                     "carries a password"}),
    [](const testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace stationtest
