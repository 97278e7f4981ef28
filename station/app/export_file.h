// An export written to a file: whole or not at all, and only to a regular
// file.
#ifndef STATION_APP_EXPORT_FILE_H
#define STATION_APP_EXPORT_FILE_H

#include <functional>
#include <string>

namespace station {

// Takes the export's text piece by piece; false when it could not be written.
using ExportSink = std::function<bool(const std::string&)>;

// Writes what produce hands its sink to target; the exit status of the
// export, having said on standard error what went wrong.
int write_export(const std::string& target, const std::function<bool(const ExportSink&)>& produce);

}  // namespace station

#endif
