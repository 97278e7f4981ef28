// A run that sets every field, through the station's own code:
//   central-fields-probe record RECORDS STATION [KEY=VALUE...]
//     records in the station's records RECORDS (SQLite) a finished run of
//     STATION whose every field (of the run, its programs, cases and
//     failures) is set, by the tables of fields, to a value other than its
//     default; KEY=VALUE sets a run field by its JSON key (id, serial,
//     plan, started_at, finished_at, outcome, ...). Prints one JSON line:
//     {"recorded": the run as recorded, "read": as the records read it
//     back, "default": a run of default fields (one of each record)}.
// Exit status 0, or 1 with one line on standard error.
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <variant>

#include "station/export.h"
#include "station/record_fields.h"
#include "station/store.h"
#include "station/util.h"

namespace {

using nlohmann::json;
using station::Field;
using station::Outcome;
using station::TextKind;

// Every field of the record to a value of its own (its column and `tag`
// in texts; bytes that text could not hold in byte fields).
template <typename R, std::size_t N>
void fill(R& record, const std::array<Field<R>, N>& fields, int tag) {
    int n = 0;
    for (const auto& field : fields) {
        ++n;
        std::visit(
            [&](auto member) {
                auto& value = record.*member;
                using T = std::decay_t<decltype(value)>;
                const std::string text = std::string(field.column) + " " + std::to_string(tag) + " \xC3\xBC\t\"q\"";
                if constexpr (std::is_same_v<T, std::string>) {
                    if (field.text == TextKind::Bytes) {
                        value = text;
                        value.append("\0\x01\x7F\n", 4).append("\xE2\x9C\x93");
                    } else if (field.text == TextKind::Lines) {
                        value = text;
                        value.append(" first\n").append(text).append(" second\n");
                    } else {
                        value = text;
                    }
                } else if constexpr (std::is_same_v<T, int> || std::is_same_v<T, long long>) {
                    value = static_cast<T>(100) * tag + n;
                } else if constexpr (std::is_same_v<T, std::optional<int>>) {
                    value = 10 * tag + n;
                } else if constexpr (std::is_same_v<T, bool>) {
                    value = true;  // a limit sample's run: marked by the station's own write
                } else {
                    value = Outcome::Fail;  // not the default (ERROR, or none)
                }
            },
            field.member);
    }
}

station::RunRecord full_run(const std::string& station_name) {
    station::RunRecord run;
    fill(run, station::kRunFields, 1);
    run.id = station::new_uuid();
    run.station = station_name;
    run.serial = "SN-FIELDS-1";
    run.plan = "fields";
    run.started_at = station::utc_now();
    run.finished_at = station::utc_now();
    for (int p = 0; p < 2; ++p) {
        station::ProgramRecord program;
        fill(program, station::kProgramFields, 10 + p);
        program.index = p + 1;  // 0 is the default
        for (int c = 0; c < 2; ++c) {
            station::CaseRecord test_case;
            fill(test_case, station::kCaseFields, 20 + 2 * p + c);
            test_case.order = c + 1;
            test_case.outcome = c == 0 ? "FAILED" : "PASSED";
            for (int f = 0; f < 2; ++f) {
                station::FailureRecord failure;
                fill(failure, station::kFailureFields, 30 + f);
                test_case.failures.push_back(failure);
            }
            program.cases.push_back(test_case);
        }
        run.programs.push_back(program);
    }
    return run;
}

// A run of default fields, with one program, case and failure of defaults.
station::RunRecord default_run() {
    station::RunRecord run;
    run.programs.emplace_back();
    run.programs[0].cases.emplace_back();
    run.programs[0].cases[0].failures.emplace_back();
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || std::strcmp(argv[1], "record") != 0) {
        std::fprintf(stderr, "usage: central-fields-probe record RECORDS STATION [KEY=VALUE...]\n");
        return 1;
    }
    try {
        station::RunRecord run = full_run(argv[3]);
        // A run field set by its key, through the JSON the fields make.
        json j = station::run_to_json(run);
        for (int i = 4; i < argc; ++i) {
            const std::string setting = argv[i];
            const auto equals = setting.find('=');
            if (equals == std::string::npos) throw std::runtime_error("not KEY=VALUE: " + setting);
            const std::string key = setting.substr(0, equals), value = setting.substr(equals + 1);
            if (!j.contains(key) || key == "programs") throw std::runtime_error("no run field " + key);
            j[key] = j[key].is_boolean()  ? json(value == "true")
                     : j[key].is_number() ? json(std::stoll(value))
                                          : json(value);
        }
        run = station::run_from_json(j);
        station::Store store(argv[2]);
        store.start_run(run);  // sets the attempt: the station's count
        store.finish_run(run);
        const auto read = store.load_run(run.id);
        if (!read) throw std::runtime_error("run " + run.id + " not read back");
        const json out = {{"recorded", station::run_to_json(run)},
                          {"read", station::run_to_json(*read)},
                          {"default", station::run_to_json(default_run())}};
        std::printf("%s\n", out.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "central-fields-probe: %s\n", e.what());
        return 1;
    }
}
