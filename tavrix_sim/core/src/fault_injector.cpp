#include "tavrix_sim/fault_injector.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

namespace tavrix_sim {
namespace {

// What a faulty write puts into the register; none: nothing.
std::optional<std::uint16_t> written_by(const DataFault& data, const ModuleModel& model, const Access& access) {
    switch (data.effect) {
    case DataEffect::Written: return access.value;
    case DataEffect::Value: return data.value;
    case DataEffect::Clipped: {
        const auto range = model.output_range(access.index);
        if (!range) return std::nullopt;
        return std::clamp(access.value, range->low, range->high);
    }
    default: return std::nullopt;
    }
}

}  // namespace

FaultInjector::FaultInjector(Scenario scenario)
    : scenario_(std::move(scenario)),
      matched_(scenario_.faults.size(), 0),
      ever_matched_(scenario_.faults.size(), 0),
      most_matched_(scenario_.faults.size(), 0),
      fired_(scenario_.faults.size(), false) {}

void FaultInjector::fit(ModuleModel& model) const {
    const auto whole = scenario_.module_faults.find(model.kind());
    model.set_config_mask(whole != scenario_.module_faults.end() ? whole->second.config_mask : std::nullopt);
}

Outcome FaultInjector::answer(ModuleModel& model, const Access& access, bool bus_ok) {
    Pace pace;
    return answer(model, access, bus_ok, pace);
}

Outcome FaultInjector::answer(ModuleModel& model, const Access& access, bool bus_ok, Pace& pace) {
    pace = Pace{};
    // A good module: nothing to match or count (most runs, every call).
    if (scenario_.faults.empty() && scenario_.module_faults.empty()) return Outcome{model.serve(access, bus_ok), {}};
    Outcome outcome = decide(model, access, bus_ok, pace);
    // The bus stalls under whatever else the call meets; counted after
    // decide(), which restarts the count at init().
    const auto whole = scenario_.module_faults.find(model.kind());
    if (whole == scenario_.module_faults.end() || !whole->second.stall_after) return outcome;
    if (++module_calls_[model.kind()] > *whole->second.stall_after) {
        const std::string name = std::string("module_faults.") + kind_name(model.kind()) + ".stall_after";
        fired_module_faults_.insert(name);
        pace.delay_ms += whole->second.stall_ms;
        if (outcome.fault.empty()) outcome.fault = name;
    }
    return outcome;
}

Outcome FaultInjector::decide(ModuleModel& model, const Access& access, bool bus_ok, Pace& pace) {
    const auto whole = scenario_.module_faults.find(model.kind());
    if (whole != scenario_.module_faults.end()) {
        const ModuleFaults& m = whole->second;
        const std::string name = std::string("module_faults.") + kind_name(model.kind());
        if (access.op == Op::ConnectionTest && m.connection_test) {
            fired_module_faults_.insert(name + ".connection_test");
            return Outcome{Answer::returns(*m.connection_test), name + ".connection_test"};
        }
        // A failed init() never reaches the module: it stays uninitialised.
        if (access.op == Op::Init && m.init) {
            restart_counts(model.kind());
            fired_module_faults_.insert(name + ".init");
            return Outcome{Answer::returns(*m.init), name + ".init"};
        }
    }
    if (access.op == Op::Init) restart_counts(model.kind());

    int fired = -1;
    for (std::size_t i = 0; i < scenario_.faults.size(); ++i) {
        const FaultRule& rule = scenario_.faults[i];
        if (!matches(rule, model, access)) continue;
        ++matched_[i];
        ++ever_matched_[i];
        most_matched_[i] = std::max(most_matched_[i], matched_[i]);
        if (fired < 0 && (!rule.occurrence || *rule.occurrence == matched_[i])) {
            fired = static_cast<int>(i);
        }
    }
    if (fired < 0) {
        // The mask acts inside the module; the trace names it where it
        // made the module keep other bits than a good one.
        const bool masked = model.config_mask_decides(access);
        Outcome outcome{model.serve(access, bus_ok), {}};
        if (masked) {
            outcome.fault = std::string("module_faults.") + kind_name(model.kind()) + ".config_mask";
            fired_module_faults_.insert(outcome.fault);
        }
        return outcome;
    }
    fired_[static_cast<std::size_t>(fired)] = true;
    const FaultRule& rule = scenario_.faults[static_cast<std::size_t>(fired)];
    pace.delay_ms = rule.delay_ms;
    pace.hangs = rule.hang;
    return Outcome{misbehave(rule, model, access, bus_ok), "faults[" + std::to_string(fired) + "]"};
}

void FaultInjector::restart_counts(Kind kind) {
    for (std::size_t i = 0; i < scenario_.faults.size(); ++i) {
        if (scenario_.faults[i].module == kind) matched_[i] = 0;
    }
    module_calls_[kind] = 0;
}

std::vector<std::string> FaultInjector::unused_faults() const {
    std::vector<std::string> unused;
    for (std::size_t i = 0; i < scenario_.faults.size(); ++i) {
        if (fired_[i]) continue;
        const std::string name = "faults[" + std::to_string(i) + "]";
        const FaultRule& rule = scenario_.faults[i];
        if (ever_matched_[i] == 0) {
            unused.push_back(name + " never matched a call");
        } else if (rule.occurrence && most_matched_[i] < *rule.occurrence) {
            unused.push_back(name + " never fired: occurrence " + std::to_string(*rule.occurrence) +
                             ", but at most " + std::to_string(most_matched_[i]) +
                             " matching calls from one init() to the next");
        } else {
            unused.push_back(name + " never fired: an earlier fault decided every call it matched");
        }
    }
    for (const auto& [kind, faults] : scenario_.module_faults) {
        const std::string name = std::string("module_faults.") + kind_name(kind);
        const auto check = [&](bool set, const char* key, const char* what) {
            std::string entry = name;
            entry.append(".").append(key);
            if (set && fired_module_faults_.count(entry) == 0) unused.push_back(entry.append(what));
        };
        check(faults.connection_test.has_value(), "connection_test", " never matched a call");
        check(faults.init.has_value(), "init", " never matched a call");
        check(faults.config_mask.has_value(), "config_mask", " never changed what a call kept");
        check(faults.stall_after.has_value(), "stall_after", " never stalled a call");
    }
    return unused;
}

bool FaultInjector::matches(const FaultRule& rule, const ModuleModel& model, const Access& access) {
    if (rule.module != model.kind() || rule.op != access.op) return false;
    if (rule.index && *rule.index != access.index) return false;
    if (rule.value && *rule.value != access.value) return false;
    // A module without channel modes is never in the mode a rule names.
    if (rule.mode && model.uniform_mode() != rule.mode) return false;
    return true;
}

Answer FaultInjector::misbehave(const FaultRule& rule, ModuleModel& model, const Access& access, bool bus_ok) {
    Answer result;
    const DataEffect effect = rule.data.effect;
    if (effect == DataEffect::Nothing) {
        result = Answer::returns(code::Ok);
    } else if (access.op == Op::SetOutputRegister && effect != DataEffect::Module) {
        if (const auto value = written_by(rule.data, model, access)) {
            model.force_output(access.index, *value);
        }
        result = Answer::returns(code::Ok);
    } else {
        result = model.serve(access, bus_ok);
        if (effect == DataEffect::Untouched) {
            result.buffer.reset();
        } else if (effect == DataEffect::Value) {
            result.buffer = rule.data.value;
        }
    }
    if (rule.code) {
        result.code = *rule.code;
    }
    return result;
}

}  // namespace tavrix_sim
