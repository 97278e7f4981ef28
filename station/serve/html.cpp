#include "html.h"

#include <cstdio>

#include "station/utf8.h"

namespace station::serve {

std::string escape(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 16);
    const bool utf8 = valid_utf8(text);
    for (unsigned char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default:
                if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f || (!utf8 && c >= 0x80)) {
                    out += "\xEF\xBF\xBD";  // U+FFFD
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

std::string url_encode(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string page(const std::string& title, const std::string& body, const std::string& script) {
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>" + escape(title) + "</title><link rel=\"stylesheet\" href=\"/assets/panel.css\">";
    if (!script.empty()) html += "<script src=\"/assets/" + escape(script) + "\" defer></script>";
    html +=
        "</head><body><nav><a href=\"/\">Run</a> <a href=\"/stats\">Dashboard</a> <a href=\"/line\">Line</a></nav><main>" + body +
        "</main></body></html>\n";
    return html;
}

}  // namespace station::serve
