// A failure in the operator's words: the symptom catalogue as the built
// station reads it on the real programs, the symptom in the record, `show`
// and every export (read by xmllint, a JUnit consumer and Python's csv), the
// shipped catalogue against the five programs, and the catalogues refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "station_harness.h"

namespace stationtest {
namespace {

using nlohmann::json;

const std::string kCatalogue = R"(
[[symptom]]
program = "relay_acceptance"
case = "Write_Output_Coil.Write_1"
code = "REL-COIL"
text = "a relay coil does not switch"
next = "test once more"

[[symptom]]
program = "relay_acceptance"
case = "Write_Output_Coil.Write_1"
call = "set_OutputBit bit=5"
code = "REL-C5"
text = "relay coil 5 does not switch"
next = "reseat the relay module and test once more"
)";

// The configuration with symptoms = FILE at its top (before the tables).
std::string with_symptoms(const std::string& config, const std::string& file) {
    const std::string text = read_file(config);
    write_file(config, "symptoms = \"" + file + "\"\n" + text);
    return config;
}

std::string find_case_row(const json& rows, const std::string& test) {
    for (const json& row : rows) {
        if (row["test"] == test) return row["symptom"];
    }
    return "(no row)";
}

// Relay coil 5 refused, with the trace (its own entry) and without (the
// case's entry); then a good unit.
class Symptoms : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        write_file(dir_->file("symptoms.toml"), kCatalogue);
        config_ = with_symptoms(write_config(*dir_, {{"relay", {program("relay_acceptance")}, 60, true},
                                                     {"untraced", {program("relay_acceptance")}, 60, false}}),
                                "symptoms.toml");
        const Env coil_5 = {{"TAVRIX_SIM_SCENARIO", scenario("relay_coil_5_refused.json")}};
        traced_ = new Result(station({"--config", config_, "run", "--plan", "relay", "--serial", "SN-SYM1"}, coil_5));
        untraced_ =
            new Result(station({"--config", config_, "run", "--plan", "untraced", "--serial", "SN-SYM2"}, coil_5));
    }
    static void TearDownTestSuite() {
        delete traced_;
        delete untraced_;
        delete dir_;
    }

    static json write_1(const std::string& run_id) {
        const json run = show_json(config_, run_id);
        for (const json& c : run["programs"][0]["cases"]) {
            if (c["name"] == "Write_1") return c;
        }
        return json::object();
    }

    static inline TempDir* dir_ = nullptr;
    static inline std::string config_;
    static inline Result* traced_ = nullptr;
    static inline Result* untraced_ = nullptr;
};

TEST_F(Symptoms, TheRecordKeepsTheCallsEntryAndWithoutTraceTheCases) {
    ASSERT_EQ(traced_->exit_status, 1) << traced_->out << traced_->err;
    ASSERT_EQ(untraced_->exit_status, 1) << untraced_->out << untraced_->err;
    const json traced = write_1(traced_->run_id);
    EXPECT_EQ(traced["outcome"], "FAILED");
    EXPECT_NE(traced["failing_call"].get<std::string>().find("set_OutputBit bit=5 "), std::string::npos);
    EXPECT_EQ(traced["symptom_code"], "REL-C5");
    EXPECT_EQ(traced["symptom_text"], "relay coil 5 does not switch");
    EXPECT_EQ(traced["symptom_next"], "reseat the relay module and test once more");
    const json untraced = write_1(untraced_->run_id);
    EXPECT_EQ(untraced["failing_call"], "");
    EXPECT_EQ(untraced["symptom_code"], "REL-COIL");
    EXPECT_EQ(untraced["symptom_next"], "test once more");
    // The run's detail in the same words.
    EXPECT_EQ(show_json(config_, traced_->run_id)["detail"],
              "relay_acceptance: Write_Output_Coil.Write_1 failed: REL-C5 relay coil 5 does not switch");
    // Only the failed case has one.
    const json run = show_json(config_, traced_->run_id);
    for (const json& c : run["programs"][0]["cases"]) {
        if (c["name"] != "Write_1") {
            EXPECT_EQ(c["symptom_code"], "") << c["name"];
        }
    }
}

TEST_F(Symptoms, RunSaysTheSymptomAndTheNextStep) {
    EXPECT_NE(traced_->out.find("relay_acceptance: FAIL - relay_acceptance: Write_Output_Coil.Write_1 failed: REL-C5 "
                                "relay coil 5 does not switch\n"
                                "relay_acceptance: Write_Output_Coil.Write_1: next: reseat the relay module and test "
                                "once more\n"),
              std::string::npos)
        << traced_->out;
}

TEST_F(Symptoms, ShowGivesTheOperatorsWordsBeforeGoogletests) {
    const Result shown = station({"--config", config_, "show", traced_->run_id});
    ASSERT_EQ(shown.exit_status, 0) << shown.err;
    const std::size_t symptom = shown.out.find("    symptom REL-C5: relay coil 5 does not switch\n"
                                               "    next: reseat the relay module and test once more\n");
    const std::size_t googletest = shown.out.find("Expected equality");
    ASSERT_NE(symptom, std::string::npos) << shown.out;
    ASSERT_NE(googletest, std::string::npos) << shown.out;
    EXPECT_LT(symptom, googletest) << shown.out;
}

TEST_F(Symptoms, CsvHasTheSymptomColumnAsPythonReadsIt) {
    const std::string file = dir_->file("runs.csv");
    ASSERT_EQ(station({"--config", config_, "export", "--format", "csv", "--serial", "SN-SYM1", "-o", file}).exit_status,
              0);
    const Result read = command({"/usr/bin/python3", "-c",
                                 "import csv, json, sys\n"
                                 "print(json.dumps(list(csv.DictReader(open(sys.argv[1], newline='')))))",
                                 file});
    ASSERT_EQ(read.exit_status, 0) << read.err;
    const json rows = json::parse(read.out);
    EXPECT_EQ(find_case_row(rows, "Write_1"), "REL-C5: relay coil 5 does not switch");
    EXPECT_EQ(find_case_row(rows, "Write_0"), "");
    EXPECT_EQ(find_case_row(rows, "(program)"), "");
}

TEST_F(Symptoms, JunitCarriesItAsTheCasesPropertiesForXmllintAndAConsumer) {
    const std::string file = dir_->file("runs.xml");
    ASSERT_EQ(station({"--config", config_, "export", "--format", "junit", "-o", file}).exit_status, 0);
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/xmllint")) << "xmllint (libxml2-utils) is needed";
    const Result lint = command({"/usr/bin/xmllint", "--noout", file});
    EXPECT_EQ(lint.exit_status, 0) << lint.err;
    const Result code = command({"/usr/bin/xmllint", "--xpath",
                                 "string(//testsuite[contains(@name,'" + traced_->run_id +
                                     "')]/testcase[@name='Write_1']/properties/property[@name='symptom_code']/@value)",
                                 file});
    EXPECT_EQ(code.out, "REL-C5\n") << code.err;

    const Result read = command({STATION_NODE, std::string(STATION_JUNIT_CONSUMER) + "/read_junit.js", file});
    ASSERT_EQ(read.exit_status, 0) << read.err;
    int seen = 0;
    const json suites = json::parse(read.out)["suites"];
    for (const json& suite : suites) {
        if (suite["properties"]["run_id"] != traced_->run_id) continue;
        for (const json& c : suite["cases"]) {
            if (c["name"] != "Write_1") {
                EXPECT_FALSE(c["properties"].contains("symptom_code")) << c.dump();
                continue;
            }
            ++seen;
            EXPECT_EQ(c["status"], "FAIL");
            EXPECT_EQ(c["properties"]["symptom_code"], "REL-C5");
            EXPECT_EQ(c["properties"]["symptom_text"], "relay coil 5 does not switch");
            EXPECT_EQ(c["properties"]["symptom_next"], "reseat the relay module and test once more");
        }
    }
    EXPECT_EQ(seen, 1);
}

// The catalogue shipped for the five programs: each entry names a case its
// program lists (a run on one that does not is ERROR, not FAIL), each
// failed case gets its entry, and coil 5 is named. Off the board the base
// board's program fails every case (the board maker's scripts are not there).
TEST(ShippedCatalogue, FitsTheFiveProgramsAndNamesCoil5) {
    TempDir dir;
    std::vector<std::string> five;
    for (const char* name : {"aio_acceptance", "relay_acceptance", "pwm_acceptance", "temp_acceptance", "base_acceptance"}) {
        five.push_back(program(name));
    }
    const std::string config =
        with_symptoms(write_config(dir, {{"all", five, 60, true}}), STATION_SHIPPED_SYMPTOMS);
    const Result coil_5 = station({"--config", config, "run", "--plan", "all", "--serial", "SN-COIL5"},
                                  {{"TAVRIX_SIM_SCENARIO", scenario("relay_coil_5_refused.json")}});
    ASSERT_EQ(coil_5.exit_status, 1) << coil_5.out << coil_5.err;
    int relay = 0;
    int base = 0;
    const json run = show_json(config, coil_5.run_id);
    for (const json& p : run["programs"]) {
        const std::string path = p["path"];
        for (const json& c : p["cases"]) {
            if (c["outcome"] != "FAILED") continue;
            const std::string code = c["symptom_code"];
            if (path.find("base_acceptance") != std::string::npos) {
                ++base;
                EXPECT_EQ(code.rfind("BASE-", 0), 0U) << c.dump();
                EXPECT_NE(c["symptom_text"], "") << c.dump();
                continue;
            }
            ++relay;
            EXPECT_EQ(c["name"], "Write_1") << path;
            EXPECT_EQ(code, "REL-C5-ON");
            EXPECT_EQ(c["symptom_text"], "relay coil 5 does not switch");
        }
    }
    EXPECT_EQ(relay, 1);
    EXPECT_EQ(base, 12);
}

// A case the program does not list is found when the run lists it: the
// program is not run, the run is ERROR (the station's fault), and the
// detail names the catalogue, the entry and the case. `serve` refuses it
// at start.
TEST(UnlistedCase, TheRunIsErrorNamingFileAndEntry) {
    TempDir dir;
    const std::string catalogue = dir.file("symptoms.toml");
    write_file(catalogue, "[[symptom]]\nprogram = \"relay_acceptance\"\ncase = \"Write_Output_Coil.Write_9\"\n"
                          "code = \"X\"\ntext = \"x\"\n");
    const std::string config = with_symptoms(write_config(dir, {{"relay", {program("relay_acceptance")}, 60, true}}),
                                             catalogue);
    const Result r = station({"--config", config, "run", "--plan", "relay", "--serial", "SN-UNLISTED"});
    EXPECT_EQ(r.exit_status, 2) << r.out << r.err;
    EXPECT_EQ(r.verdict_outcome, "ERROR");
    const json run = show_json(config, r.run_id);
    EXPECT_NE(run["detail"].get<std::string>().find(catalogue + ": symptom[0].case: relay_acceptance has no test case "
                                                    "\"Write_Output_Coil.Write_9\""),
              std::string::npos)
        << run["detail"];
    EXPECT_EQ(run["programs"][0]["exit_status"], nullptr) << "the program was run";

    // The panel's station lists the catalogue's programs at start and
    // refuses to serve on it.
    const Result serve = station({"--config", config, "serve", "--listen", "127.0.0.1:0"});
    EXPECT_EQ(serve.exit_status, 78) << serve.out << serve.err;
    EXPECT_EQ(serve.err, "acceptance-station: " + catalogue +
                             ": symptom[0].case: relay_acceptance has no test case \"Write_Output_Coil.Write_9\"\n");
}

struct BadCatalogue {
    std::string name;
    std::string text;  // the catalogue; the config names it
    std::string key;   // in the catalogue; "config:KEY" for one of the configuration
    std::string fault;
};

void PrintTo(const BadCatalogue& row, std::ostream* out) { *out << row.name; }

const std::string kEntry = "[[symptom]]\nprogram = \"relay_acceptance\"\ncase = \"Write_Output_Coil.Write_1\"\n";

class Refused : public ::testing::TestWithParam<BadCatalogue> {};

TEST_P(Refused, OneLineNamingFileAndKeyBeforeAnythingRuns) {
    const BadCatalogue& row = GetParam();
    TempDir dir;
    const std::string catalogue = dir.file("symptoms.toml");
    if (row.name != "missing_file") write_file(catalogue, row.text);
    std::string config = write_config(dir, {{"relay", {program("relay_acceptance")}, 60, true}});
    if (row.key.rfind("config:", 0) == 0) {
        write_file(config, row.text + read_file(config));
    } else {
        with_symptoms(config, "symptoms.toml");
    }
    const bool of_config = row.key.rfind("config:", 0) == 0;
    const std::string file = of_config ? config : catalogue;
    const std::string key = of_config ? row.key.substr(7) : row.key;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"run", "--plan", "relay", "--serial", "SN-1"}, {"serve", "--listen", "127.0.0.1:0"}}) {
        std::vector<std::string> full = {"--config", config};
        full.insert(full.end(), args.begin(), args.end());
        const Result r = station(full);
        SCOPED_TRACE(args[0] + "\nstdout:\n" + r.out + "stderr:\n" + r.err);
        EXPECT_EQ(r.exit_status, 78);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "not one line";
        std::string head = "acceptance-station: ";
        head.append(file).append(": ").append(key).append(": ");
        EXPECT_EQ(r.err.rfind(head, 0), 0U);
        EXPECT_NE(r.err.find(row.fault), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(dir.file("records.db"))) << "records were opened";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refused,
    ::testing::Values(
        BadCatalogue{"missing_file", "", "(file)", "no such file"},
        BadCatalogue{"syntax", kEntry + "code = \"X\n", "line 4", "Error while parsing string"},
        BadCatalogue{"unknown_top_key", "symptoms = 1\n", "symptoms", "unknown key (known: symptom)"},
        BadCatalogue{"unknown_entry_key", kEntry + "code = \"X\"\ntext = \"x\"\nnxt = \"y\"\n", "symptom[0].nxt",
                     "unknown key"},
        BadCatalogue{"missing_code", kEntry + "text = \"x\"\n", "symptom[0].code", "missing"},
        BadCatalogue{"missing_text", kEntry + "code = \"X\"\n", "symptom[0].text", "missing"},
        BadCatalogue{"empty_text", kEntry + "code = \"X\"\ntext = \"  \"\n", "symptom[0].text", "must not be empty"},
        BadCatalogue{"code_not_a_string", kEntry + "code = 5\ntext = \"x\"\n", "symptom[0].code", "must be a string"},
        BadCatalogue{"text_two_lines", kEntry + "code = \"X\"\ntext = \"a\\nb\"\n", "symptom[0].text", "one line"},
        BadCatalogue{"missing_case", "[[symptom]]\nprogram = \"relay_acceptance\"\ncode = \"X\"\ntext = \"x\"\n",
                     "symptom[0].case", "missing"},
        BadCatalogue{"case_not_suite_name", "[[symptom]]\nprogram = \"relay_acceptance\"\ncase = \"Write_1\"\n"
                                            "code = \"X\"\ntext = \"x\"\n",
                     "symptom[0].case", "must be Suite.Name"},
        BadCatalogue{"program_in_no_plan", "[[symptom]]\nprogram = \"aio_acceptance\"\ncase = \"A.B\"\n"
                                           "code = \"X\"\ntext = \"x\"\n",
                     "symptom[0].program", "\"aio_acceptance\" is in no plan of this station (relay_acceptance)"},
        BadCatalogue{"twice", kEntry + "code = \"X\"\ntext = \"x\"\n" + kEntry + "code = \"Y\"\ntext = \"y\"\n",
                     "symptom[1]", "a second entry"},
        BadCatalogue{"not_tables", "symptom = [1, 2]\n", "symptom", "must be [[symptom]] tables"},
        BadCatalogue{"config_not_a_string", "symptoms = 3\n", "config:symptoms", "must be a string, not an integer"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace stationtest
