// The exports of recorded runs: JUnit XML that xmllint accepts and that is
// shaped as CI systems read it, JSON that reads back to the same record,
// CSV quoted so that every cell comes back as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "station_harness.h"

namespace stationtest {
namespace {

using nlohmann::json;

// Three runs of one unit: PASS, FAIL (with its failure text), ERROR (a
// crash); an operator id with the characters each format must escape.
class Exports : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        config_ = write_config(*dir_,
                               {{"aio", {program("aio_acceptance")}, 60, false},
                                {"mixed", {fake("crash.sh"), program("pwm_acceptance")}, 60, false}},
                               "^.*$");
        const std::vector<std::string> run = {"--config", config_, "run", "--serial", kSerial, "--operator", kOperator};
        auto with_plan = [&](const std::string& plan) {
            auto args = run;
            args.insert(args.begin() + 3, {"--plan", plan});
            return args;
        };
        ids_.push_back(station(with_plan("aio")).run_id);
        ids_.push_back(station(with_plan("aio"), {{"TAVRIX_SIM_SCENARIO", scenario("aio_voltage_output_takes_10001.json")}}).run_id);
        ids_.push_back(station(with_plan("mixed")).run_id);
        station({"--config", config_, "run", "--plan", "aio", "--serial", "OTHER-UNIT"});
    }
    static void TearDownTestSuite() { delete dir_; }

    static std::string exported(const std::string& format, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"--config", config_, "export", "--format", format, "--serial", kSerial};
        args.insert(args.end(), more.begin(), more.end());
        const Result r = station(args);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        return r.out;
    }

    static inline const std::string kSerial = "SN-<1>&\"2\",'3'";
    static inline const std::string kOperator = "O'Brien, \"Bob\" <b&b>";
    static inline TempDir* dir_ = nullptr;
    static inline std::string config_;
    static inline std::vector<std::string> ids_;
};

std::string xpath(const std::string& file, const std::string& expression) {
    const Result r = command({"/usr/bin/xmllint", "--xpath", expression, file});
    EXPECT_EQ(r.exit_status, 0) << expression << ": " << r.err;
    std::string value = r.out;
    if (!value.empty() && value.back() == '\n') value.pop_back();  // xmllint ends the value with one
    return value;
}

TEST_F(Exports, JunitIsWellFormedAndShapedForCi) {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/xmllint")) << "xmllint (libxml2-utils) is needed";
    ASSERT_EQ(ids_.size(), 3U);
    TempDir out;
    const std::string file = out.file("junit.xml");
    const Result r = station({"--config", config_, "export", "--format", "junit", "--serial", kSerial, "-o", file});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const Result lint = command({"/usr/bin/xmllint", "--noout", file});
    ASSERT_EQ(lint.exit_status, 0) << lint.err << read_file(file);

    // One testsuite per program of each run: 1 + 1 + 2.
    EXPECT_EQ(xpath(file, "count(/testsuites/testsuite)"), "4");
    EXPECT_EQ(xpath(file, "count(/testsuites/testsuite[@name='aio_acceptance'])"), "2");
    // The passing aio run: 20 cases, none failed.
    const std::string pass = "/testsuites/testsuite[properties/property[@name='run_id'][@value='" + ids_[0] + "']]";
    EXPECT_EQ(xpath(file, "string(" + pass + "/@tests)"), "20");
    EXPECT_EQ(xpath(file, "string(" + pass + "/@failures)"), "0");
    EXPECT_EQ(xpath(file, "count(" + pass + "/testcase[@classname and @name and @time])"), "20");
    EXPECT_EQ(xpath(file, "string(" + pass + "/properties/property[@name='serial']/@value)"), kSerial);
    EXPECT_EQ(xpath(file, "string(" + pass + "/properties/property[@name='operator']/@value)"), kOperator);
    EXPECT_EQ(xpath(file, "string(" + pass + "/properties/property[@name='station']/@value)"), "test-station");
    // The failing one: the failed case with its message.
    const std::string fail = "/testsuites/testsuite[properties/property[@name='run_id'][@value='" + ids_[1] + "']]";
    EXPECT_EQ(xpath(file, "string(" + fail + "/@failures)"), "1");
    const std::string failed_case =
        fail + "/testcase[@classname='Voltage_Output_Mode'][@name='Write_Read_Voltage']/failure";
    EXPECT_EQ(xpath(file, "count(" + failed_case + ")"), "1");
    EXPECT_NE(xpath(file, "string(" + failed_case + "/@message)").find("Expected equality"), std::string::npos);
    EXPECT_NE(xpath(file, "string(" + failed_case + ")").find("Testmodul0.set_OutputRegister(i,Data)"),
              std::string::npos);
    // The crash: an error in its program's testsuite.
    const std::string crash = "/testsuites/testsuite[properties/property[@name='run_id'][@value='" + ids_[2] +
                              "']][@name='crash.sh']";
    EXPECT_EQ(xpath(file, "string(" + crash + "/@errors)"), "1");
    EXPECT_NE(xpath(file, "string(" + crash + "/testcase/error/@message)").find("SIGSEGV"), std::string::npos);
}

TEST_F(Exports, JsonRoundTrips) {
    const json all = json::parse(exported("json"));
    ASSERT_EQ(all["runs"].size(), 3U);
    for (std::size_t i = 0; i < 3; ++i) {
        const json& run = all["runs"][i];
        EXPECT_EQ(run["id"], ids_[i]);
        EXPECT_EQ(run["serial"], kSerial);
        EXPECT_EQ(run["operator"], kOperator);
        // The export is the record: the same as show gives, field for field.
        EXPECT_EQ(run, show_json(config_, ids_[i]));
        // Written again and read back, nothing changes.
        EXPECT_EQ(json::parse(run.dump()), run);
    }
    // googletest's own result is kept whole and is itself JSON.
    const json gtest = json::parse(all["runs"][1]["programs"][0]["result_json"].get<std::string>());
    EXPECT_EQ(gtest["tests"], 20);
    EXPECT_EQ(gtest["failures"], 1);
    // --run picks one run.
    const json one = json::parse(exported("json", {"--run", ids_[1]}));
    ASSERT_EQ(one["runs"].size(), 1U);
    EXPECT_EQ(one["runs"][0], all["runs"][1]);
}

// RFC 4180: cells in double quotes when they hold a comma, a quote or a line
// end, quotes doubled.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
    std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                rows.back().back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                rows.back().back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().emplace_back();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            rows.emplace_back(1);
        } else {
            rows.back().back() += c;
        }
    }
    if (rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
    return rows;
}

TEST_F(Exports, CsvQuotedOneLinePerTestCase) {
    const auto rows = parse_csv(exported("csv"));
    ASSERT_FALSE(rows.empty());
    const std::vector<std::string>& header = rows[0];
    ASSERT_EQ(header.size(), 15U);
    EXPECT_EQ(header[2], "serial");
    EXPECT_EQ(header[14], "failure");
    // 20 + 20 + 1 (pwm; the crash left no case) test cases.
    ASSERT_EQ(rows.size(), 1U + 20 + 20 + 1);
    const json all = json::parse(exported("json"));
    int failures = 0;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 15U) << "row " << i;
        EXPECT_EQ(rows[i][2], kSerial);
        EXPECT_EQ(rows[i][3], kOperator);
        if (rows[i][12] != "FAILED") continue;
        ++failures;
        // The failure cell holds file:line and the text, line ends and all.
        const json& c = all["runs"][1]["programs"][0]["cases"][std::stoi(rows[i][11])];
        EXPECT_EQ(rows[i][10], c["name"]);
        const json& f = c["failures"][0];
        EXPECT_EQ(rows[i][14], f["file"].get<std::string>() + ":" + std::to_string(f["line"].get<int>()) + "\n" +
                                   f["text"].get<std::string>());
    }
    EXPECT_EQ(failures, 1);
}

// A cell that a spreadsheet would take for a formula is written as text.
TEST(CsvCells, FormulaLikeTextIsDefused) {
    TempDir dir;
    const std::string config = write_config(dir, {{"p", {fake("passes.sh")}, 60, false}});
    const Result r = station({"--config", config, "run", "--plan", "p", "--serial", "SN-12345",
                              "--operator=" + std::string("=HYPERLINK(\"http://x\")")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const Result csv = station({"--config", config, "export", "--format", "csv"});
    ASSERT_EQ(csv.exit_status, 0);
    const auto rows = parse_csv(csv.out);
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[1][3], "'=HYPERLINK(\"http://x\")");
}

}  // namespace
}  // namespace stationtest
