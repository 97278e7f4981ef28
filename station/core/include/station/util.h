// Small services: run ids, file digests, times.
#ifndef STATION_UTIL_H
#define STATION_UTIL_H

#include <chrono>
#include <string>
#include <vector>

namespace station {

// A random (version 4) UUID from the kernel's random source.
std::string new_uuid();

// Lower-case hex SHA-256 of a file's bytes; throws std::runtime_error.
std::string sha256_of_file(const std::string& path);
// The same of a text.
std::string sha256_of_text(const std::string& text);

// Now, UTC, "2026-12-14T09:30:00.123Z".
std::string utc_now();
// The same for any time.
std::string utc_time(std::chrono::system_clock::time_point time);

// The lines of a text without their ends, blank ones left out.
std::vector<std::string> lines_of(const std::string& text);
// This boot of the machine (the kernel's boot id); empty when unknown.
std::string boot_id();
// Whether a process with this id exists (possibly another user's).
bool process_alive(long long pid);

// This program started again with these arguments, detached: in a session
// of its own (the operator's terminal and its signals, Ctrl-C or a hang-up,
// are not its business), its standard streams on /dev/null, not waited
// for. Whether it started.
bool start_detached_self(const std::vector<std::string>& args);

// The station's software version.
const char* software_version();

}  // namespace station

#endif
