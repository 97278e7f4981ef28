// The CFX messages as built from a run's record: the envelope, each body's
// fields, the results of each outcome and case, the state codes.
#include <gtest/gtest.h>

#include "cfx/messages.h"

namespace {

using nlohmann::json;
using station::CfxQueued;
using station::CfxSettings;
using station::Outcome;
using station::RunRecord;

CfxSettings settings() {
    CfxSettings s;
    s.broker = "amqp://127.0.0.1:5672";
    s.address = "/exchange/cfx";
    s.handle = "plant1.line1.station3";
    s.heartbeat_s = 90;
    return s;
}

RunRecord run(Outcome outcome) {
    RunRecord r;
    r.id = "0b7e1f6c-4c1d-4a8e-9f3e-2d1c0b9a8f7e";
    r.station = "station-3";
    r.serial = "SN-1234";
    r.operator_id = "op17";
    r.plan = "modules";
    r.started_at = "2027-01-04T10:00:00.000Z";
    r.finished_at = "2027-01-04T10:00:09.500Z";
    r.outcome = outcome;
    r.software_version = "1.2.3";
    station::ProgramRecord pwm;
    pwm.path = "/opt/tests/pwm_acceptance";
    pwm.duration_ms = 4000;
    pwm.cases = {{"Pwm", "Duty", 0, "PASSED", 1200, {}, "", "", "", ""},
                 {"Pwm", "Frequency", 1, "FAILED", 800,
                  {{"/src/pwm_test.cpp", 42, "Expected equality of these values:\n  freq\n    Which is: 999"},
                   {"/src/pwm_test.cpp", 50, "second"}},
                  "", "", "", ""},
                 {"Pwm", "Never", 2, "NOT_RUN", 0, {}, "", "", "", ""},
                 {"Pwm", "Skipped", 3, "SKIPPED", 0, {}, "", "", "", ""}};
    station::ProgramRecord temp;
    temp.path = "/opt/tests/temp_acceptance";
    temp.duration_ms = 5000;
    temp.detail = "timed out after 5 s";
    temp.cases = {{"Temp", "Hangs", 0, "TIMEOUT", 5000, {}, "", "", "", ""}};
    r.programs = {pwm, temp};
    return r;
}

CfxQueued queued(const std::string& message, const std::string& body = "{}") {
    return {7, "5d0c3b8e-1111-4222-8333-944455556666", message, "0b7e1f6c-4c1d-4a8e-9f3e-2d1c0b9a8f7e",
            "2027-01-04T10:00:09.500Z", body};
}

TEST(CfxMessages, EnvelopeCarriesTheQueuedIdentityAndTheHandle) {
    const RunRecord r = run(Outcome::Pass);
    const json m = station::cfx::build(queued("CFX.Production.WorkStarted"), &r, settings());
    EXPECT_EQ(m["MessageName"], "CFX.Production.WorkStarted");
    EXPECT_EQ(m["Version"], station::cfx::kVersion);
    EXPECT_EQ(m["TimeStamp"], "2027-01-04T10:00:09.500Z");
    EXPECT_EQ(m["UniqueID"], "5d0c3b8e-1111-4222-8333-944455556666");
    EXPECT_EQ(m["Source"], "plant1.line1.station3");
    EXPECT_TRUE(m["Target"].is_null());
    EXPECT_TRUE(m["RequestID"].is_null());
    EXPECT_EQ(m.size(), 8u);
    const json& body = m["MessageBody"];
    EXPECT_EQ(body["TransactionID"], r.id);
    EXPECT_EQ(body["PrimaryIdentifier"], "SN-1234");
    EXPECT_EQ(body["Units"][0]["UnitIdentifier"], "SN-1234");
}

// Each outcome: the unit's result and the work's; a station fault or a stop
// is never a unit failure.
TEST(CfxMessages, OutcomesGiveTheStandardsResults) {
    struct Row {
        Outcome outcome;
        const char* tested;
        const char* work;
    };
    const Row rows[] = {{Outcome::Pass, "Passed", "Completed"},
                        {Outcome::Fail, "Failed", "Completed"},
                        {Outcome::Timeout, "Failed", "Completed"},
                        {Outcome::Error, "Error", "Aborted"},
                        {Outcome::Aborted, "Aborted", "Aborted"}};
    for (const auto& row : rows) {
        const RunRecord r = run(row.outcome);
        const json tested = station::cfx::build(queued("CFX.Production.TestAndInspection.UnitsTested"), &r, settings());
        const json done = station::cfx::build(queued("CFX.Production.WorkCompleted"), &r, settings());
        EXPECT_EQ(tested["MessageBody"]["TestedUnits"][0]["OverallResult"], row.tested) << to_string(row.outcome);
        EXPECT_EQ(done["MessageBody"]["Result"], row.work) << to_string(row.outcome);
        EXPECT_EQ(done["MessageBody"]["TransactionID"], r.id);
        EXPECT_EQ(tested["MessageBody"]["TransactionId"], r.id);
    }
}

TEST(CfxMessages, UnitsTestedHasOneTestPerCaseThatRan) {
    const RunRecord r = run(Outcome::Fail);
    const json body =
        station::cfx::build(queued("CFX.Production.TestAndInspection.UnitsTested"), &r, settings())["MessageBody"];
    EXPECT_EQ(body["TestMethod"], "Automated");
    EXPECT_EQ(body["Tester"]["OperatorIdentifier"], "op17");
    ASSERT_EQ(body["TestedUnits"].size(), 1u);
    const json& unit = body["TestedUnits"][0];
    EXPECT_EQ(unit["UnitIdentifier"], "SN-1234");
    const json& tests = unit["Tests"];
    ASSERT_EQ(tests.size(), 4u) << tests.dump(2);  // the case never started is left out
    const char* names[] = {"pwm_acceptance/Pwm.Duty", "pwm_acceptance/Pwm.Frequency", "pwm_acceptance/Pwm.Skipped",
                           "temp_acceptance/Temp.Hangs"};
    const char* results[] = {"Passed", "Failed", "Skipped", "Failed"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(tests[i]["TestName"], names[i]);
        EXPECT_EQ(tests[i]["Result"], results[i]) << names[i];
        EXPECT_LE(tests[i]["TestStartTime"].get<std::string>(), tests[i]["TestEndTime"].get<std::string>());
        if (i > 0) {
            EXPECT_LE(tests[i - 1]["TestEndTime"].get<std::string>(), tests[i]["TestStartTime"].get<std::string>());
        }
    }
    EXPECT_EQ(tests[0]["TestStartTime"], "2027-01-04T10:00:00.000Z");
    EXPECT_EQ(tests[0]["TestEndTime"], "2027-01-04T10:00:01.200Z");
    // The second program starts when the first one ended.
    EXPECT_EQ(tests[3]["TestStartTime"], "2027-01-04T10:00:04.000Z");
    EXPECT_TRUE(tests[0]["Symptoms"].empty());
    ASSERT_EQ(tests[1]["Symptoms"].size(), 1u);
    EXPECT_EQ(tests[1]["Symptoms"][0]["SymptomCode"], "pwm_test.cpp:42");
    const std::string description = tests[1]["Symptoms"][0]["Description"];
    EXPECT_EQ(description.find('\n'), std::string::npos) << description;
    EXPECT_EQ(description.rfind("Expected equality of these values:", 0), 0u) << description;
    ASSERT_EQ(tests[3]["Symptoms"].size(), 1u);
    EXPECT_EQ(tests[3]["Symptoms"][0]["SymptomCode"], "TIMEOUT");
    EXPECT_EQ(tests[3]["Symptoms"][0]["Description"], "timed out after 5 s");
}

TEST(CfxMessages, AFailureInTheCataloguesWordsIsTheSymptom) {
    RunRecord r = run(Outcome::Fail);
    auto& failed = r.programs[0].cases[1];
    failed.symptom_code = "PWM-F1";
    failed.symptom_text = "the PWM output frequency is off";
    failed.symptom_next = "reseat the PWM module and test once more";
    const json body =
        station::cfx::build(queued("CFX.Production.TestAndInspection.UnitsTested"), &r, settings())["MessageBody"];
    const json& symptoms = body["TestedUnits"][0]["Tests"][1]["Symptoms"];
    ASSERT_EQ(symptoms.size(), 1u) << symptoms.dump(2);
    EXPECT_EQ(symptoms[0]["SymptomCode"], "PWM-F1");
    EXPECT_EQ(symptoms[0]["Description"], "the PWM output frequency is off");
}

TEST(CfxMessages, StateChangesCarryCodesDurationAndTheirFault) {
    const json idle = station::cfx::build(
        queued("CFX.ResourcePerformance.StationStateChanged",
               R"({"OldState": "testing", "OldSince": "2027-01-04T09:58:00.000Z", "NewState": "idle"})"),
        nullptr, settings())["MessageBody"];
    EXPECT_EQ(idle["OldState"], 1100);
    EXPECT_EQ(idle["NewState"], 2200);
    EXPECT_EQ(idle["OldStateDuration"], "00:02:09");
    EXPECT_TRUE(idle["RelatedFault"].is_null());
    const json down = station::cfx::build(
        queued("CFX.ResourcePerformance.StationStateChanged",
               R"({"OldState": "testing", "OldSince": "", "NewState": "down", "FaultOccurrenceId": "f-1",
                   "Description": "the program could not be started"})"),
        nullptr, settings())["MessageBody"];
    EXPECT_EQ(down["NewState"], 5500);
    EXPECT_TRUE(down["OldStateDuration"].is_null());
    EXPECT_EQ(down["RelatedFault"]["FaultOccurrenceId"], "f-1");
    const json occurred = station::cfx::build(
        queued("CFX.ResourcePerformance.FaultOccurred",
               R"({"FaultOccurrenceId": "f-2", "Fault": "fixture", "Description": "3 units in a row\nfailed"})"),
        nullptr, settings())["MessageBody"];
    EXPECT_EQ(occurred["Fault"]["FaultOccurrenceId"], "f-2");
    EXPECT_EQ(occurred["Fault"]["FaultCode"], "FIXTURE_ALARM");
    EXPECT_EQ(occurred["Fault"]["Description"], "3 units in a row failed");
    const json cleared = station::cfx::build(queued("CFX.ResourcePerformance.FaultCleared", R"({"FaultOccurrenceId": "f-2"})"),
                                             nullptr, settings())["MessageBody"];
    EXPECT_EQ(cleared["FaultOccurrenceId"], "f-2");
    EXPECT_TRUE(cleared["Operator"].is_null());
}

// Each kind of fault the station queues as the standard's Fault, and who
// cleared it where the station knows (an unblock's line engineer).
TEST(CfxMessages, FaultsByKindAndWhoClearedThem) {
    const struct {
        const char* kind;
        const char* code;
        const char* cause;
    } kinds[] = {{"station", "STATION_FAULT", "SoftwareFailure"},
                 {"fixture", "FIXTURE_ALARM", "MechanicalFailure"},
                 {"verification", "VERIFICATION_BLOCKED", "MechanicalFailure"}};
    for (const auto& k : kinds) {
        const json fault = station::cfx::build(
            queued("CFX.ResourcePerformance.FaultOccurred",
                   json{{"FaultOccurrenceId", "f-3"}, {"Fault", k.kind}, {"Description", "plan aio blocked"}}.dump()),
            nullptr, settings())["MessageBody"]["Fault"];
        EXPECT_EQ(fault["FaultCode"], k.code) << k.kind;
        EXPECT_EQ(fault["Cause"], k.cause) << k.kind;
        EXPECT_EQ(fault["Description"], "plan aio blocked") << k.kind;
    }
    const json cleared =
        station::cfx::build(queued("CFX.ResourcePerformance.FaultCleared",
                                   R"({"FaultOccurrenceId": "f-3", "Fault": "verification", "Operator": "eng-7"})"),
                            nullptr, settings())["MessageBody"];
    EXPECT_EQ(cleared,
              (json{{"Operator", {{"OperatorIdentifier", "eng-7"}, {"ActorType", "Human"}, {"LoginName", "eng-7"}}},
                    {"FaultOccurrenceId", "f-3"}}));
}

TEST(CfxMessages, EndpointMessagesAndTimeSpans) {
    const json hb = station::cfx::build(queued("CFX.Heartbeat"), nullptr, settings())["MessageBody"];
    EXPECT_EQ(hb["CFXHandle"], "plant1.line1.station3");
    EXPECT_EQ(hb["HeartbeatFrequency"], "00:01:30");
    EXPECT_EQ(station::cfx::build(queued("CFX.EndpointConnected"), nullptr, settings())["MessageBody"]["CFXHandle"],
              "plant1.line1.station3");
    EXPECT_EQ(station::cfx::time_span(0), "00:00:00");
    EXPECT_EQ(station::cfx::time_span(90061), "25:01:01");
    EXPECT_EQ(station::cfx::time_span(-5), "00:00:00");
}

}  // namespace
