#include "export_command.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "station/complain.h"
#include "export_file.h"
#include "open_records.h"
#include "station/export.h"
#include "station/input_check.h"
#include "station/outcome.h"

namespace station {
namespace {

struct ExportOptions {
    std::string format, serial, since, run_id, output;
};

int command_export(const std::string& config_file, const ExportOptions& o) {
    if (!o.since.empty() && !is_date_or_utc_time(o.since)) {
        return complain(kExitUsage, "--since: \"" + o.since + "\" is not a date (YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ)");
    }
    auto store = open_records(config_file, true);
    RunFilter filter;
    filter.serial = o.serial;
    filter.since = o.since;
    // Stored times end in ".mmmZ": compared without the Z, 09:00:00Z takes
    // 09:00:00.123Z in.
    if (!filter.since.empty() && filter.since.back() == 'Z') filter.since.pop_back();
    filter.run_id = o.run_id;
    // Run by run: an export of a year's records takes no more memory than
    // one run.
    const auto produce = [&](const ExportSink& sink) {
        ExportStream stream(*export_format(o.format));
        bool written = sink(stream.begin());
        store->each_run(filter, [&](RunRecord&& run) { return written = sink(stream.run(run)); });
        return written && sink(stream.end());
    };
    if (o.output.empty() || o.output == "-") {
        const bool written = produce([](const std::string& text) {
            return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
        });
        return written && std::fflush(stdout) == 0 ? 0 : complain(kExitCantCreate, "cannot write the export");
    }
    return write_export(o.output, produce);
}

}  // namespace

void add_export_command(CLI::App& app, const std::string& config_file, int& status) {
    auto o = std::make_shared<ExportOptions>();
    auto* exporter = app.add_subcommand("export", "the records as JUnit XML, JSON or CSV");
    exporter->add_option("--format", o->format, "junit, json or csv")->required()->check(CLI::IsMember(export_format_names()));
    exporter->add_option("--serial", o->serial, "only this unit");
    exporter->add_option("--since", o->since, "only runs started at or after (UTC, YYYY-MM-DD[THH:MM:SSZ])");
    exporter->add_option("--run", o->run_id, "only this run");
    exporter->add_option("-o,--output", o->output, "file to write (default: standard output)");
    exporter->callback([o, &config_file, &status] { status = command_export(config_file, *o); });
}

}  // namespace station
