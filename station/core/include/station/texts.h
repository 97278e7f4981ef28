// The run page's words: every text the operator reads there, by key, with
// {name} for the values filled in. A station's [texts] table replaces any
// of them, so that a line can show its own language.
#ifndef STATION_TEXTS_H
#define STATION_TEXTS_H

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace station {

using Texts = std::map<std::string, std::string>;

// Key and text, in the order the page shows them.
const std::vector<std::pair<const char*, const char*>>& default_texts();

// The {name} values a text takes, e.g. {"serial", "plan"}.
std::vector<std::string> text_values(const std::string& text);

// The text of key (from texts, else the default) with its {name}s filled in.
std::string fill_text(const Texts& texts, const std::string& key,
                      const std::vector<std::pair<std::string, std::string>>& values = {});

}  // namespace station

#endif
