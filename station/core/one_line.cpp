#include "station/one_line.h"

namespace station {
namespace {

// Where to cut text at `cut` bytes or a little before, so that no UTF-8
// character is cut in two (the detail is shown and exported as text).
std::size_t whole_characters(const std::string& text, std::size_t cut) {
    std::size_t lead = cut;
    while (lead > 0 && cut - lead < 3 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead == 0) return cut;
    const auto first = static_cast<unsigned char>(text[lead - 1]);
    const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    return cut - (lead - 1) < length ? lead - 1 : cut;
}

}  // namespace

std::string fold_blanks(const std::string& text, std::string_view blanks) {
    std::string out;
    bool space = false;
    for (char c : text) {
        if (blanks.find(c) != std::string_view::npos) {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

std::string one_line(const std::string& text) { return fold_blanks(text, " \t\n\r"); }

std::string one_line(const std::string& text, std::size_t limit) {
    std::string out = one_line(text);
    if (out.size() > limit) {
        out.resize(whole_characters(out, limit));
        out += "...";
    }
    return out;
}

}  // namespace station
