// Writes runs into a station's records through the station's own Store, for
// the dashboard's tests (runs described in a JSON file) and its benchmark
// (many generated runs):
//   panel-records-generator DATABASE --from RUNS.json
//   panel-records-generator DATABASE --random COUNT [--seed N] [--days N] [--until YYYY-MM-DD]
// RUNS.json: [{"serial", "plan", "started_at", "outcome", "operator"?, "station"?,
//   "programs": [{"path", "outcome"?, "cases": [["Suite.Name", "PASSED"|"FAILED"|...], ...]}]}, ...]
// in the order they ran (attempt numbers follow it).
#include <cstdio>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "station/store.h"
#include "station/util.h"

namespace {

using nlohmann::json;
using namespace station;

ProgramRecord program(int index, const std::string& path, Outcome outcome,
                      const std::vector<std::pair<std::string, std::string>>& cases) {
    ProgramRecord p;
    p.index = index;
    p.path = path;
    p.sha256 = std::string(64, '0');
    p.exit_status = outcome == Outcome::Pass ? 0 : 1;
    p.outcome = outcome;
    p.duration_ms = 12;
    p.listed_cases = static_cast<int>(cases.size());
    p.console = "[==========] generated\n";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        CaseRecord c;
        const auto dot = cases[i].first.find('.');
        c.suite = cases[i].first.substr(0, dot);
        c.name = dot == std::string::npos ? "" : cases[i].first.substr(dot + 1);
        c.order = static_cast<int>(i);
        c.outcome = cases[i].second;
        c.duration_ms = 1;
        if (c.outcome == "FAILED") {
            c.failures.push_back(FailureRecord{"generated.cpp", 10, "Expected equality of these values:\n  1\n  0"});
            if (p.detail.empty()) p.detail = path + ": " + cases[i].first + " failed";
        }
        p.cases.push_back(std::move(c));
    }
    return p;
}

void write(Store& store, RunRecord run) {
    const std::string finished = run.finished_at;
    const auto outcome = run.outcome;
    run.outcome.reset();
    run.finished_at.clear();
    store.start_run(run);
    run.outcome = outcome;
    run.finished_at = finished;
    for (const auto& p : run.programs) {
        if (run.detail.empty() && !p.detail.empty()) run.detail = p.detail;
    }
    store.finish_run(run);
}

RunRecord base_run(const std::string& serial, const std::string& plan, const std::string& started_at,
                   const std::string& operator_id) {
    RunRecord run;
    run.id = new_uuid();
    run.station = "generated-station";
    run.serial = serial;
    run.operator_id = operator_id;
    run.plan = plan;
    run.started_at = started_at;
    run.finished_at = started_at;  // close enough for the figures
    run.software_version = software_version();
    return run;
}

int from_file(Store& store, const std::string& file) {
    std::ifstream in(file);
    const json runs = json::parse(in);
    for (const auto& r : runs) {
        RunRecord run = base_run(r.at("serial"), r.at("plan"), r.at("started_at"), r.value("operator", "generator"));
        run.station = r.value("station", run.station);
        run.outcome = outcome_from_string(r.at("outcome").get<std::string>());
        if (!run.outcome) throw std::runtime_error("unknown outcome in " + r.dump());
        int index = 0;
        for (const auto& p : r.value("programs", json::array())) {
            std::vector<std::pair<std::string, std::string>> cases;
            for (const auto& c : p.at("cases")) cases.emplace_back(c.at(0), c.at(1));
            const auto outcome = outcome_from_string(p.value("outcome", r.at("outcome").get<std::string>()));
            run.programs.push_back(program(index++, p.at("path"), outcome.value_or(Outcome::Error), cases));
        }
        write(store, std::move(run));
    }
    return static_cast<int>(runs.size());
}

std::string time_text(std::time_t t, int millis) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return text;
}

// Units of two plans over `days` days ending at `until`: a first attempt
// fails one time in ten, a retest mostly passes.
int random_runs(Store& store, int count, unsigned seed, int days, const std::string& until) {
    std::mt19937 random(seed);
    std::tm end{};
    strptime((until + " 23:59:59").c_str(), "%Y-%m-%d %H:%M:%S", &end);
    const std::time_t last = timegm(&end);
    const std::time_t first = last - static_cast<std::time_t>(days) * 86400;
    struct PlanShape {
        const char* name;
        const char* path;
        int cases;
    };
    const PlanShape plans[] = {{"aio", "/usr/bin/aio_acceptance", 20}, {"relay", "/usr/bin/relay_acceptance", 12}};
    // Runs spread evenly over the period; a retest follows its unit's failure.
    const double step = static_cast<double>(last - first) / count;
    int written = 0;
    int unit = 0;
    while (written < count) {
        const PlanShape& plan = plans[random() % 2];
        const std::string serial = "GEN-" + std::to_string(100000 + unit++);
        bool passed = false;
        for (int attempt = 1; attempt <= 3 && !passed && written < count; ++attempt) {
            const std::time_t at = first + static_cast<std::time_t>(step * written);
            RunRecord run = base_run(serial, plan.name, time_text(at, static_cast<int>(random() % 1000)), "op" + std::to_string(random() % 8));
            const bool fails = random() % 100 < (attempt == 1 ? 10u : 30u);
            std::vector<std::pair<std::string, std::string>> cases;
            cases.reserve(static_cast<std::size_t>(plan.cases));
            const int failing = fails ? static_cast<int>(1 + std::min(random() % 10, random() % 10)) : -1;
            for (int i = 0; i < plan.cases; ++i) {
                cases.emplace_back("Suite" + std::to_string(i / 4) + ".Case" + std::to_string(i),
                                   i == failing ? "FAILED" : "PASSED");
            }
            run.outcome = fails ? Outcome::Fail : Outcome::Pass;
            run.programs.push_back(program(0, plan.path, *run.outcome, cases));
            write(store, std::move(run));
            ++written;
            passed = !fails;
        }
    }
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc < 4) {
            std::fprintf(stderr, "usage: %s DATABASE --from RUNS.json | --random COUNT [--seed N] [--days N] [--until DAY]\n", argv[0]);
            return 64;
        }
        Store store(argv[1]);
        const std::string mode = argv[2];
        int written = 0;
        if (mode == "--from") {
            written = from_file(store, argv[3]);
        } else if (mode == "--random") {
            unsigned seed = 1;
            int days = 90;
            std::string until = "2026-06-30";
            for (int i = 4; i + 1 < argc; i += 2) {
                const std::string key = argv[i];
                if (key == "--seed") seed = static_cast<unsigned>(std::stoul(argv[i + 1]));
                else if (key == "--days") days = std::stoi(argv[i + 1]);
                else if (key == "--until") until = argv[i + 1];
                else throw std::runtime_error("unknown option " + key);
            }
            written = random_runs(store, std::stoi(argv[3]), seed, days, until);
        } else {
            throw std::runtime_error("unknown mode " + mode);
        }
        std::printf("%d runs written to %s\n", written, argv[1]);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "panel-records-generator: %s\n", e.what());
        return 1;
    }
}
