// The exports of recorded runs: JUnit XML that xmllint accepts and that is
// shaped as CI systems read it, JSON that reads back to the same record,
// CSV quoted so that every cell comes back as it was.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "station/input_check.h"
#include "station/utf8.h"
#include "station_harness.h"

namespace stationtest {
namespace {

using nlohmann::json;

// Three runs of one unit: PASS, FAIL (with its failure text), ERROR (a
// crash); an operator id with the characters each format must escape.
class Exports : public ::testing::Test {
protected:
    // Runs once for all tests of the fixture, which only read the records. They rely on the order
    // of ids_: 0 passed, 1 has one failed case, 2 is the plan whose first program crashes.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        config_ = write_config(*dir_,
                               {{"aio", {program("aio_acceptance")}, 60, false},
                                {"mixed", {fake("crash.sh"), program("pwm_acceptance")}, 60, false}},
                               "^.*$");
        const std::vector<std::string> run = {"--config", config_, "run", "--serial", kSerial, "--operator", kOperator};
        auto with_plan = [&](const std::string& plan) {
            auto args = run;
            // Position 3 is just after "--config", its path and "run", so the plan becomes an
            // option of the run command: --config C run --plan aio --serial and so on.
            args.insert(args.begin() + 3, {"--plan", plan});
            return args;
        };
        ids_.push_back(station(with_plan("aio")).run_id);
        // The simulator scenario makes one case of the same program fail, so runs 0 and 1 differ
        // in a single case.
        ids_.push_back(station(with_plan("aio"), {{"TAVRIX_SIM_SCENARIO", scenario("aio_voltage_output_takes_10001.json")}}).run_id);
        ids_.push_back(station(with_plan("mixed")).run_id);
        // A run of another unit, whose id is not kept. Every export here that filters by serial
        // must leave it out, or the counts of three runs below would become four.
        station({"--config", config_, "run", "--plan", "aio", "--serial", "OTHER-UNIT"});
    }
    static void TearDownTestSuite() { delete dir_; }

    // Always limited to kSerial; further options go at the end. A failed export is reported here,
    // but the output is still returned, so the caller goes on with whatever was printed.
    static std::string exported(const std::string& format, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"--config", config_, "export", "--format", format, "--serial", kSerial};
        args.insert(args.end(), more.begin(), more.end());
        const Result r = station(args);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        return r.out;
    }

    // Holds the markup characters of XML, both kinds of quote and the comma, so a format that
    // forgets to escape one of them breaks a comparison.
    static inline const std::string kSerial = "SN-<1>&\"2\",'3'";
    static inline const std::string kOperator = "O'Brien, \"Bob\" <b&b>";
    // A pointer, so that the folder is made in SetUpTestSuite and removed in TearDownTestSuite
    // rather than living as long as the program.
    static inline TempDir* dir_ = nullptr;
    static inline std::string config_;
    static inline std::vector<std::string> ids_;
};

// The result is text even for numbers, which is why counts are compared with strings such as "4".
// A failing expression is reported with its text and the test goes on.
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

    // One testsuite per program of each run: 1 + 1 + 2, each named by
    // serial, program and run, so that no viewer merges two runs.
    EXPECT_EQ(xpath(file, "count(/testsuites/testsuite)"), "4");
    EXPECT_EQ(xpath(file, "count(/testsuites/testsuite[@name='aio_acceptance'])"), "0");
    for (const auto& id : ids_) {
        std::string suites = "/testsuites/testsuite[properties/property[@name='run_id'][@value='";
        suites.append(id).append("']]");
        std::string named = "count(" + suites;
        named.append("[starts-with(@name, concat(properties/property[@name='serial']/@value, ' '))]")
            .append("[substring-after(@name, ' run ') = '")
            .append(id)
            .append("'])");
        EXPECT_EQ(xpath(file, named), xpath(file, "count(" + suites + ")"));
    }
    EXPECT_EQ(xpath(file, "string(/testsuites/testsuite[3]/@name)"), kSerial + " crash.sh run " + ids_[2]);
    EXPECT_EQ(xpath(file, "string(/testsuites/testsuite[4]/@name)"), kSerial + " pwm_acceptance run " + ids_[2]);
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
    // The message says what failed in one line: where, the check, its values.
    const std::string message = xpath(file, "string(" + failed_case + "/@message)");
    EXPECT_TRUE(std::regex_match(message, std::regex(R"(\S*aio_acceptance\.cpp:\d+: )"
                                                     R"(Testmodul0\.set_OutputRegister\(i,Data\) == 3 \(0 vs 3\))")))
        << message;
    EXPECT_NE(xpath(file, "string(" + failed_case + ")").find("Testmodul0.set_OutputRegister(i,Data)"),
              std::string::npos);
    // The crash: an error in its program's testsuite, and one for the case
    // it crashed in (the one after it never ran).
    const std::string crash = "/testsuites/testsuite[properties/property[@name='run_id'][@value='" + ids_[2] +
                              "']][properties/property[@name='program'][@value='" + fake("crash.sh") + "']]";
    EXPECT_EQ(xpath(file, "string(" + crash + "/@errors)"), "2");
    EXPECT_NE(xpath(file, "string(" + crash + "/testcase[@name='(program)']/error/@message)").find("SIGSEGV"),
              std::string::npos);
    EXPECT_EQ(xpath(file, "string(" + crash + "/testcase[@name='One']/error/@type)"), "ERROR");
    EXPECT_EQ(xpath(file, "count(" + crash + "/testcase[@name='Two']/skipped)"), "1");
}

TEST_F(Exports, JsonRoundTrips) {
    const json all = json::parse(exported("json"));
    ASSERT_EQ(all["runs"].size(), 3U);
    for (std::size_t i = 0; i < 3; ++i) {
        // Runs are exported in the order they were made, so position i belongs to ids_[i].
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
            // The doubled quote must be tested before the single one, or its first half would end
            // the cell. The extra step skips the second half.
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
    // The line end after the last row has opened a new row with one empty cell; that is not a
    // record.
    if (rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
    return rows;
}

TEST_F(Exports, CsvQuotedOneLinePerTestCase) {
    const auto rows = parse_csv(exported("csv"));
    ASSERT_FALSE(rows.empty());
    const std::vector<std::string>& header = rows[0];
    ASSERT_EQ(header.size(), 16U);
    EXPECT_EQ(header[2], "serial");
    EXPECT_EQ(header[14], "failure");
    // 20 + 20 + 2 (the crash's, from its console) + 1 (pwm) test cases, and
    // a line for each program's end: 1 + 1 + 2.
    ASSERT_EQ(rows.size(), 1U + 20 + 20 + 2 + 1 + 4);
    const json all = json::parse(exported("json"));
    int failures = 0;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 16U) << "row " << i;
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
    ASSERT_EQ(rows.size(), 4U);  // the header, two cases, the program's end
    // Column 3 is the operator. The apostrophe in front makes it text, and it must be on every
    // line, the one for the program's end included. The quotes are single again because parse_csv
    // has undone the doubling.
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i][3], "'=HYPERLINK(\"http://x\")");
}

// The JUnit file as a real consumer reads it (test-results-parser under
// node; the test command installs it with npm ci).
json junit_as_read(const std::string& file) {
    const std::string reader = std::string(STATION_JUNIT_CONSUMER) + "/read_junit.js";
    EXPECT_TRUE(std::filesystem::exists(STATION_NODE)) << "node is needed: " << STATION_NODE;
    EXPECT_TRUE(std::filesystem::exists(std::string(STATION_JUNIT_CONSUMER) + "/node_modules/test-results-parser"))
        << "run npm ci in " << STATION_JUNIT_CONSUMER;
    const Result r = command({STATION_NODE, reader, file});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return r.exit_status == 0 ? json::parse(r.out) : json::object();
}

void expect_well_formed(const std::string& file) {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/xmllint")) << "xmllint (libxml2-utils) is needed";
    const Result lint = command({"/usr/bin/xmllint", "--noout", file});
    EXPECT_EQ(lint.exit_status, 0) << lint.err;
    // xmllint can print a warning and still exit with 0, so its error output must be empty as
    // well.
    EXPECT_EQ(lint.err, "");
}

// Text an export may carry: UTF-8 without control characters but tab and
// line ends.
void expect_clean_text(const std::string& text) {
    EXPECT_TRUE(station::valid_utf8(text));
    // The bytes must be unsigned: where char is signed, those of a multi-byte character would be
    // negative and count as below 0x20.
    for (unsigned char c : text) {
        EXPECT_FALSE(c < 0x20 && c != '\t' && c != '\n' && c != '\r') << "control character " << int(c);
    }
    // U+FFFE and U+FFFF can be encoded in UTF-8, but XML 1.0 does not allow them, so they are
    // searched for separately.
    EXPECT_EQ(text.find("\xEF\xBF\xBE"), std::string::npos) << "U+FFFE";
    EXPECT_EQ(text.find("\xEF\xBF\xBF"), std::string::npos) << "U+FFFF";
}

TEST_F(Exports, ARealJunitConsumerReadsCountsNamesFailuresAndProperties) {
    TempDir out;
    const std::string file = out.file("junit.xml");
    const Result r = station({"--config", config_, "export", "--format", "junit", "--serial", kSerial, "-o", file});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const json read = junit_as_read(file);
    ASSERT_EQ(read["suites"].size(), 4U) << read.dump();
    // The reader leaves the skipped out of its total: the crash's case that
    // never ran.
    EXPECT_EQ(read["total"], 20 + 20 + 2 + 1);
    EXPECT_EQ(read["failed"], 1);
    EXPECT_EQ(read["errors"], 2);
    std::set<std::string> names;
    for (const json& suite : read["suites"]) {
        names.insert(suite["name"].get<std::string>());
        EXPECT_EQ(suite["properties"]["serial"], kSerial);
        EXPECT_EQ(suite["properties"]["operator"], kOperator);
    }
    EXPECT_EQ(names.size(), 4U) << "suites merged";
    const json& failing = read["suites"][1];
    EXPECT_EQ(failing["properties"]["run_id"], ids_[1]);
    EXPECT_EQ(failing["failed"], 1);
    int failures = 0;
    for (const json& c : failing["cases"]) {
        if (c["status"] != "FAIL") continue;
        ++failures;
        const std::string message = c["failure"];
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        EXPECT_NE(message.find("Testmodul0.set_OutputRegister(i,Data) == 3 (0 vs 3)"), std::string::npos) << message;
    }
    EXPECT_EQ(failures, 1);
}

// With the trace kept, a failure's message names the library call before it.
TEST(JunitFailure, MessageCarriesTheFailingCall) {
    TempDir dir;
    // The last value is true here and false in the other plans of these tests. It keeps the trace
    // from which the failing call is taken.
    const std::string config = write_config(dir, {{"aio", {program("aio_acceptance")}, 60, true}});
    const Result run = station({"--config", config, "run", "--plan", "aio", "--serial", "SN-TRACE"},
                               {{"TAVRIX_SIM_SCENARIO", scenario("aio_voltage_output_takes_10001.json")}});
    ASSERT_EQ(run.exit_status, 1) << run.out << run.err;
    const std::string file = dir.file("junit.xml");
    ASSERT_EQ(station({"--config", config, "export", "--format", "junit", "-o", file}).exit_status, 0);
    expect_well_formed(file);
    // Position 5 must be the Write_Read_Voltage case that is queried by name below. If the order
    // of the program's cases changes, this number has to change with it.
    const std::string call = show_json(config, run.run_id)["programs"][0]["cases"][5]["failing_call"];
    ASSERT_NE(call, "");
    const std::string message = xpath(file, "string(//testcase[@name='Write_Read_Voltage']/failure/@message)");
    // The same form as without a trace, followed by the call in brackets at the very end. This
    // checks the shape; the next check compares the call with the one in the record.
    EXPECT_TRUE(std::regex_match(message, std::regex(R"(\S*aio_acceptance\.cpp:\d+: .* == 3 \(0 vs 3\) \(failing call: .*\))")))
        << message;
    EXPECT_NE(message.find("(failing call: " + call + ")"), std::string::npos) << message << "\n" << call;
}

// Program output and failure text hold what XML, JSON and CSV cannot carry
// as it is; every export stays well-formed and says the rest.
TEST(HostileText, EveryExportStaysWellFormed) {
    TempDir dir;
    const std::string config = write_config(dir, {{"p", {fake("hostile.sh")}, 60, false}});
    const Result run = station({"--config", config, "run", "--plan", "p", "--serial", "SN-HOSTILE", "--operator",
                                "Zoë <x&y> \"q\" \xF0\x9F\x94\xA7"});
    ASSERT_EQ(run.exit_status, 1) << run.out << run.err;
    const json shown = show_json(config, run.run_id);
    ASSERT_EQ(shown["programs"][0]["cases"][1]["failures"].size(), 1U) << shown.dump();
    const std::string stored_text = shown["programs"][0]["cases"][1]["failures"][0]["text"];
    ASSERT_NE(stored_text.find('\x01'), std::string::npos) << "the fake's failure text lost its controls";

    TempDir out;
    for (const std::string format : {"junit", "csv", "json"}) {
        const Result r = station({"--config", config, "export", "--format", format, "-o", out.file(format)});
        ASSERT_EQ(r.exit_status, 0) << format << ": " << r.err;
    }
    // JUnit: well-formed, and read as it was meant.
    expect_well_formed(out.file("junit"));
    expect_clean_text(read_file(out.file("junit")));
    const json read = junit_as_read(out.file("junit"));
    ASSERT_EQ(read["suites"].size(), 1U) << read.dump();
    EXPECT_EQ(read["total"], 2);
    EXPECT_EQ(read["passed"], 1);
    EXPECT_EQ(read["failed"], 1);
    const json& suite = read["suites"][0];
    EXPECT_EQ(suite["name"], "SN-HOSTILE hostile.sh run " + run.run_id);
    EXPECT_EQ(suite["properties"]["run_id"], run.run_id);
    EXPECT_EQ(suite["properties"]["operator"], "Zoë <x&y> \"q\" \xF0\x9F\x94\xA7");
    ASSERT_EQ(suite["cases"].size(), 2U);
    const std::string message = suite["cases"][1]["failure"];
    EXPECT_EQ(message, "hostile.cpp:7: read(\xEF\xBF\xBD\xEF\xBF\xBD[2J) == \"ok\" (\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                       "\xEF\xBF\xBD]]><&>\" vs \"ok\")");
    // CSV: every line of the right width, its text clean.
    const std::string csv_text = read_file(out.file("csv"));
    expect_clean_text(csv_text);
    const auto rows = parse_csv(csv_text);
    ASSERT_EQ(rows.size(), 1U + 2 + 1);
    for (const auto& row : rows) EXPECT_EQ(row.size(), 16U);
    EXPECT_NE(rows[2][14].find("read(\xEF\xBF\xBD\xEF\xBF\xBD[2J)"), std::string::npos) << rows[2][14];
    // JSON: strict JSON, the record whole (the console byte for byte where
    // it is UTF-8).
    const json all = json::parse(read_file(out.file("json")));
    ASSERT_EQ(all["runs"].size(), 1U);
    EXPECT_EQ(all["runs"][0]["programs"][0]["cases"][1]["failures"][0]["text"], stored_text);
    EXPECT_NE(all["runs"][0]["programs"][0]["console"].get<std::string>().find("]]> <&>"), std::string::npos);
}

// Runs that ended before any case, or without any program recorded, are in
// every format: a TIMEOUT, an ERROR while listing, a run whose station was
// killed (open until the next start closes it as ABORTED).
class EveryRun : public ::testing::Test {
protected:
    // Makes three runs afresh for each test: one that hits its time limit, one whose program
    // cannot be listed and one whose station is killed.
    void SetUp() override {
        // The limit of 1 ends the hanging program soon. /bin/false exits with an error and lists
        // no cases.
        config_ = write_config(dir_, {{"hang", {fake("hang.sh")}, 1, false}, {"unlisted", {"/bin/false"}, 60, false}});
        const Env env = {{"FAKE_PID_FILE", dir_.file("pids")}};
        timeout_ = station({"--config", config_, "run", "--plan", "hang", "--serial", "SN-T"}, env).run_id;
        unlisted_ = station({"--config", config_, "run", "--plan", "unlisted", "--serial", "SN-L"}).run_id;
        // The timed-out run has written this file already. If it stayed, the wait below would end
        // at once and the group read from it would be the old one.
        std::filesystem::remove(dir_.file("pids"));
        std::vector<std::string> argv = station_command();
        argv.insert(argv.end(), {"--config", config_, "run", "--plan", "hang", "--serial", "SN-K"});
        Started started(argv, env);
        // 3000 waits of 20 ms are at least 60 seconds. The kill must follow soon after the file
        // appears, since this plan has the limit of 1 too and the run has to be still open when
        // its station dies.
        for (int i = 0; i < 3000 && !std::filesystem::exists(dir_.file("pids")); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(std::filesystem::exists(dir_.file("pids")));
        kill(started.pid(), SIGKILL);
        started.wait();
        pid_t leader = 0;
        std::istringstream(read_file(dir_.file("pids"))) >> leader;
        // leader stays 0 when the file holds no number, and kill with 0 would signal the test's
        // own group.
        if (leader > 0) kill(-leader, SIGKILL);
    }

    // Each run id once in each format, with how its programs ended.
    void expect_every_run(const std::map<std::string, std::pair<std::string, std::string>>& expected) {
        TempDir out;
        for (const std::string format : {"junit", "csv", "json"}) {
            const Result r = station({"--config", config_, "export", "--format", format, "-o", out.file(format)});
            ASSERT_EQ(r.exit_status, 0) << format << ": " << r.err;
        }
        const json all = json::parse(read_file(out.file("json")));
        ASSERT_EQ(all["runs"].size(), expected.size());
        const auto rows = parse_csv(read_file(out.file("csv")));
        expect_well_formed(out.file("junit"));
        const json read = junit_as_read(out.file("junit"));
        // The timed-out run also has the case that was running, as an error.
        EXPECT_EQ(read["errors"], static_cast<int>(expected.size()) + 1) << read.dump();
        for (const auto& [id, ends] : expected) {
            SCOPED_TRACE(id);
            const auto& [test, outcome] = ends;
            const bool hung = id == timeout_;
            int lines = 0;
            for (const auto& row : rows) {
                if (row[0] != id) continue;
                // The case that was running when the limit struck has a line of its own. It is
                // checked here and left out of the count, so that one line per run remains for
                // every kind of end.
                if (hung && row[10] == "One") {
                    EXPECT_EQ(row[12], "TIMEOUT");
                    continue;
                }
                ++lines;
                EXPECT_EQ(row[10], test);
                EXPECT_EQ(row[12], outcome);
                // A run without any failed check must still say in the last column why it ended.
                EXPECT_NE(row[14], "") << "no detail";
            }
            EXPECT_EQ(lines, 1);
            int suites = 0;
            for (const json& suite : read["suites"]) {
                if (suite["properties"]["run_id"] != id) continue;
                ++suites;
                // Two for the timed-out run: the interrupted case and the end of its program.
                EXPECT_EQ(suite["errors"], hung ? 2 : 1);
                ASSERT_EQ(suite["cases"].size(), hung ? 2U : 1U);
                for (const json& c : suite["cases"]) {
                    EXPECT_EQ(c["status"], "FAIL");  // the reader's word for an error
                    EXPECT_NE(c["failure"], "");
                }
                EXPECT_NE(suite["name"].get<std::string>().find(id), std::string::npos);
            }
            // Each run has one suite, even the killed one that has no program recorded.
            EXPECT_EQ(suites, 1);
        }
    }

    TempDir dir_;
    std::string config_, timeout_, unlisted_;
};

TEST_F(EveryRun, IsInEveryFormat) {
    ASSERT_NE(timeout_, "");
    ASSERT_NE(unlisted_, "");
    // The killed station could not report its run id, so the run is looked up by its serial, which
    // no other run uses.
    const json killed = json::parse(station({"--config", config_, "history", "SN-K", "--json"}).out);
    ASSERT_EQ(killed.size(), 1U);
    const std::string killed_id = killed[0]["id"];
    // A run without a recorded program is shown as (run), one whose program ended badly as
    // (program). Still RUNNING here: neither reading the history nor exporting closes the
    // abandoned run.
    expect_every_run({{timeout_, {"(program)", "TIMEOUT"}},
                      {unlisted_, {"(program)", "ERROR"}},
                      {killed_id, {"(run)", "RUNNING"}}});
    // The next start closes the killed run as ABORTED; still there.
    station({"--config", config_, "run", "--plan", "unlisted", "--serial", "SN-L"});
    const json after = json::parse(station({"--config", config_, "history", "SN-K", "--json"}).out);
    ASSERT_EQ(after[0]["outcome"], "ABORTED");
    std::map<std::string, std::pair<std::string, std::string>> expected = {
        {timeout_, {"(program)", "TIMEOUT"}}, {unlisted_, {"(program)", "ERROR"}}, {killed_id, {"(run)", "ABORTED"}}};
    const json second = json::parse(station({"--config", config_, "history", "SN-L", "--json"}).out);
    ASSERT_EQ(second.size(), 2U);
    // Newest first: the run just made.
    expected[second[0]["id"]] = {"(program)", "ERROR"};
    EXPECT_EQ(second[1]["id"], unlisted_);
    expect_every_run(expected);
}

// A run whose program failed a case and then did not finish as it should
// (it hung, was stopped, crashed; before or after writing its result)
// keeps what it showed: every case that ended, each failure with its file,
// line and text, the case it was in, and its result file; in the record,
// `show` and every export. The program is the real googletest fake.
enum class Ending { Itself, Timeout, Sigterm, Sigint };

struct UnfinishedCase {
    std::string name;
    std::string mode;  // $FAKE_GTEST
    Ending ending;
    std::string outcome;  // the run's and its program's
    std::string detail;   // the program's, after "station-gtest-fake: "
    std::map<std::string, std::string> cases;
    bool result_written;  // the program wrote its JSON result before its end
};

void PrintTo(const UnfinishedCase& row, std::ostream* out) { *out << row.name; }

class UnfinishedRun : public ::testing::TestWithParam<UnfinishedCase> {};

// As googletest gives them (EXPECT_EQ with a message).
const std::string kFailureOfA = "Expected equality of these values:\n  answer(7)\n    Which is: 7\n  3\nregister 4";
const std::string kFailureOfB = "Expected equality of these values:\n  answer(5)\n    Which is: 5\n  3\nregister 9";

TEST_P(UnfinishedRun, KeepsEveryEndedCaseAndFailureInTheRecordAndEveryExport) {
    const UnfinishedCase& row = GetParam();
    TempDir dir;
    const std::string config =
        write_config(dir, {{"plan", {STATION_GTEST_FAKE}, row.ending == Ending::Timeout ? 2 : 60, false}});
    Env env = {{"FAKE_GTEST", row.mode}, {"FAKE_HANGING_FILE", dir.file("hanging")}};
    let_crashes_be_signals(env);
    const std::vector<std::string> args = {"--config", config, "run", "--plan", "plan", "--serial", "UNIT-0001"};
    Result r;
    if (row.ending == Ending::Sigterm || row.ending == Ending::Sigint) {
        std::vector<std::string> argv = station_command();
        argv.insert(argv.end(), args.begin(), args.end());
        Started started(argv, env);
        for (int i = 0; i < 3000 && !std::filesystem::exists(dir.file("hanging")); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(std::filesystem::exists(dir.file("hanging"))) << "the fake never hung: " << started.out_so_far();
        ASSERT_EQ(kill(started.pid(), row.ending == Ending::Sigterm ? SIGTERM : SIGINT), 0);
        r = started.wait();
    } else {
        r = station(args, env);
    }
    SCOPED_TRACE("stdout:\n" + r.out + "stderr:\n" + r.err);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.verdict_outcome, row.outcome);
    ASSERT_FALSE(r.run_id.empty());

    // The record.
    const json run = show_json(config, r.run_id);
    ASSERT_EQ(run["programs"].size(), 1U);
    const json& p = run["programs"][0];
    EXPECT_EQ(p["outcome"], row.outcome);
    const std::string fake_name = std::filesystem::path(STATION_GTEST_FAKE).filename().string();
    EXPECT_EQ(p["detail"], fake_name + ": " + row.detail);
    EXPECT_EQ(run["detail"], p["detail"]);
    std::map<std::string, std::string> outcomes;
    std::map<std::string, json> failures;
    for (const auto& c : p["cases"]) {
        outcomes[c["name"].get<std::string>()] = c["outcome"];
        failures[c["name"].get<std::string>()] = c["failures"];
    }
    std::map<std::string, std::string> expected;
    for (const auto& [name, outcome] : row.cases) expected[name.substr(name.find('.') + 1)] = outcome;
    EXPECT_EQ(outcomes, expected);
    ASSERT_EQ(failures["A"].size(), 1U) << p["cases"];
    const json& a = failures["A"][0];
    EXPECT_EQ(std::filesystem::path(a["file"].get<std::string>()).filename(), "gtest_fake.cpp");
    EXPECT_GT(a["line"].get<int>(), 0);
    EXPECT_EQ(a["text"], kFailureOfA);
    const bool b_failed = row.mode == "fail_in_hang";
    ASSERT_EQ(failures["B"].size(), b_failed ? 1U : 0U) << p["cases"];
    if (b_failed) {
        EXPECT_EQ(failures["B"][0]["text"], kFailureOfB);
    }
    if (row.result_written) {
        EXPECT_EQ(json::parse(p["result_json"].get<std::string>())["failures"], 1);
    } else {
        EXPECT_EQ(p["result_json"], "");
    }
    const std::string where = a["file"].get<std::string>() + ":" + std::to_string(a["line"].get<int>());

    // show: the failed case where it failed and with its values, and the
    // case the program was in.
    const std::string shown = station({"--config", config, "show", r.run_id}).out;
    EXPECT_NE(shown.find("  FAILED Fake_Gtest.A\n    " + where + "\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Which is: 7"), std::string::npos) << shown;
    if (expected["B"] != "PASSED") {
        EXPECT_NE(shown.find("  " + expected["B"] + " Fake_Gtest.B\n"), std::string::npos) << shown;
    }

    TempDir out;
    for (const std::string format : {"junit", "csv"}) {
        const Result e = station({"--config", config, "export", "--format", format, "-o", out.file(format)});
        ASSERT_EQ(e.exit_status, 0) << format << ": " << e.err;
    }
    // CSV: the failure whole in its case's line.
    const std::string csv_failure = where + "\n" + kFailureOfA;
    int failed_lines = 0;
    for (const auto& line : parse_csv(read_file(out.file("csv")))) {
        if (line[10] != "A") continue;
        ++failed_lines;
        EXPECT_EQ(line[12], "FAILED");
        EXPECT_EQ(line[14], csv_failure);
    }
    EXPECT_EQ(failed_lines, 1);

    // JUnit: each count is what a reader finds, and the reader sees each
    // failure with its place and values.
    const std::string junit = out.file("junit");
    expect_well_formed(junit);
    for (const std::string kind : {"failure", "error", "skipped"}) {
        const std::string count = kind == "failure" ? "failures" : kind == "error" ? "errors" : "skipped";
        EXPECT_EQ(xpath(junit, "sum(//testsuite/@" + count + ")"), xpath(junit, "count(//testsuite/testcase/" + kind + ")"))
            << kind;
    }
    const json read = junit_as_read(junit);
    ASSERT_EQ(read["suites"].size(), 1U) << read.dump();
    std::map<std::string, json> read_cases;
    for (const auto& c : read["suites"][0]["cases"]) read_cases[c["name"].get<std::string>()] = c;
    EXPECT_EQ(read_cases["A"]["status"], "FAIL");
    EXPECT_EQ(read_cases["A"]["failure"], where + ": answer(7) == 3 (7 vs 3) register 4");
    if (b_failed) {
        EXPECT_NE(read_cases["B"]["failure"].get<std::string>().find(": answer(5) == 3 (5 vs 3) register 9"),
                  std::string::npos)
            << read_cases["B"];
    }
    EXPECT_EQ(read["failed"], 1);
}

std::map<std::string, std::string> failed_then_b(const std::string& b) {
    return {{"Fake_Gtest.A", "FAILED"}, {"Fake_Gtest.B", b}, {"Fake_Gtest.C", "NOT_RUN"}};
}
const std::map<std::string, std::string> kFailedThenPassed = {
    {"Fake_Gtest.A", "FAILED"}, {"Fake_Gtest.B", "PASSED"}, {"Fake_Gtest.C", "PASSED"}};

INSTANTIATE_TEST_SUITE_P(
    Table, UnfinishedRun,
    ::testing::Values(
        UnfinishedCase{"hung_after_a_failure", "fail_then_hang", Ending::Timeout, "TIMEOUT",
                       "no end within the timeout of 2 s; Fake_Gtest.B was running", failed_then_b("TIMEOUT"), false},
        UnfinishedCase{"hung_in_a_failed_case", "fail_in_hang", Ending::Timeout, "TIMEOUT",
                       "no end within the timeout of 2 s; Fake_Gtest.B was running", failed_then_b("TIMEOUT"), false},
        UnfinishedCase{"hung_after_its_result", "fail_then_linger", Ending::Timeout, "TIMEOUT",
                       "no end within the timeout of 2 s", kFailedThenPassed, true},
        UnfinishedCase{"stopped_by_sigterm", "fail_then_hang", Ending::Sigterm, "ABORTED",
                       "the station was stopped; Fake_Gtest.B was running", failed_then_b("ABORTED"), false},
        UnfinishedCase{"stopped_by_the_operator", "fail_then_hang", Ending::Sigint, "ABORTED",
                       "stopped by the operator; Fake_Gtest.B was running", failed_then_b("ABORTED"), false},
        UnfinishedCase{"stopped_after_its_result", "fail_then_linger", Ending::Sigterm, "ABORTED",
                       "the station was stopped", kFailedThenPassed, true},
        UnfinishedCase{"crashed_by_sigabrt", "fail_then_abort", Ending::Itself, "ERROR",
                       "ended by SIGABRT; Fake_Gtest.B was running", failed_then_b("ERROR"), false},
        UnfinishedCase{"crashed_by_sigsegv", "fail_then_segv", Ending::Itself, "ERROR",
                       "ended by SIGSEGV; Fake_Gtest.B was running", failed_then_b("ERROR"), false}),
    [](const ::testing::TestParamInfo<UnfinishedCase>& info) { return info.param.name; });

// export -o writes where it is asked and nowhere else: a link planted at the
// target or at a name beside it sends nothing elsewhere; only a regular
// file is replaced.
struct TargetRow {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything and get the
    // folder as their argument.
    std::string (*plant)(const TempDir& dir);  // returns the target
    int exit_status;
    bool target_is_export;
};

const TargetRow kTargets[] = {
    {"missing", [](const TempDir& d) { return d.file("out.csv"); }, 0, true},
    {"regular_file",
     [](const TempDir& d) {
         write_file(d.file("out.csv"), "old\n");
         return d.file("out.csv");
     },
     0, true},
    {"symlink_to_a_file",
     [](const TempDir& d) {
         // The test writes victim before it plants anything, so this link points to an existing
         // file.
         std::filesystem::create_symlink(d.file("victim"), d.file("out.csv"));
         return d.file("out.csv");
     },
     77, false},
    {"dangling_symlink",
     [](const TempDir& d) {
         // Following this link would create the file nowhere, which the comparison of the folder's
         // contents at the end would show.
         std::filesystem::create_symlink(d.file("nowhere"), d.file("out.csv"));
         return d.file("out.csv");
     },
     77, false},
    {"symlink_at_the_old_part_name",
     [](const TempDir& d) {
         // The target itself is free, so the export must succeed. The link beside it must stay in
         // place and the file it points to must keep its text.
         std::filesystem::create_symlink(d.file("victim"), d.file("out.csv.part"));
         return d.file("out.csv");
     },
     0, true},
    {"folder",
     [](const TempDir& d) {
         std::filesystem::create_directory(d.file("out.csv"));
         return d.file("out.csv");
     },
     77, false},
    {"fifo",
     [](const TempDir& d) {
         // Opening a fifo for writing normally blocks until someone reads, so the export has to
         // refuse it by its type to come to an end.
         mkfifo(d.file("out.csv").c_str(), 0600);
         return d.file("out.csv");
     },
     77, false},
};

class ExportTarget : public ::testing::TestWithParam<TargetRow> {};

TEST_P(ExportTarget, OnlyARegularFileIsReplacedNoLinkFollowed) {
    TempDir dir;
    const std::string config = write_config(dir, {{"p", {fake("passes.sh")}, 60, false}});
    ASSERT_EQ(station({"--config", config, "run", "--plan", "p", "--serial", "SN-1"}).exit_status, 0);
    TempDir out;
    // Written before planting, because two rows link to it, and before the listing, so that it
    // counts as already there.
    write_file(out.file("victim"), "victim\n");
    const std::string target = GetParam().plant(out);
    std::set<std::string> before;
    // Listed after planting, so whatever the row has put there is part of what must remain.
    for (const auto& e : std::filesystem::directory_iterator(out.path())) before.insert(e.path().filename().string());
    struct stat planted {};
    // lstat describes a link itself and not the file behind it. It fails only in the row where
    // nothing is planted at the target.
    const bool existed = lstat(target.c_str(), &planted) == 0;

    const Result r = station({"--config", config, "export", "--format", "csv", "-o", target});
    EXPECT_EQ(r.exit_status, GetParam().exit_status) << r.err;
    // Holds in every row, whether the export succeeds or refuses.
    EXPECT_EQ(read_file(out.file("victim")), "victim\n");
    if (GetParam().target_is_export) {
        EXPECT_EQ(r.err, "");
        struct stat written {};
        ASSERT_EQ(lstat(target.c_str(), &written), 0);
        // Checked with lstat again, so a link to a regular file would not pass.
        EXPECT_TRUE(S_ISREG(written.st_mode));
        // Without -o the export goes to standard output, and the file must hold the same bytes.
        EXPECT_EQ(read_file(target), station({"--config", config, "export", "--format", "csv"}).out);
    } else {
        // A refusal is told in exactly one line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
        struct stat after {};
        ASSERT_EQ(lstat(target.c_str(), &after), 0);
        EXPECT_TRUE(existed);
        // The same inode and mode show that the refused target was neither replaced nor made anew
        // under its name.
        EXPECT_EQ(after.st_ino, planted.st_ino);
        EXPECT_EQ(after.st_mode, planted.st_mode);
    }
    // Nothing left beside it: no temporary file stays.
    std::set<std::string> now;
    for (const auto& e : std::filesystem::directory_iterator(out.path())) now.insert(e.path().filename().string());
    // Only the row with a missing target gains a name. In the others out.csv is in the set
    // already, and inserting it again changes nothing.
    before.insert("out.csv");
    EXPECT_EQ(now, before);
}

// The row's name becomes the end of the test's name, as in fifo. googletest requires these names
// to be unique and made of letters, digits and underscores, which a new row must keep to.
INSTANTIATE_TEST_SUITE_P(Planted, ExportTarget, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<TargetRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace stationtest
