// The central figures as the tests see them, through the station's own code:
//   central-figures-probe push DATABASE PASSWORD_FILE
//     sends each run of standard input (one JSON run a line, as exported)
//     with push_run, one transaction each; prints "stored", "already" or
//     "refused" (the server refused the run itself).
//   central-figures-probe stats DATABASE PASSWORD_FILE
//     for each filter of standard input ({"since","until","station","plan"}
//     a line) prints {"figures": ..., "recomputed": ...}: the dashboard's
//     figures and the same from the runs themselves.
// Exit status 0, or 1 with one line on standard error.
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "central/central_error.h"
#include "central/central_records.h"
#include "central/connection.h"
#include "central/push.h"
#include "station/export.h"

namespace {

using nlohmann::json;

json to_json(const station::Stats& stats) {
    json days = json::array();
    for (const auto& d : stats.days) {
        days.push_back({d.plan, d.day, d.units, d.first_pass, d.final_pass, d.retests});
    }
    json failures = json::array();
    for (const auto& f : stats.first_failures) failures.push_back({f.program, f.test_case, f.count});
    return {{"days", days}, {"first_failures", failures}, {"station_faults", stats.station_faults},
            {"stops", stats.stops}};
}

int push(const station::CentralSettings& settings) {
    auto connection = station::central::connect(settings, "central-figures-probe");
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto run = station::run_from_json(json::parse(line));
        const char* answer = "refused";
        try {
            answer = station::central::push_run(*connection, run) == station::central::Pushed::Stored ? "stored"
                                                                                                       : "already";
        } catch (const station::central::CentralUnreachable&) {
            throw;
        } catch (const station::central::CentralError&) {
        }
        std::printf("%s\n", answer);
        std::fflush(stdout);
    }
    return 0;
}

int stats(const station::CentralSettings& settings) {
    station::central::CentralRecords records(settings);
    std::string line;
    while (std::getline(std::cin, line)) {
        const json filter = json::parse(line);
        station::StatsQuery query;
        query.period.since = filter.value("since", "");
        query.period.until = filter.value("until", "");
        query.station = filter.value("station", "");
        query.plan = filter.value("plan", "");
        const json answer = {{"figures", to_json(records.stats(query))},
                             {"recomputed", to_json(records.recomputed_stats(query))}};
        std::printf("%s\n", answer.dump().c_str());
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: central-figures-probe push|stats DATABASE PASSWORD_FILE\n");
        return 1;
    }
    station::CentralSettings settings;
    settings.connection = argv[2];
    settings.password_file = argv[3];
    const std::string command = argv[1];
    try {
        if (command == "push") return push(settings);
        if (command == "stats") return stats(settings);
        std::fprintf(stderr, "central-figures-probe: no command %s\n", command.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "central-figures-probe: %s\n", e.what());
    }
    return 1;
}
