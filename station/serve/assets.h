// The panel's static files (assets/), compiled into the binary.
#ifndef STATION_SERVE_ASSETS_H
#define STATION_SERVE_ASSETS_H

#include <string_view>

namespace station::serve {

struct Asset {
    std::string_view name;  // file name, e.g. "panel.css"
    std::string_view content;
};

// The asset of that file name; none for any other name.
const Asset* panel_asset(std::string_view name);

}  // namespace station::serve

#endif
