// The dashboard's questions to the records, on a read-only connection of
// its own: runs found by serial, outcome, plan and period; yields per plan
// per day; the first failing test case of each program, counted.
#ifndef STATION_PANEL_RECORDS_QUERY_H
#define STATION_PANEL_RECORDS_QUERY_H

#include <memory>
#include <string>
#include <vector>

#include "station/record.h"

namespace SQLite {
class Database;
}

namespace station::panel {

struct Period {
    std::string since;  // YYYY-MM-DD, UTC, inclusive; empty: from the first run
    std::string until;  // YYYY-MM-DD, UTC, inclusive; empty: to the last run
};

struct RunSearch {
    std::string serial;   // a serial or the start of one; empty: any
    std::string outcome;  // PASS, FAIL, ...; empty: any
    std::string plan;     // empty: any
    Period period;
    int limit = 200;
};

// Units counted by the day (UTC) and plan of their first attempt.
struct DayYield {
    std::string plan;
    std::string day;
    int units = 0;        // first attempts finished that day
    int first_pass = 0;   // of which passed
    int final_pass = 0;   // units whose latest attempt passed
    int retests = 0;      // further attempts of those units
};

struct FirstFailure {
    std::string program;  // file name
    std::string test_case;  // Suite.Name
    int count = 0;
};

struct Stats {
    std::vector<DayYield> days;            // by plan, then day
    std::vector<FirstFailure> first_failures;  // by program, then count (highest first)
};

// "YYYY-MM-DD" of a real date.
bool is_date(const std::string& text);

class RecordsQuery {
public:
    explicit RecordsQuery(const std::string& database);  // throws DatabaseError
    ~RecordsQuery();
    RecordsQuery(const RecordsQuery&) = delete;
    RecordsQuery& operator=(const RecordsQuery&) = delete;

    // Newest first, without programs.
    std::vector<RunRecord> search(const RunSearch& search);
    Stats stats(const Period& period);

private:
    std::string path_;
    std::unique_ptr<SQLite::Database> db_;
};

}  // namespace station::panel

#endif
