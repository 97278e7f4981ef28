#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 1
#include "station/config.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <toml++/toml.h>

#include "station/input_check.h"

namespace station {
namespace fs = std::filesystem;

namespace {

// [A-Za-z0-9][A-Za-z0-9_.-]{0,63}, without a regex compiled at every start
// of the station (whatever its command).
bool plan_name(const std::string& name) {
    auto alnum = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (name.empty() || name.size() > 64 || !alnum(name[0])) return false;
    for (const char c : name) {
        if (!alnum(c) && c != '_' && c != '.' && c != '-') return false;
    }
    return true;
}

class Loader {
public:
    explicit Loader(std::string file) : file_(std::move(file)), dir_(fs::absolute(file_).parent_path()) {}

    [[noreturn]] void fail(const std::string& key, const std::string& fault) const {
        throw ConfigError(file_, key, fault);
    }

    void known_keys(const toml::table& table, const std::string& where, std::initializer_list<const char*> known) const {
        for (const auto& [key, value] : table) {
            bool ok = false;
            for (const char* k : known) ok = ok || key.str() == k;
            if (!ok) {
                std::string list;
                for (const char* k : known) list += (list.empty() ? "" : ", ") + std::string(k);
                fail(where + std::string(key.str()), "unknown key (known: " + list + ")");
            }
        }
    }

    std::string string(const toml::table& table, const std::string& where, const char* key, bool required = true) const {
        const toml::node* node = table.get(key);
        if (!node) {
            if (required) fail(where + key, "missing");
            return {};
        }
        const auto* value = node->as_string();
        if (!value) fail(where + key, std::string("must be a string, not ") + type_name(*node));
        if (value->get().empty()) fail(where + key, "must not be empty");
        return value->get();
    }

    long long integer(const toml::table& table, const std::string& where, const char* key, long long low,
                      long long high, std::optional<long long> fallback) const {
        const toml::node* node = table.get(key);
        if (!node) {
            if (!fallback) fail(where + key, "missing");
            return *fallback;
        }
        const auto* value = node->as_integer();
        if (!value) fail(where + key, std::string("must be an integer, not ") + type_name(*node));
        if (value->get() < low || value->get() > high) {
            fail(where + key, "must be " + std::to_string(low) + " to " + std::to_string(high) + ", not " +
                                  std::to_string(value->get()));
        }
        return value->get();
    }

    std::string path(const std::string& given) const {
        const fs::path p(given);
        return (p.is_absolute() ? p : dir_ / p).lexically_normal().string();
    }

    static const char* type_name(const toml::node& node) {
        switch (node.type()) {
            case toml::node_type::table: return "a table";
            case toml::node_type::array: return "an array";
            case toml::node_type::string: return "a string";
            case toml::node_type::integer: return "an integer";
            case toml::node_type::floating_point: return "a float";
            case toml::node_type::boolean: return "a boolean";
            default: return "a date or time";
        }
    }

    // An [instructions] table over `base`: the keys it gives replace the
    // texts of theirs.
    Instructions instructions(const toml::node* node, const std::string& where, Instructions base) const {
        if (!node) return base;
        const auto* table = node->as_table();
        if (!table) fail(where, std::string("must be a table, not ") + type_name(*node));
        const std::string prefix = where + ".";
        known_keys(*table, prefix, {"pass", "fail", "timeout", "error", "aborted", "repair"});
        for (const auto& [key, text] : {std::pair{"pass", &base.pass}, std::pair{"fail", &base.fail},
                                        std::pair{"timeout", &base.timeout}, std::pair{"error", &base.error},
                                        std::pair{"aborted", &base.aborted}, std::pair{"repair", &base.repair}}) {
            if (table->get(key)) *text = string(*table, prefix, key);
        }
        return base;
    }

    std::string pattern(const toml::table& table, const std::string& where, const char* key, bool required) const {
        std::string text = string(table, where, key, required);
        if (text.empty()) return text;
        try {
            std::regex check(text, std::regex::ECMAScript);
        } catch (const std::regex_error& e) {
            fail(where + key, std::string("not a regular expression: ") + e.what());
        }
        return text;
    }

    bool boolean(const toml::table& table, const std::string& where, const char* key, bool fallback) const {
        const toml::node* node = table.get(key);
        if (!node) return fallback;
        const auto* flag = node->as_boolean();
        if (!flag) fail(where + key, std::string("must be a boolean, not ") + type_name(*node));
        return flag->get();
    }

    PanelSettings panel_settings(const toml::node* node) const {
        PanelSettings panel;
        if (!node) return panel;
        const auto* table = node->as_table();
        if (!table) fail("panel", std::string("must be a table, not ") + type_name(*node));
        known_keys(*table, "panel.", {"sound", "tls_cert", "tls_key", "viewing"});
        panel.sound = boolean(*table, "panel.", "sound", panel.sound);
        if (table->get("viewing")) {
            const std::string viewing = string(*table, "panel.", "viewing");
            if (viewing != "open" && viewing != "login") fail("panel.viewing", "\"" + viewing + "\": \"login\" or \"open\"");
            panel.viewing_open = viewing == "open";
        }
        if (table->get("tls_cert")) panel.tls_cert = path(string(*table, "panel.", "tls_cert"));
        if (table->get("tls_key")) panel.tls_key = path(string(*table, "panel.", "tls_key"));
        return panel;
    }

    // The default texts with [texts] over them; a key the page does not
    // have, or a {name} its text does not take, is a mistake.
    Texts texts(const toml::node* node) const {
        Texts texts;
        for (const auto& [key, text] : default_texts()) texts[key] = text;
        if (!node) return texts;
        const auto* table = node->as_table();
        if (!table) fail("texts", std::string("must be a table, not ") + type_name(*node));
        for (const auto& [key, value] : *table) {
            const std::string name(key.str());
            const auto it = texts.find(name);
            if (it == texts.end()) fail("texts." + name, "unknown key: no such text on the run page");
            const std::vector<std::string> takes = text_values(it->second);
            const std::string text = string(*table, "texts.", name.c_str());
            for (const auto& used : text_values(text)) {
                if (std::find(takes.begin(), takes.end(), used) != takes.end()) continue;
                std::string list;
                for (const auto& t : takes) list += (list.empty() ? "" : ", ") + ("{" + t + "}");
                fail("texts." + name, "{" + used + "} is not one of its values (" + (list.empty() ? "none" : list) + ")");
            }
            it->second = text;
        }
        return texts;
    }

    Plan plan(const toml::node& node, const std::string& where, const Instructions& station_instructions) const {
        const auto* table = node.as_table();
        if (!table) fail(where, std::string("must be a table, not ") + type_name(node));
        const std::string prefix = where + ".";
        known_keys(*table, prefix,
                   {"name", "timeout_s", "programs", "trace", "serial_pattern", "instructions", "max_attempts",
                    "limit_samples"});
        Plan plan;
        plan.name = string(*table, prefix, "name");
        if (!plan_name(plan.name)) {
            fail(prefix + "name", "\"" + plan.name + "\" is not a plan name (letters, digits, _ . -; at most 64)");
        }
        plan.timeout_s = static_cast<int>(integer(*table, prefix, "timeout_s", 1, 86400, std::nullopt));
        plan.trace = boolean(*table, prefix, "trace", false);
        plan.max_attempts = static_cast<int>(integer(*table, prefix, "max_attempts", 1, 1000, 0));
        plan.serial_pattern = pattern(*table, prefix, "serial_pattern", false);
        const toml::node* programs = table->get("programs");
        if (!programs) fail(prefix + "programs", "missing");
        const auto* list = programs->as_array();
        if (!list) fail(prefix + "programs", std::string("must be an array, not ") + type_name(*programs));
        if (list->empty()) fail(prefix + "programs", "must name at least one program");
        for (std::size_t i = 0; i < list->size(); ++i) {
            const std::string key = prefix + "programs[" + std::to_string(i) + "]";
            const auto* entry = (*list)[i].as_string();
            if (!entry) fail(key, std::string("must be a string, not ") + type_name((*list)[i]));
            if (entry->get().empty()) fail(key, "must not be empty");
            const std::string program = path(entry->get());
            std::error_code ec;
            const auto status = fs::status(program, ec);
            if (ec || !fs::exists(status)) fail(key, "no such program: " + program);
            if (!fs::is_regular_file(status)) fail(key, "not a regular file: " + program);
            if (access(program.c_str(), X_OK) != 0) fail(key, "not executable: " + program);
            plan.programs.push_back(program);
        }
        plan.instructions = instructions(table->get("instructions"), prefix + "instructions", station_instructions);
        plan.limit_samples = limit_samples(table->get("limit_samples"), prefix + "limit_samples", plan);
        return plan;
    }

    std::vector<LimitSample> limit_samples(const toml::node* node, const std::string& where, const Plan& plan) const {
        std::vector<LimitSample> samples;
        if (!node) return samples;
        const auto* list = node->as_array();
        if (!list || !list->is_array_of_tables()) {
            fail(where, std::string("must be [[...limit_samples]] tables, not ") + type_name(*node));
        }
        std::set<std::string> serials;
        for (std::size_t i = 0; i < list->size(); ++i) {
            const std::string prefix = where + "[" + std::to_string(i) + "].";
            const auto& table = *(*list)[i].as_table();
            known_keys(table, prefix, {"serial", "expect", "program", "case"});
            LimitSample sample;
            sample.serial = string(table, prefix, "serial");
            if (!Config::plan_takes(plan, sample.serial)) {
                fail(prefix + "serial", "\"" + sample.serial + "\" does not fit the plan's serial_pattern");
            }
            if (!serials.insert(sample.serial).second) {
                fail(prefix + "serial", "\"" + sample.serial + "\" is a limit sample of the plan twice");
            }
            const std::string expect = string(table, prefix, "expect");
            if (expect == "PASS") {
                sample.expect = Outcome::Pass;
                if (table.get("program") || table.get("case")) {
                    fail(prefix + (table.get("program") ? "program" : "case"),
                         "only a known-bad sample (expect = \"FAIL\") names where it fails");
                }
            } else if (expect == "FAIL") {
                sample.expect = Outcome::Fail;
                sample.program_name = string(table, prefix, "program");
                for (const auto& p : plan.programs) {
                    if (fs::path(p).filename() == sample.program_name || p == path(sample.program_name)) {
                        sample.program = p;
                    }
                }
                if (sample.program.empty()) {
                    fail(prefix + "program", "\"" + sample.program_name + "\" is not one of the plan's programs");
                }
                sample.program_name = fs::path(sample.program).filename().string();
                sample.test_case = string(table, prefix, "case");
                static const std::regex kCase("[^.\\s]+\\.[^\\s]+");
                if (!std::regex_match(sample.test_case, kCase)) {
                    fail(prefix + "case", "\"" + sample.test_case + "\" is not a test case (Suite.Name)");
                }
            } else {
                fail(prefix + "expect", "must be \"PASS\" or \"FAIL\", not \"" + expect + "\"");
            }
            samples.push_back(std::move(sample));
        }
        return samples;
    }

    VerificationSettings verification(const toml::node& node) const {
        const auto* table = node.as_table();
        if (!table) fail("verification", std::string("must be a table, not ") + type_name(node));
        known_keys(*table, "verification.", {"every_h", "shifts"});
        VerificationSettings settings;
        const bool every = table->get("every_h") != nullptr;
        const toml::node* shifts = table->get("shifts");
        if (every && shifts) fail("verification", "give every_h or shifts, not both");
        if (!every && !shifts) fail("verification", "missing: every_h or shifts");
        if (every) {
            settings.every_h = static_cast<int>(integer(*table, "verification.", "every_h", 1, 168, std::nullopt));
            return settings;
        }
        const auto* list = shifts->as_array();
        if (!list) fail("verification.shifts", std::string("must be an array, not ") + type_name(*shifts));
        if (list->empty()) fail("verification.shifts", "must name at least one clock time");
        static const std::regex kClock("([01][0-9]|2[0-3]):([0-5][0-9])");
        for (std::size_t i = 0; i < list->size(); ++i) {
            const std::string key = "verification.shifts[" + std::to_string(i) + "]";
            const auto* entry = (*list)[i].as_string();
            if (!entry) fail(key, std::string("must be a string, not ") + type_name((*list)[i]));
            std::smatch m;
            const std::string text = entry->get();
            if (!std::regex_match(text, m, kClock)) fail(key, "\"" + text + "\" is not a clock time (HH:MM, 00:00 to 23:59)");
            const int minutes = std::stoi(m[1].str()) * 60 + std::stoi(m[2].str());
            if (std::find(settings.shift_minutes.begin(), settings.shift_minutes.end(), minutes) !=
                settings.shift_minutes.end()) {
                fail(key, "\"" + text + "\" is given twice");
            }
            settings.shift_minutes.push_back(minutes);
            settings.shifts.push_back(text);
        }
        std::sort(settings.shift_minutes.begin(), settings.shift_minutes.end());
        return settings;
    }

    CentralSettings central_settings(const toml::node& node) const {
        const auto* table = node.as_table();
        if (!table) fail("central", std::string("must be a table, not ") + type_name(node));
        known_keys(*table, "central.", {"connection", "password_file", "connect_timeout_s", "heartbeat_s"});
        CentralSettings central;
        central.connection = string(*table, "central.", "connection");
        if (table->get("password_file")) central.password_file = path(string(*table, "central.", "password_file"));
        central.connect_timeout_s = static_cast<int>(integer(*table, "central.", "connect_timeout_s", 1, 60, 5));
        central.heartbeat_s = static_cast<int>(integer(*table, "central.", "heartbeat_s", 1, 600, 30));
        return central;
    }

    CfxSettings cfx_settings(const toml::node& node) const {
        const auto* table = node.as_table();
        if (!table) fail("cfx", std::string("must be a table, not ") + type_name(node));
        known_keys(*table, "cfx.", {"broker", "address", "handle", "user", "password_file", "ca_file", "heartbeat_s"});
        CfxSettings cfx;
        cfx.broker = string(*table, "cfx.", "broker");
        cfx.address = string(*table, "cfx.", "address");
        cfx.handle = string(*table, "cfx.", "handle");
        cfx.user = string(*table, "cfx.", "user", false);
        if (table->get("password_file")) cfx.password_file = path(string(*table, "cfx.", "password_file"));
        if (table->get("ca_file")) cfx.ca_file = path(string(*table, "cfx.", "ca_file"));
        cfx.heartbeat_s = static_cast<int>(integer(*table, "cfx.", "heartbeat_s", 1, 86400, 60));
        return cfx;
    }

    Config load() const {
        toml::table root;
        try {
            root = toml::parse_file(file_);
        } catch (const toml::parse_error& e) {
            const auto& where = e.source().begin;
            std::string description(e.description());
            if (where.line == 0) {
                std::error_code ec;
                description = fs::exists(file_, ec) ? "cannot be read" : "no such file";
            }
            fail(where.line ? "line " + std::to_string(where.line) : std::string("(file)"), description);
        }
        known_keys(root, "", {"station", "database", "serial_pattern", "serial_hint", "operator_pattern", "kill_grace_s",
                               "token_file", "instructions", "plans", "central", "panel", "texts", "alarm_after",
                               "cfx", "symptoms", "verification"});
        Config config;
        config.file = file_;
        config.station = string(root, "", "station");
        config.database = path(string(root, "", "database"));
        config.serial_pattern = pattern(root, "", "serial_pattern", true);
        config.serial_hint = string(root, "", "serial_hint", false);
        config.operator_pattern = pattern(root, "", "operator_pattern", false);
        config.kill_grace_s = static_cast<int>(integer(root, "", "kill_grace_s", 1, 60, 2));
        config.alarm_after =
            static_cast<int>(integer(root, "", "alarm_after", kAlarmAfterMin, kAlarmAfterMax, kAlarmAfter));
        if (root.get("token_file")) config.token_file = path(string(root, "", "token_file"));

        if (const toml::node* central = root.get("central")) config.central = central_settings(*central);
        if (const toml::node* cfx = root.get("cfx")) config.cfx = cfx_settings(*cfx);
        config.panel = panel_settings(root.get("panel"));
        config.texts = texts(root.get("texts"));

        const toml::node* plans = root.get("plans");
        if (!plans) fail("plans", "missing: at least one [[plans]] table");
        const auto* list = plans->as_array();
        if (!list) fail("plans", std::string("must be an array of tables, not ") + type_name(*plans));
        if (list->empty()) fail("plans", "must hold at least one plan");
        const Instructions station_instructions = instructions(root.get("instructions"), "instructions", {});
        std::set<std::string> names;
        for (std::size_t i = 0; i < list->size(); ++i) {
            const std::string where = "plans[" + std::to_string(i) + "]";
            Plan entry = plan((*list)[i], where, station_instructions);
            if (!names.insert(entry.name).second) fail(where + ".name", "plan \"" + entry.name + "\" is defined twice");
            config.plans.push_back(std::move(entry));
        }
        if (root.get("symptoms")) {
            // Its entries name programs of these plans (their cases are
            // checked against each run's listing: runner.cpp).
            std::vector<std::string> programs;
            for (const auto& p : config.plans) {
                for (const auto& program : p.programs) programs.push_back(fs::path(program).filename().string());
            }
            config.symptoms = load_symptoms(path(string(root, "", "symptoms")), programs);
        }
        limit_samples_checked(config, root.get("verification"));
        return config;
    }

private:
    // A limit sample is a serial the station takes, and of one plan only:
    // its runs are judged against that plan's expectation. Samples need
    // [verification], and it needs samples.
    void limit_samples_checked(Config& config, const toml::node* verification_node) const {
        std::map<std::string, std::string> sample_plan;
        bool any = false;
        for (std::size_t i = 0; i < config.plans.size(); ++i) {
            const Plan& owner = config.plans[i];
            for (std::size_t j = 0; j < owner.limit_samples.size(); ++j) {
                any = true;
                const std::string key =
                    "plans[" + std::to_string(i) + "].limit_samples[" + std::to_string(j) + "].serial";
                const std::string& serial = owner.limit_samples[j].serial;
                if (!std::regex_match(serial, std::regex(config.serial_pattern, std::regex::ECMAScript))) {
                    fail(key, "\"" + serial + "\" does not fit serial_pattern: no plan takes it");
                }
                const auto [it, fresh] = sample_plan.emplace(serial, owner.name);
                if (!fresh) fail(key, "\"" + serial + "\" is already a limit sample of plan " + it->second);
                if (config.plan_by_serial()) {
                    const auto takers = config.plans_for_serial(serial);
                    if (takers.size() != 1 || takers.front() != &owner) {
                        fail(key, "\"" + serial + "\" must choose this plan alone by its serial_pattern");
                    }
                }
            }
        }
        if (verification_node) config.verification = verification(*verification_node);
        if (any && !config.verification) fail("verification", "missing: limit samples need [verification] (every_h or shifts)");
        if (!any && config.verification) fail("verification", "no plan has [[plans.limit_samples]] to verify");
    }

    std::string file_;
    fs::path dir_;
};

}  // namespace

ConfigError::ConfigError(const std::string& file, const std::string& key, const std::string& fault)
    : std::runtime_error(file + ": " + key + ": " + fault) {}

const Plan* Config::find_plan(const std::string& name) const {
    for (const auto& plan : plans) {
        if (plan.name == name) return &plan;
    }
    return nullptr;
}

std::string Config::unknown_plan(const std::string& name) const {
    std::string names;
    for (const auto& plan : plans) names += (names.empty() ? "" : ", ") + plan.name;
    return "no plan \"" + printable(name) + "\" in " + file + " (plans: " + names + ")";
}

bool Config::plan_by_serial() const {
    return std::any_of(plans.begin(), plans.end(), [](const Plan& p) { return !p.serial_pattern.empty(); });
}

bool Config::plan_takes(const Plan& plan, const std::string& serial) {
    return plan.serial_pattern.empty() ||
           std::regex_match(serial, std::regex(plan.serial_pattern, std::regex::ECMAScript));
}

const LimitSample* Config::limit_sample(const Plan& plan, const std::string& serial) {
    for (const auto& sample : plan.limit_samples) {
        if (sample.serial == serial) return &sample;
    }
    return nullptr;
}

std::vector<const Plan*> Config::plans_for_serial(const std::string& serial) const {
    std::vector<const Plan*> found;
    for (const auto& plan : plans) {
        if (plan_takes(plan, serial)) found.push_back(&plan);
    }
    return found;
}

const std::string& Instructions::for_outcome(Outcome outcome) const {
    switch (outcome) {
        case Outcome::Pass: return pass;
        case Outcome::Fail: return fail;
        case Outcome::Timeout: return timeout;
        case Outcome::Error: return error;
        case Outcome::Aborted: return aborted;
    }
    return error;
}

Config load_config(const std::string& path) { return Loader(path).load(); }

}  // namespace station
