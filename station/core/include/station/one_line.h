// Texts of other programs and libraries (a failure message, libpq's
// errors) span lines; a record's detail, the log and the terminal say them
// on one.
#ifndef STATION_ONE_LINE_H
#define STATION_ONE_LINE_H

#include <cstddef>
#include <string>
#include <string_view>

namespace station {

// The text with each run of the characters in `blanks` made one space, and
// none at either end.
std::string fold_blanks(const std::string& text, std::string_view blanks);

// The text on one line: spaces, tabs, line feeds and carriage returns
// folded.
std::string one_line(const std::string& text);

// The same, cut after `limit` bytes or a little before (no UTF-8 character
// is cut in two) with "..." added when anything was cut.
std::string one_line(const std::string& text, std::size_t limit);

}  // namespace station

#endif
