// HTML of the panel's pages: every value goes through escape(); the page
// frame is written once here.
#ifndef STATION_SERVE_HTML_H
#define STATION_SERVE_HTML_H

#include <string>

namespace station::serve {

// Text for HTML content and quoted attribute values: & < > " ' escaped,
// control characters and bytes that are not UTF-8 replaced.
std::string escape(const std::string& text);

// A component of a URL path or query (RFC 3986 unreserved kept).
std::string url_encode(const std::string& text);

// A whole page: title, navigation, body; scripts: asset names to load.
std::string page(const std::string& title, const std::string& body, const std::string& script = "");

}  // namespace station::serve

#endif
