#include "station/texts.h"

namespace station {

const std::vector<std::pair<const char*, const char*>>& default_texts() {
    static const std::vector<std::pair<const char*, const char*>> texts = {
        {"title", "Acceptance run"},
        {"login_note", "Starting and stopping runs needs a login."},
        {"serial", "Serial"},
        {"plan", "Plan"},
        {"plan_from_serial", "Plan: chosen from the serial"},
        {"operator", "Operator"},
        {"start", "Start"},
        {"stop", "Stop"},
        {"no_script", "The live run needs JavaScript; the records are under Dashboard."},
        {"scan_to_start", "Scan a serial to start."},
        {"locked", "A run is in progress: the next serial can be scanned after its verdict (or Stop)."},
        {"starting", "STARTING"},
        {"running", "RUNNING"},
        {"stopping", "STOPPING"},
        {"pass", "PASS"},
        {"fail", "FAIL"},
        {"timeout", "TIMEOUT"},
        {"error", "NOT TESTED \xE2\x80\x93 station fault"},
        {"aborted", "NOT TESTED \xE2\x80\x93 stopped"},
        {"not_tested", "NOT TESTED"},
        {"scanned", "Scanned: {serial}"},
        {"refused", "Refused: {reason}"},
        {"refused_hint", "a serial is {hint}"},
        {"refused_unknown_plan", "no plan \"{plan}\" on this station"},
        {"refused_no_plan", "no plan of this station takes this serial"},
        {"refused_several_plans", "the serial fits more than one plan: {plans}"},
        {"refused_other_plan", "not a serial of plan {plan}"},
        {"refused_plan_needed", "no plan chosen"},
        {"refused_repair", "{serial} failed {count} attempts: send it to repair"},
        {"refused_verify", "verify the station: test the limit samples (due: {due}; done: {done})"},
        {"refused_blocked", "plan {plan} is blocked: limit sample {serial} {why}; call the line engineer"},
        {"unit", "Unit {serial} \xC2\xB7 plan {plan} \xC2\xB7 operator {operator}"},
        {"attempt", "{nth} attempt"},
        {"earlier", "{nth}: {outcome}"},
        // The line of a retest: this attempt, then the earlier ones joined.
        {"retest", "{attempt} \xE2\x80\x93 {earlier}"},
        {"earlier_joiner", ", "},
        // {nth} of the two above: n ending in 1, 2, 3 (but 11, 12, 13), any other.
        {"ordinal_1", "{n}st"},
        {"ordinal_2", "{n}nd"},
        {"ordinal_3", "{n}rd"},
        {"ordinal", "{n}th"},
        // The outcome of an earlier attempt, in the retest line.
        {"earlier_pass", "PASS"},
        {"earlier_fail", "FAIL"},
        {"earlier_timeout", "TIMEOUT"},
        {"earlier_error", "ERROR"},
        {"earlier_aborted", "ABORTED"},
        {"program", "Program {number} of {count}: {name}"},
        {"program_not_run", "Program {number} of {count}: {name} \xE2\x80\x93 not run"},
        {"failing_call", "failing library call: {call}"},
        {"symptom_next", "Next: {next}"},
        {"technical_detail", "Technical detail"},
        // A failed case without an entry in the symptom catalogue: its failing
        // call in plain words.
        {"call_plain", "{module} module: {operation} {target}{written}{read} \xE2\x80\x93 the library answered {code}"},
        {"call_register", "register {n}"},
        {"call_bit", "bit {n}"},
        {"call_written", ", wrote {value}"},
        {"call_read", ", read {value}"},
        {"call_untouched", ", read nothing"},
        {"no_symptom", "This failure has no description: see the technical detail."},
        {"record_link", "the record of this run"},
        {"operator_first", "Scan your operator badge first, then the unit again."},
        {"not_started", "The run was not started."},
        {"not_stopped", "The run was not stopped."},
        {"no_connection", "No connection to the station."},
        {"lost_unit", "{serial}: NOT TESTED \xE2\x80\x93 its run was cut off"},
        {"scan_no_connection", "{serial} scanned: no connection to the station, nothing started"},
        {"still_testing", "{serial} scanned: still testing {running}, finish it first"},
        {"scan_refused", "{serial} scanned: {reason}"},
        {"not_a_badge", "{operator} is a unit's label, not an operator badge: scan your badge"},
        {"not_an_operator", "{operator} is not an operator badge of this station: scan your badge"},
        {"badge_taken", "Operator {operator}: scan a unit."},
        {"other_run", "Another operator's run (started elsewhere)"},
        {"recorded_outcome", "As recorded after the connection came back"},
        {"central_error", "Central records: {error}"},
        {"central_sent", "Central records: every run sent."},
        {"central_waiting_one", "Central records: 1 run waits to be sent."},
        {"central_waiting", "Central records: {count} runs wait to be sent."},
        {"central_waiting_error", "Central records: {count} run(s) wait to be sent ({error})."},
        {"alarm", "{count} units in a row failed {case} \xE2\x80\x93 check the fixture before testing more"},
        {"alarm_blocked",
         "plan {plan} blocked: limit sample {serial} {why} \xE2\x80\x93 the station no longer catches that fault; "
         "call the line engineer"},
    };
    return texts;
}

std::vector<std::string> text_values(const std::string& text) {
    std::vector<std::string> names;
    for (std::size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open + 1)) {
        const std::size_t close = text.find('}', open);
        if (close == std::string::npos) break;
        const std::string name = text.substr(open + 1, close - open - 1);
        bool word = !name.empty();
        for (const char c : name) word = word && ((c >= 'a' && c <= 'z') || c == '_');
        if (word) names.push_back(name);
    }
    return names;
}

std::string fill_text(const Texts& texts, const std::string& key,
                      const std::vector<std::pair<std::string, std::string>>& values) {
    std::string text;
    if (const auto it = texts.find(key); it != texts.end()) {
        text = it->second;
    } else {
        for (const auto& [k, t] : default_texts()) {
            if (key == k) text = t;
        }
    }
    // One pass, left to right: a value is never searched for names again.
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        bool filled = false;
        if (text[at] == '{') {
            for (const auto& [name, value] : values) {
                if (text.compare(at, name.size() + 2, "{" + name + "}") == 0) {
                    out += value;
                    at += name.size() + 2;
                    filled = true;
                    break;
                }
            }
        }
        if (!filled) out += text[at++];
    }
    return out;
}

}  // namespace station
