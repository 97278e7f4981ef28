// UTF-8 as the station reads it, for every layer: well-formed sequences
// only (no overlong forms, no surrogates, nothing past U+10FFFF).
#ifndef STATION_UTF8_H
#define STATION_UTF8_H

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace station {

// The code point that starts at text[i] and its length in bytes; a byte
// that starts no well-formed sequence (overlong, a surrogate, cut short, a
// stray continuation) is one byte of value -1.
std::pair<long, std::size_t> code_point_at(std::string_view text, std::size_t i);

bool valid_utf8(std::string_view text);

// text with every byte that starts no well-formed sequence, and every NUL,
// as U+FFFD: text that a store of UTF-8 without NUL takes.
std::string utf8_without_nul(std::string_view text);

}  // namespace station

#endif
