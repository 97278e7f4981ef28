// When a verification window begins (every_h, or the latest shift start on
// the local clock, over midnight and daylight saving time), and how a
// limit sample's finished run is judged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "station/verification.h"

namespace {

using station::LimitSample;
using station::Outcome;
using station::ProgramRecord;
using station::RunRecord;
using station::SampleVerdict;
using station::VerificationSettings;

std::chrono::system_clock::time_point utc(int year, int month, int day, int hour, int minute) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

class LocalClock {
public:
    explicit LocalClock(const char* tz) {
        if (const char* was = std::getenv("TZ")) was_ = was;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~LocalClock() {
        if (was_.empty()) unsetenv("TZ");
        else setenv("TZ", was_.c_str(), 1);
        tzset();
    }

private:
    std::string was_;
};

VerificationSettings shifts(std::vector<int> minutes) {
    VerificationSettings s;
    s.shift_minutes = std::move(minutes);
    return s;
}

TEST(VerificationWindow, EveryHoursBack) {
    VerificationSettings s;
    s.every_h = 8;
    EXPECT_EQ(station::verification_window_start(s, utc(2027, 1, 4, 3, 15)), "2027-01-03T19:15:00.000Z");
}

struct ShiftCase {
    const char* tz;
    int year, month, day, hour, minute;  // now, UTC
    const char* start;
};

TEST(VerificationWindow, LatestShiftStartOnTheLocalClock) {
    const ShiftCase rows[] = {
        {"UTC0", 2027, 1, 4, 10, 30, "2027-01-04T06:00:00.000Z"},
        {"UTC0", 2027, 1, 4, 14, 0, "2027-01-04T14:00:00.000Z"},    // at the start itself
        {"UTC0", 2027, 1, 4, 23, 59, "2027-01-04T22:00:00.000Z"},
        {"UTC0", 2027, 1, 4, 5, 59, "2027-01-03T22:00:00.000Z"},    // before the first: yesterday's last
        {"UTC0", 2027, 3, 1, 0, 10, "2027-02-28T22:00:00.000Z"},    // over the month's end
        // Central Europe: UTC+1 in winter, +2 from the last Sunday of March.
        {"CET-1CEST,M3.5.0,M10.5.0/3", 2027, 1, 4, 5, 30, "2027-01-04T05:00:00.000Z"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 2027, 1, 4, 4, 30, "2027-01-03T21:00:00.000Z"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 2027, 3, 28, 5, 0, "2027-03-28T04:00:00.000Z"},  // DST began at 01:00Z
        {"CET-1CEST,M3.5.0,M10.5.0/3", 2027, 3, 28, 3, 0, "2027-03-27T21:00:00.000Z"},  // yesterday, still CET
    };
    for (const auto& row : rows) {
        LocalClock clock(row.tz);
        EXPECT_EQ(station::verification_window_start(shifts({6 * 60, 14 * 60, 22 * 60}),
                                                     utc(row.year, row.month, row.day, row.hour, row.minute)),
                  row.start)
            << row.tz << " " << row.month << "-" << row.day << " " << row.hour << ":" << row.minute;
    }
}

// A program of the plan with its cases' outcomes in the order they ran.
ProgramRecord program(int index, const std::string& path, Outcome outcome,
                      const std::vector<std::pair<std::string, std::string>>& cases) {
    ProgramRecord p;
    p.index = index;
    p.path = path;
    p.outcome = outcome;
    int order = 0;
    for (const auto& [name, result] : cases) {
        station::CaseRecord c;
        const auto dot = name.find('.');
        c.suite = name.substr(0, dot);
        c.name = name.substr(dot + 1);
        c.outcome = result;
        c.order = order++;
        p.cases.push_back(c);
    }
    return p;
}

const std::string kAio = "/opt/acceptance/bin/aio_acceptance";
const std::string kRelay = "/opt/acceptance/bin/relay_acceptance";

struct JudgeCase {
    const char* name;
    Outcome expect;
    Outcome outcome;
    std::vector<ProgramRecord> programs;
    SampleVerdict verdict;
    std::string why;
};

TEST(JudgeSample, AsExpectedNotCaughtOrNotCounted) {
    const auto passed = [](int index, const std::string& path) {
        return program(index, path, Outcome::Pass, {{"S.A", "PASSED"}, {"V.W", "PASSED"}});
    };
    const JudgeCase rows[] = {
        {"good_passes", Outcome::Pass, Outcome::Pass, {passed(0, kAio)}, SampleVerdict::AsExpected, "passed as expected"},
        {"good_fails", Outcome::Pass, Outcome::Fail, {program(0, kAio, Outcome::Fail, {{"V.W", "FAILED"}})},
         SampleVerdict::NotCounted, "expected PASS, gave FAIL"},
        {"bad_fails_there", Outcome::Fail, Outcome::Fail,
         {passed(0, kRelay), program(1, kAio, Outcome::Fail, {{"S.A", "PASSED"}, {"V.W", "FAILED"}, {"S.B", "FAILED"}})},
         SampleVerdict::AsExpected, "failed at aio_acceptance V.W as expected"},
        {"bad_passes", Outcome::Fail, Outcome::Pass, {passed(0, kAio)}, SampleVerdict::NotCaught,
         "passed (expected FAIL at aio_acceptance V.W)"},
        {"bad_fails_first_at_another_case", Outcome::Fail, Outcome::Fail,
         {program(0, kAio, Outcome::Fail, {{"S.A", "FAILED"}, {"V.W", "FAILED"}})}, SampleVerdict::NotCaught,
         "failed first at aio_acceptance S.A (expected FAIL at aio_acceptance V.W)"},
        {"bad_fails_first_in_another_program", Outcome::Fail, Outcome::Fail,
         {program(0, kRelay, Outcome::Fail, {{"V.W", "FAILED"}}), program(1, kAio, Outcome::Fail, {{"V.W", "FAILED"}})},
         SampleVerdict::NotCaught, "failed first at relay_acceptance V.W"},
        {"bad_times_out", Outcome::Fail, Outcome::Timeout, {program(0, kAio, Outcome::Timeout, {{"V.W", "FAILED"}})},
         SampleVerdict::NotCounted, "gave TIMEOUT (expected FAIL at aio_acceptance V.W)"},
        {"bad_station_fault", Outcome::Fail, Outcome::Error, {}, SampleVerdict::NotCounted, "gave ERROR"},
    };
    for (const auto& row : rows) {
        LimitSample sample;
        sample.serial = "S-1";
        sample.expect = row.expect;
        if (row.expect == Outcome::Fail) {
            sample.program = kAio;
            sample.program_name = "aio_acceptance";
            sample.test_case = "V.W";
        }
        RunRecord run;
        run.outcome = row.outcome;
        run.programs = row.programs;
        std::string why;
        EXPECT_EQ(station::judge_sample(sample, run, why), row.verdict) << row.name << ": " << why;
        EXPECT_NE(why.find(row.why), std::string::npos) << row.name << ": " << why;
    }
}

}  // namespace
