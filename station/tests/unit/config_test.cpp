// The station's configuration as load_config reads it: a good file with
// every setting, and each fault it refuses with "<file>: <key>: <fault>".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "station/config.h"
#include "unit_files.h"

namespace {

using station::ConfigError;
using station::load_config;

std::string replaced(std::string text, const std::string& what, const std::string& with) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

// A folder with a configuration and what it may name: bin/unit (an
// executable program), bin/plain (not executable), bin/folder.
class ConfigDir {
public:
    ConfigDir() {
        mkdir(dir_.file("bin").c_str(), 0755);
        mkdir(dir_.file("bin/folder").c_str(), 0755);
        dir_.write("bin/unit", "#!/bin/sh\nexit 0\n", 0755);
        dir_.write("bin/plain", "#!/bin/sh\nexit 0\n", 0644);
    }
    // {DIR} in text is this folder.
    std::string write(const std::string& text) const {
        return dir_.write("station.toml", replaced(text, "{DIR}", dir_.path()), 0644);
    }
    std::string file(const std::string& name) const { return dir_.file(name); }
    const std::string& path() const { return dir_.path(); }

private:
    unittest::TempDir dir_;
};

const char* const kTinyConfig =
    "station = \"s\"\ndatabase = \"r.db\"\nserial_pattern = \".+\"\n"
    "[[plans]]\nname = \"p\"\ntimeout_s = 60\nprograms = [\"bin/unit\"]\n";

TEST(LoadConfig, GoodFileGivesEverySetting) {
    ConfigDir dir;
    const std::string path = dir.write(R"(
station = "line2-st1"
database = "records/station.db"
serial_pattern = "^SN-[0-9]{4}$"
kill_grace_s = 5
token_file = "/etc/station/token"
alarm_after = 5

[central]
connection = "host=db.example port=5432 dbname=acceptance user=st1"
password_file = "secret/pg-password"
connect_timeout_s = 10
heartbeat_s = 5

[[plans]]
name = "aio-full"
timeout_s = 600
programs = ["bin/unit", "{DIR}/bin/../bin/unit", "./bin/unit"]
trace = true

[[plans]]
name = "quick.1"
timeout_s = 1
programs = ["{DIR}/bin/unit"]
)");
    const station::Config c = load_config(path);
    EXPECT_EQ(c.file, path);
    EXPECT_EQ(c.station, "line2-st1");
    // Relative paths are taken from the configuration's folder.
    EXPECT_EQ(c.database, dir.file("records/station.db"));
    EXPECT_EQ(c.serial_pattern, "^SN-[0-9]{4}$");
    EXPECT_EQ(c.kill_grace_s, 5);
    EXPECT_EQ(c.token_file, "/etc/station/token");
    EXPECT_EQ(c.alarm_after, 5);
    ASSERT_TRUE(c.central.has_value());
    EXPECT_EQ(c.central->connection, "host=db.example port=5432 dbname=acceptance user=st1");
    EXPECT_EQ(c.central->password_file, dir.file("secret/pg-password"));
    EXPECT_EQ(c.central->connect_timeout_s, 10);
    EXPECT_EQ(c.central->heartbeat_s, 5);
    ASSERT_EQ(c.plans.size(), 2U);
    EXPECT_EQ(c.plans[0].name, "aio-full");
    EXPECT_EQ(c.plans[0].timeout_s, 600);
    EXPECT_TRUE(c.plans[0].trace);
    const std::string unit = dir.file("bin/unit");
    EXPECT_EQ(c.plans[0].programs, (std::vector<std::string>{unit, unit, unit}));
    EXPECT_EQ(c.plans[1].name, "quick.1");
    EXPECT_EQ(c.plans[1].timeout_s, 1);
    EXPECT_FALSE(c.plans[1].trace);
    EXPECT_EQ(c.find_plan("quick.1"), &c.plans[1]);
    EXPECT_EQ(c.find_plan("quick"), nullptr);
}

TEST(LoadConfig, LeftOutSettingsTakeTheirDefaults) {
    ConfigDir dir;
    const station::Config c = load_config(dir.write(R"(
station = "s"
database = "/var/lib/station/records.db"
serial_pattern = ".+"
central = { connection = "service=acceptance" }
cfx = { broker = "amqp://127.0.0.1:5672", address = "/exchange/cfx", handle = "plant1.line1.station3" }
plans = [{ name = "p", timeout_s = 60, programs = ["bin/unit"] }]
)"));
    EXPECT_EQ(c.database, "/var/lib/station/records.db");
    EXPECT_EQ(c.kill_grace_s, 2);
    EXPECT_EQ(c.token_file, "");
    EXPECT_EQ(c.operator_pattern, "");
    EXPECT_EQ(c.alarm_after, 3);
    ASSERT_TRUE(c.central.has_value());
    EXPECT_EQ(c.central->password_file, "");
    EXPECT_EQ(c.central->connect_timeout_s, 5);
    EXPECT_EQ(c.central->heartbeat_s, 30);
    ASSERT_TRUE(c.cfx.has_value());
    EXPECT_EQ(c.cfx->handle, "plant1.line1.station3");
    EXPECT_EQ(c.cfx->user, "");
    EXPECT_EQ(c.cfx->password_file, "");
    EXPECT_EQ(c.cfx->heartbeat_s, 60);
    ASSERT_EQ(c.plans.size(), 1U);
    EXPECT_FALSE(c.plans[0].trace);
}

TEST(LoadConfig, InstructionsPerOutcomeFromStationThenPlanElseDefaults) {
    ConfigDir dir;
    const station::Config c = load_config(dir.write(R"(
station = "s"
database = "r.db"
serial_pattern = "^[A-Z0-9-]{8,32}$"
serial_hint = "8 to 32 capital letters, digits or dashes"

[instructions]
pass = "label and pack"
error = "call Ada on 4711"

[[plans]]
name = "station-wide"
timeout_s = 60
programs = ["bin/unit"]

[[plans]]
name = "own"
timeout_s = 60
programs = ["bin/unit"]
[plans.instructions]
fail = "red shelf B"
error = "call Bob"
)"));
    EXPECT_EQ(c.serial_hint, "8 to 32 capital letters, digits or dashes");
    const station::Instructions defaults;
    using station::Outcome;
    struct Row {
        std::size_t plan;
        Outcome outcome;
        std::string text;
    };
    for (const Row& row : {Row{0, Outcome::Pass, "label and pack"}, Row{0, Outcome::Fail, defaults.fail},
                           Row{0, Outcome::Timeout, defaults.timeout}, Row{0, Outcome::Error, "call Ada on 4711"},
                           Row{0, Outcome::Aborted, defaults.aborted}, Row{1, Outcome::Pass, "label and pack"},
                           Row{1, Outcome::Fail, "red shelf B"}, Row{1, Outcome::Timeout, defaults.timeout},
                           Row{1, Outcome::Error, "call Bob"}, Row{1, Outcome::Aborted, defaults.aborted}}) {
        EXPECT_EQ(c.plans.at(row.plan).instructions.for_outcome(row.outcome), row.text)
            << c.plans[row.plan].name << " " << station::to_string(row.outcome);
    }
}

TEST(LoadConfig, WithoutInstructionsEveryOutcomeHasItsOwnDefault) {
    ConfigDir dir;
    const station::Config c = load_config(dir.write(kTinyConfig));
    EXPECT_EQ(c.serial_hint, "");
    const station::Instructions& i = c.plans.at(0).instructions;
    EXPECT_EQ(i.for_outcome(station::Outcome::Pass), "label and pack the unit");
    EXPECT_EQ(i.for_outcome(station::Outcome::Fail), "put the unit on the red shelf with its printout");
    EXPECT_EQ(i.for_outcome(station::Outcome::Timeout), "put the unit on the red shelf with its printout");
    EXPECT_EQ(i.for_outcome(station::Outcome::Error), "call the line engineer; do not scrap the unit");
    EXPECT_EQ(i.for_outcome(station::Outcome::Aborted), "test the unit again");
}

TEST(LoadConfig, PlansWithSerialPatternsChooseByTheSerial) {
    ConfigDir dir;
    const station::Config c = load_config(dir.write(R"(
station = "s"
database = "r.db"
serial_pattern = "^[A-Z0-9-]{4,32}$"
[[plans]]
name = "aio"
timeout_s = 60
programs = ["bin/unit"]
serial_pattern = "^AIO-[0-9]+$"
[[plans]]
name = "base"
timeout_s = 60
programs = ["bin/unit"]
serial_pattern = "^(BASE|AIO)-[0-9]+$"
[[plans]]
name = "relay"
timeout_s = 60
programs = ["bin/unit"]
serial_pattern = "^REL-[0-9]+$"
)"));
    EXPECT_TRUE(c.plan_by_serial());
    EXPECT_EQ(c.plans.at(0).serial_pattern, "^AIO-[0-9]+$");
    struct Row {
        std::string serial;
        std::vector<std::string> plans;
    };
    for (const Row& row : {Row{"REL-7", {"relay"}}, Row{"BASE-1", {"base"}}, Row{"AIO-1", {"aio", "base"}},
                           Row{"PWM-1", {}}, Row{"REL-7X", {}}, Row{"XREL-7", {}}}) {
        std::vector<std::string> found;
        for (const station::Plan* p : c.plans_for_serial(row.serial)) found.push_back(p->name);
        EXPECT_EQ(found, row.plans) << row.serial;
    }
}

TEST(LoadConfig, WithoutPlanPatternsEveryPlanTakesEverySerial) {
    ConfigDir dir;
    const station::Config c = load_config(dir.write(std::string(kTinyConfig) +
                                                    "[[plans]]\nname = \"q\"\ntimeout_s = 1\nprograms = [\"bin/unit\"]\n"));
    EXPECT_FALSE(c.plan_by_serial());
    EXPECT_EQ(c.plans_for_serial("anything").size(), 2U);
}

TEST(LoadConfig, TextsAreTheDefaultsWithTheStationsOverThemKeyByKey) {
    ConfigDir dir;
    const station::Config c = load_config(dir.write(std::string(kTinyConfig) + R"toml(
[texts]
start = "Starten"
scanned = "Gescannt: {serial} ({serial})"
)toml"));
    ASSERT_EQ(c.texts.size(), station::default_texts().size());
    for (const auto& [key, text] : station::default_texts()) {
        const std::string k = key;
        const std::string expected = k == "start" ? "Starten" : k == "scanned" ? "Gescannt: {serial} ({serial})" : text;
        EXPECT_EQ(c.texts.at(k), expected) << k;
    }
    EXPECT_EQ(station::fill_text(c.texts, "scanned", {{"serial", "SN-{serial}"}}), "Gescannt: SN-{serial} (SN-{serial})");
    EXPECT_TRUE(c.panel.sound) << "sound is on unless switched off";
}

TEST(LoadConfig, SoundSwitchedOff) {
    ConfigDir dir;
    const station::Config c = load_config(dir.write(std::string(kTinyConfig) + "[panel]\nsound = false\n"));
    EXPECT_FALSE(c.panel.sound);
}

TEST(LoadConfig, ViewingNeedsTheLoginUnlessOpen) {
    ConfigDir dir;
    EXPECT_FALSE(load_config(dir.write(kTinyConfig)).panel.viewing_open);
    EXPECT_FALSE(load_config(dir.write(std::string(kTinyConfig) + "[panel]\nviewing = \"login\"\n")).panel.viewing_open);
    EXPECT_TRUE(load_config(dir.write(std::string(kTinyConfig) + "[panel]\nviewing = \"open\"\n")).panel.viewing_open);
}

TEST(LoadConfig, NoCentralTableKeepsTheRecordsOnTheStation) {
    ConfigDir dir;
    const station::Config c = load_config(dir.write(kTinyConfig));
    EXPECT_FALSE(c.central.has_value());
}

// ---- refusals ----

struct BadCase {
    std::string name;
    std::string text;   // {HEAD}: a good head; {PLAN}: a good plan; {DIR}: the folder
    std::string key;
    std::string fault;  // in the message, after the key
};

void PrintTo(const BadCase& row, std::ostream* out) { *out << row.name; }

const std::string kHead = "station = \"s1\"\ndatabase = \"records.db\"\nserial_pattern = \"^[A-Z0-9-]+$\"\n";
const std::string kPlan = "[[plans]]\nname = \"p\"\ntimeout_s = 60\nprograms = [\"bin/unit\"]\n";

// A plan with one line changed or added.
std::string plan_with(const std::string& line) { return "[[plans]]\nname = \"p\"\ntimeout_s = 60\n" + line + "\n"; }

class BadConfig : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadConfig, IsRefusedNamingFileKeyAndFault) {
    const BadCase& row = GetParam();
    ConfigDir dir;
    const std::string path = dir.write(replaced(replaced(row.text, "{HEAD}", kHead), "{PLAN}", kPlan));
    try {
        load_config(path);
        ADD_FAILURE() << "accepted";
    } catch (const ConfigError& e) {
        const std::string message = e.what();
        const std::string head = path + ": " + row.key + ": ";
        EXPECT_EQ(message.rfind(head, 0), 0U) << message;
        EXPECT_NE(message.find(replaced(row.fault, "{DIR}", dir.path()), head.size()), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadConfig,
    ::testing::Values(
        // The TOML library's own words follow the line.
        BadCase{"not_toml", "{HEAD}\ncolour = = 1\n", "line 5", ""},
        BadCase{"unknown_key", "{HEAD}colour = \"red\"\n{PLAN}", "colour",
                "unknown key (known: station, database, serial_pattern, serial_hint, operator_pattern, kill_grace_s, "
                "token_file, instructions, plans, central, panel, texts, alarm_after, cfx, symptoms, verification)"},
        BadCase{"operator_pattern_not_a_regex", "{HEAD}operator_pattern = \"[B\"\n{PLAN}", "operator_pattern",
                "not a regular expression"},
        BadCase{"operator_pattern_empty", "{HEAD}operator_pattern = \"\"\n{PLAN}", "operator_pattern",
                "must not be empty"},
        BadCase{"station_missing", "database = \"r.db\"\nserial_pattern = \".+\"\n{PLAN}", "station", "missing"},
        BadCase{"station_not_a_string", "station = 5\ndatabase = \"r.db\"\nserial_pattern = \".+\"\n{PLAN}",
                "station", "must be a string, not an integer"},
        BadCase{"station_empty", "station = \"\"\ndatabase = \"r.db\"\nserial_pattern = \".+\"\n{PLAN}", "station",
                "must not be empty"},
        BadCase{"database_missing", "station = \"s\"\nserial_pattern = \".+\"\n{PLAN}", "database", "missing"},
        BadCase{"serial_pattern_missing", "station = \"s\"\ndatabase = \"r.db\"\n{PLAN}", "serial_pattern",
                "missing"},
        BadCase{"serial_pattern_not_a_regex", "station = \"s\"\ndatabase = \"r.db\"\nserial_pattern = \"[A-Z\"\n{PLAN}",
                "serial_pattern", "not a regular expression"},
        BadCase{"alarm_after_one", "{HEAD}alarm_after = 1\n{PLAN}", "alarm_after", "must be 2 to 1000, not 1"},
        BadCase{"kill_grace_zero", "{HEAD}kill_grace_s = 0\n{PLAN}", "kill_grace_s", "must be 1 to 60, not 0"},
        BadCase{"kill_grace_too_long", "{HEAD}kill_grace_s = 61\n{PLAN}", "kill_grace_s", "must be 1 to 60, not 61"},
        BadCase{"kill_grace_a_string", "{HEAD}kill_grace_s = \"2\"\n{PLAN}", "kill_grace_s",
                "must be an integer, not a string"},
        BadCase{"token_file_empty", "{HEAD}token_file = \"\"\n{PLAN}", "token_file", "must not be empty"},
        BadCase{"plans_missing", "{HEAD}", "plans", "missing: at least one [[plans]] table"},
        BadCase{"plans_not_an_array", "{HEAD}plans = \"p\"\n", "plans", "must be an array of tables, not a string"},
        BadCase{"plans_empty", "{HEAD}plans = []\n", "plans", "must hold at least one plan"},
        BadCase{"plan_not_a_table", "{HEAD}plans = [1]\n", "plans[0]", "must be a table, not an integer"},
        BadCase{"plan_unknown_key", "{HEAD}" + plan_with("programs = [\"bin/unit\"]\nretries = 2"),
                "plans[0].retries",
                "unknown key (known: name, timeout_s, programs, trace, serial_pattern, instructions, max_attempts, "
                "limit_samples)"},
        BadCase{"plan_name_missing", "{HEAD}[[plans]]\ntimeout_s = 60\nprograms = [\"bin/unit\"]\n", "plans[0].name",
                "missing"},
        BadCase{"plan_name_with_space",
                "{HEAD}[[plans]]\nname = \"a b\"\ntimeout_s = 60\nprograms = [\"bin/unit\"]\n", "plans[0].name",
                "\"a b\" is not a plan name"},
        BadCase{"plan_name_starts_with_dash",
                "{HEAD}[[plans]]\nname = \"-p\"\ntimeout_s = 60\nprograms = [\"bin/unit\"]\n", "plans[0].name",
                "is not a plan name"},
        BadCase{"plan_name_65_characters",
                "{HEAD}[[plans]]\nname = \"" + std::string(65, 'p') + "\"\ntimeout_s = 60\nprograms = [\"bin/unit\"]\n",
                "plans[0].name", "is not a plan name"},
        BadCase{"timeout_missing", "{HEAD}[[plans]]\nname = \"p\"\nprograms = [\"bin/unit\"]\n", "plans[0].timeout_s",
                "missing"},
        BadCase{"timeout_zero", "{HEAD}[[plans]]\nname = \"p\"\ntimeout_s = 0\nprograms = [\"bin/unit\"]\n",
                "plans[0].timeout_s", "must be 1 to 86400, not 0"},
        BadCase{"timeout_beyond_a_day",
                "{HEAD}[[plans]]\nname = \"p\"\ntimeout_s = 86401\nprograms = [\"bin/unit\"]\n", "plans[0].timeout_s",
                "must be 1 to 86400, not 86401"},
        BadCase{"max_attempts_zero",
                "{HEAD}[[plans]]\nname = \"p\"\ntimeout_s = 60\nmax_attempts = 0\nprograms = [\"bin/unit\"]\n",
                "plans[0].max_attempts", "must be 1 to 1000, not 0"},
        BadCase{"max_attempts_a_string",
                "{HEAD}[[plans]]\nname = \"p\"\ntimeout_s = 60\nmax_attempts = \"3\"\nprograms = [\"bin/unit\"]\n",
                "plans[0].max_attempts", "must be an integer, not a string"},
        BadCase{"timeout_a_float", "{HEAD}[[plans]]\nname = \"p\"\ntimeout_s = 1.5\nprograms = [\"bin/unit\"]\n",
                "plans[0].timeout_s", "must be an integer, not a float"},
        BadCase{"trace_not_a_boolean", "{HEAD}" + plan_with("programs = [\"bin/unit\"]\ntrace = \"yes\""),
                "plans[0].trace", "must be a boolean, not a string"},
        BadCase{"programs_missing", "{HEAD}" + plan_with(""), "plans[0].programs", "missing"},
        BadCase{"programs_not_an_array", "{HEAD}" + plan_with("programs = \"bin/unit\""), "plans[0].programs",
                "must be an array, not a string"},
        BadCase{"programs_empty", "{HEAD}" + plan_with("programs = []"), "plans[0].programs",
                "must name at least one program"},
        BadCase{"program_not_a_string", "{HEAD}" + plan_with("programs = [\"bin/unit\", 7]"),
                "plans[0].programs[1]", "must be a string, not an integer"},
        BadCase{"program_empty", "{HEAD}" + plan_with("programs = [\"\"]"), "plans[0].programs[0]",
                "must not be empty"},
        BadCase{"program_missing_absolute", "{HEAD}" + plan_with("programs = [\"{DIR}/bin/nothing\"]"),
                "plans[0].programs[0]", "no such program: {DIR}/bin/nothing"},
        // Taken from the configuration's folder, not the working directory.
        BadCase{"program_missing_relative", "{HEAD}" + plan_with("programs = [\"bin/../nothing\"]"),
                "plans[0].programs[0]", "no such program: {DIR}/nothing"},
        BadCase{"program_a_folder", "{HEAD}" + plan_with("programs = [\"bin/folder\"]"), "plans[0].programs[0]",
                "not a regular file: {DIR}/bin/folder"},
        BadCase{"program_not_executable", "{HEAD}" + plan_with("programs = [\"bin/unit\", \"bin/plain\"]"),
                "plans[0].programs[1]", "not executable: {DIR}/bin/plain"},
        BadCase{"second_plan_faulty", "{HEAD}{PLAN}[[plans]]\nname = \"q\"\ntimeout_s = -1\nprograms = [\"bin/unit\"]\n",
                "plans[1].timeout_s", "must be 1 to 86400, not -1"},
        BadCase{"plan_defined_twice", "{HEAD}{PLAN}{PLAN}", "plans[1].name", "plan \"p\" is defined twice"},
        BadCase{"serial_hint_empty", "{HEAD}serial_hint = \"\"\n{PLAN}", "serial_hint", "must not be empty"},
        BadCase{"serial_hint_not_a_string", "{HEAD}serial_hint = 8\n{PLAN}", "serial_hint",
                "must be a string, not an integer"},
        BadCase{"instructions_not_a_table", "{HEAD}instructions = \"pack\"\n{PLAN}", "instructions",
                "must be a table, not a string"},
        BadCase{"instructions_unknown_key", "{HEAD}[instructions]\npassed = \"pack\"\n{PLAN}", "instructions.passed",
                "unknown key (known: pass, fail, timeout, error, aborted, repair)"},
        BadCase{"instruction_empty", "{HEAD}[instructions]\nfail = \"\"\n{PLAN}", "instructions.fail",
                "must not be empty"},
        BadCase{"instruction_not_a_string", "{HEAD}[instructions]\naborted = 1\n{PLAN}", "instructions.aborted",
                "must be a string, not an integer"},
        BadCase{"plan_instructions_unknown_key", "{HEAD}{PLAN}[plans.instructions]\nstop = \"again\"\n",
                "plans[0].instructions.stop", "unknown key (known: pass, fail, timeout, error, aborted, repair)"},
        BadCase{"plan_instruction_empty", "{HEAD}{PLAN}{PLAN}[plans.instructions]\nerror = \"\"\n",
                "plans[1].instructions.error", "must not be empty"},
        BadCase{"plan_serial_pattern_not_a_regex",
                "{HEAD}{PLAN}[[plans]]\nname = \"q\"\ntimeout_s = 60\nprograms = [\"bin/unit\"]\n"
                "serial_pattern = \"(AIO\"\n",
                "plans[1].serial_pattern", "not a regular expression"},
        BadCase{"plan_serial_pattern_empty", "{HEAD}" + plan_with("programs = [\"bin/unit\"]\nserial_pattern = \"\""),
                "plans[0].serial_pattern", "must not be empty"},
        BadCase{"panel_not_a_table", "{HEAD}panel = true\n{PLAN}", "panel", "must be a table, not a boolean"},
        BadCase{"panel_unknown_key", "{HEAD}[panel]\nsounds = false\n{PLAN}", "panel.sounds",
                "unknown key (known: sound, tls_cert, tls_key, viewing)"},
        BadCase{"panel_tls_cert_not_a_string", "{HEAD}[panel]\ntls_cert = 1\ntls_key = \"k\"\n{PLAN}",
                "panel.tls_cert", "must be a string"},
        BadCase{"panel_viewing_unknown", "{HEAD}[panel]\nviewing = \"public\"\n{PLAN}", "panel.viewing",
                "\"public\": \"login\" or \"open\""},
        BadCase{"panel_viewing_not_a_string", "{HEAD}[panel]\nviewing = true\n{PLAN}", "panel.viewing",
                "must be a string"},
        BadCase{"panel_sound_not_a_boolean", "{HEAD}[panel]\nsound = \"off\"\n{PLAN}", "panel.sound",
                "must be a boolean, not a string"},
        BadCase{"texts_not_a_table", "{HEAD}texts = \"de\"\n{PLAN}", "texts", "must be a table, not a string"},
        BadCase{"texts_unknown_key", "{HEAD}[texts]\npass = \"OK\"\npassed = \"OK\"\n{PLAN}", "texts.passed",
                "unknown key: no such text on the run page"},
        BadCase{"text_empty", "{HEAD}[texts]\nstart = \"\"\n{PLAN}", "texts.start", "must not be empty"},
        BadCase{"text_not_a_string", "{HEAD}[texts]\nstart = 1\n{PLAN}", "texts.start",
                "must be a string, not an integer"},
        BadCase{"text_with_a_value_it_does_not_take", "{HEAD}[texts]\nscanned = \"Gescannt: {serail}\"\n{PLAN}",
                "texts.scanned", "{serail} is not one of its values ({serial})"},
        BadCase{"text_without_values_given_one", "{HEAD}[texts]\nstart = \"Start {serial}\"\n{PLAN}",
                "texts.start", "{serial} is not one of its values (none)"},
        BadCase{"central_not_a_table", "{HEAD}central = \"host=db\"\n{PLAN}", "central",
                "must be a table, not a string"},
        BadCase{"central_unknown_key", "{HEAD}[central]\nconnection = \"host=db\"\npassword = \"x\"\n{PLAN}",
                "central.password", "unknown key (known: connection, password_file, connect_timeout_s, heartbeat_s)"},
        BadCase{"central_connection_missing", "{HEAD}[central]\nconnect_timeout_s = 5\n{PLAN}", "central.connection",
                "missing"},
        BadCase{"central_connection_empty", "{HEAD}[central]\nconnection = \"\"\n{PLAN}", "central.connection",
                "must not be empty"},
        BadCase{"cfx_unknown_key",
                "{HEAD}[cfx]\nbroker = \"amqp://b:5672\"\naddress = \"/exchange/cfx\"\nhandle = \"h\"\npassword = \"x\"\n{PLAN}",
                "cfx.password",
                "unknown key (known: broker, address, handle, user, password_file, ca_file, heartbeat_s)"},
        BadCase{"cfx_handle_missing", "{HEAD}[cfx]\nbroker = \"amqp://b:5672\"\naddress = \"/exchange/cfx\"\n{PLAN}",
                "cfx.handle", "missing"},
        BadCase{"cfx_heartbeat_zero",
                "{HEAD}[cfx]\nbroker = \"amqp://b:5672\"\naddress = \"a\"\nhandle = \"h\"\nheartbeat_s = 0\n{PLAN}",
                "cfx.heartbeat_s", "must be 1 to 86400, not 0"},
        BadCase{"central_password_file_empty", "{HEAD}[central]\nconnection = \"host=db\"\npassword_file = \"\"\n{PLAN}",
                "central.password_file", "must not be empty"},
        BadCase{"central_timeout_zero", "{HEAD}[central]\nconnection = \"host=db\"\nconnect_timeout_s = 0\n{PLAN}",
                "central.connect_timeout_s", "must be 1 to 60, not 0"},
        BadCase{"central_timeout_too_long",
                "{HEAD}[central]\nconnection = \"host=db\"\nconnect_timeout_s = 61\n{PLAN}",
                "central.connect_timeout_s", "must be 1 to 60, not 61"},
        BadCase{"central_heartbeat_zero", "{HEAD}[central]\nconnection = \"host=db\"\nheartbeat_s = 0\n{PLAN}",
                "central.heartbeat_s", "must be 1 to 600, not 0"},
        BadCase{"central_heartbeat_too_long", "{HEAD}[central]\nconnection = \"host=db\"\nheartbeat_s = 601\n{PLAN}",
                "central.heartbeat_s", "must be 1 to 600, not 601"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return info.param.name; });

TEST(LoadConfig, MissingFileIsRefused) {
    unittest::TempDir dir;
    const std::string path = dir.file("nowhere.toml");
    try {
        load_config(path);
        ADD_FAILURE() << "accepted";
    } catch (const ConfigError& e) {
        EXPECT_EQ(std::string(e.what()), path + ": (file): no such file");
    }
}

}  // namespace
