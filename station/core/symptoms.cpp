#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 1
#include "station/symptoms.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <toml++/toml.h>

#include "station/config.h"
#include "station/record.h"

namespace station {
namespace fs = std::filesystem;

namespace {

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Every word of call is a word of the failing call: "set_OutputBit bit=5"
// holds for "[tavrix_sim] relay#0 set_OutputBit bit=5 value=1 -> 1".
bool holds(const std::string& failing_call, const std::string& call) {
    const std::vector<std::string> have = words(failing_call);
    for (const auto& w : words(call)) {
        if (std::find(have.begin(), have.end(), w) == have.end()) return false;
    }
    return true;
}

}  // namespace

const Symptom* SymptomCatalogue::match(const std::string& program, const std::string& test_case,
                                       const std::string& failing_call) const {
    const Symptom* general = nullptr;
    for (const auto& s : symptoms) {
        if (s.program != program || s.test_case != test_case) continue;
        if (s.call.empty()) {
            if (!general) general = &s;
        } else if (!failing_call.empty() && holds(failing_call, s.call)) {
            return &s;
        }
    }
    return general;
}

void SymptomCatalogue::describe(const std::string& program, CaseRecord& c) const {
    if (c.outcome != "FAILED") return;
    if (const Symptom* s = match(program, c.suite + "." + c.name, c.failing_call)) {
        c.symptom_code = s->code;
        c.symptom_text = s->text;
        c.symptom_next = s->next;
    }
}

std::string SymptomCatalogue::unlisted_case(const std::string& program, const std::vector<std::string>& listed) const {
    for (const auto& s : symptoms) {
        if (s.program != program) continue;
        if (std::find(listed.begin(), listed.end(), s.test_case) != listed.end()) continue;
        return file + ": " + s.key + ".case: " + program + " has no test case \"" + s.test_case + "\"";
    }
    return {};
}

SymptomCatalogue load_symptoms(const std::string& path, const std::vector<std::string>& programs) {
    auto fail = [&](const std::string& key, const std::string& fault) -> void { throw ConfigError(path, key, fault); };
    toml::table root;
    try {
        root = toml::parse_file(path);
    } catch (const toml::parse_error& e) {
        const auto& where = e.source().begin;
        std::string description(e.description());
        if (where.line == 0) {
            std::error_code ec;
            description = fs::exists(path, ec) ? "cannot be read" : "no such file";
        }
        fail(where.line ? "line " + std::to_string(where.line) : std::string("(file)"), description);
    }
    for (const auto& [key, value] : root) {
        if (key.str() != "symptom") fail(std::string(key.str()), "unknown key (known: symptom)");
    }
    SymptomCatalogue catalogue;
    catalogue.file = path;
    const toml::node* list_node = root.get("symptom");
    if (!list_node) return catalogue;
    const auto* list = list_node->as_array();
    if (!list || !list->is_array_of_tables()) fail("symptom", "must be [[symptom]] tables");
    const std::set<std::string> known_programs(programs.begin(), programs.end());
    std::set<std::string> seen;  // program, case and call: one entry each
    for (std::size_t i = 0; i < list->size(); ++i) {
        const std::string where = "symptom[" + std::to_string(i) + "]";
        const auto& table = *(*list)[i].as_table();
        static const char* const kKnown[] = {"program", "case", "call", "code", "text", "next"};
        for (const auto& [key, value] : table) {
            if (std::find(std::begin(kKnown), std::end(kKnown), key.str()) == std::end(kKnown)) {
                fail(where + "." + std::string(key.str()), "unknown key (known: program, case, call, code, text, next)");
            }
        }
        auto text = [&](const char* key, bool required) {
            const toml::node* node = table.get(key);
            if (!node) {
                if (required) fail(where + "." + key, "missing");
                return std::string();
            }
            const auto* value = node->as_string();
            if (!value) fail(where + "." + key, "must be a string");
            std::string s = value->get();
            if (s.empty() || s.find_first_not_of(" \t") == std::string::npos) fail(where + "." + key, "must not be empty");
            if (s.find_first_of("\r\n") != std::string::npos) fail(where + "." + key, "must be one line");
            return s;
        };
        Symptom s;
        s.key = where;
        s.program = text("program", true);
        s.test_case = text("case", true);
        s.call = table.get("call") ? text("call", false) : "";
        s.code = text("code", true);
        s.text = text("text", true);
        s.next = table.get("next") ? text("next", false) : "";
        if (!known_programs.count(s.program)) {
            std::string names;
            for (const auto& p : known_programs) names += (names.empty() ? "" : ", ") + p;
            fail(where + ".program", "\"" + s.program + "\" is in no plan of this station (" + names + ")");
        }
        if (s.test_case.find('.') == std::string::npos) fail(where + ".case", "must be Suite.Name");
        if (s.code.size() > 32) fail(where + ".code", "longer than 32 bytes: it is the short form");
        if (s.text.size() > 1024) fail(where + ".text", "longer than 1024 bytes");
        if (s.next.size() > 1024) fail(where + ".next", "longer than 1024 bytes");
        if (!seen.insert(s.program + '\n' + s.test_case + '\n' + s.call).second) {
            fail(where, "a second entry for " + s.program + " " + s.test_case + (s.call.empty() ? "" : " " + s.call));
        }
        catalogue.symptoms.push_back(std::move(s));
    }
    return catalogue;
}

}  // namespace station
