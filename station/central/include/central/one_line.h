// libpq's messages span lines (with tabs): said in one, as every problem
// of the sync is.
#ifndef STATION_CENTRAL_ONE_LINE_H
#define STATION_CENTRAL_ONE_LINE_H

#include <string>

namespace station::central {

inline std::string one_line(const std::string& text) {
    std::string out;
    bool space = false;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

}  // namespace station::central

#endif
