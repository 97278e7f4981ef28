/*
 * Decides for each call whether the module answers as a good one or shows a fault from the
 * scenario. Faults set for a whole module kind come first and may answer at once. Otherwise the
 * rules are matched in order, and either one rule fires and misbehave() shapes the answer, or the
 * model serves the call unchanged. The outcome names the fault that fired, or is empty.
 */
#include "tavrix_sim/fault_injector.h"

#include <algorithm>

#include "tavrix_sim/aio_model.h"
#include "tavrix_sim/relay_model.h"

namespace tavrix_sim {
namespace {

constexpr std::uint16_t kUniformModeStep = 0x1111;

bool is_register_write(Op op) { return op == Op::SetOutputRegister; }

// What a write with this store puts into the register; false: nothing.
bool stored_by_write(const Store& store, const ModuleModel& model, const Access& access, std::uint16_t& value) {
    switch (store.kind) {
    case StoreKind::Written: value = access.value; return true;
    case StoreKind::Value: value = store.value; return true;
    case StoreKind::Clipped: {
        if (model.kind() != Kind::Aio) return false;
        const auto range = static_cast<const AioModel&>(model).output_range(access.index);
        if (!range) return false;
        // With a range of 0 to 10000, a written 10001 becomes 10000.
        value = std::clamp(access.value, range->low, range->high);
        return true;
    }
    default: return false;
    }
}

}  // namespace

// matched_ takes its size from scenario_, since the parameter has been moved from; scenario_ must
// therefore be declared first.
FaultInjector::FaultInjector(Scenario scenario)
    : scenario_(std::move(scenario)), matched_(scenario_.faults.size(), 0) {}

Outcome FaultInjector::answer(ModuleModel& model, const Access& access, bool bus_ok) {
    const auto whole = scenario_.module_faults.find(model.kind());
    if (whole != scenario_.module_faults.end()) {
        const ModuleFaults& m = whole->second;
        const std::string name = std::string("module_faults.") + kind_name(model.kind());
        if (m.config_mask && model.kind() == Kind::Relay) {
            static_cast<RelayModel&>(model).set_config_mask(*m.config_mask);
        }
        // Answering here also skips the counting below, so such a call does not advance any rule's
        // occurrence.
        if (access.op == Op::ConnectionTest && m.connection_test) {
            return Outcome{Answer::done(*m.connection_test), name + ".connection_test"};
        }
        // A failed init() never reaches the module: it stays uninitialised.
        if (access.op == Op::Init && m.init) {
            return Outcome{Answer::done(*m.init), name + ".init"};
        }
    }

    int fired = -1;
    for (std::size_t i = 0; i < scenario_.faults.size(); ++i) {
        const FaultRule& rule = scenario_.faults[i];
        if (!matches(rule, model, access)) continue;
        // Every matching rule counts the call, even after another has fired, but the first that is
        // due wins. With occurrence 2, a rule lets its first match pass and fires on the second.
        ++matched_[i];
        if (fired < 0 && (!rule.occurrence || *rule.occurrence == matched_[i])) {
            fired = static_cast<int>(i);
        }
    }
    if (fired < 0) {
        return Outcome{model.serve(access, bus_ok), ""};
    }
    return Outcome{misbehave(scenario_.faults[static_cast<std::size_t>(fired)], model, access, bus_ok),
                   "faults[" + std::to_string(fired) + "]"};
}

bool FaultInjector::matches(const FaultRule& rule, const ModuleModel& model, const Access& access) {
    if (rule.module != model.kind() || rule.op != access.op) return false;
    if (rule.index && *rule.index != access.index) return false;
    if (rule.value && *rule.value != access.value) return false;
    if (rule.mode) {
        const auto& aio = static_cast<const AioModel&>(model);
        // The mode word repeats one hex digit four times: mode 2 matches 0x2222, and a word of
        // mixed digits matches no rule.
        if (aio.mode_word() != *rule.mode * kUniformModeStep) return false;
    }
    return true;
}

Answer FaultInjector::misbehave(const FaultRule& rule, ModuleModel& model, const Access& access, bool bus_ok) {
    Answer result;
    std::uint16_t value = 0;
    if (rule.store.kind == StoreKind::Nothing) {
        result = Answer::done(code::Ok);
    } else if (is_register_write(access.op) && rule.store.kind != StoreKind::Module) {
        // Bypasses the module's own checks. When there is nothing to store, the register keeps its
        // value and the write still reports success.
        if (stored_by_write(rule.store, model, access, value)) {
            model.store_output(access.index, value);
        }
        result = Answer::done(code::Ok);
    } else {
        // The model does its normal work first; only the answer is altered afterwards.
        result = model.serve(access, bus_ok);
        if (rule.store.kind == StoreKind::Untouched) {
            result.stores = false;
        } else if (rule.store.kind == StoreKind::Value) {
            result.stores = true;
            result.stored = rule.store.value;
        }
    }
    // Applied last, so a rule's code replaces whichever code the branches above chose.
    if (rule.code) {
        result.code = *rule.code;
    }
    return result;
}

}  // namespace tavrix_sim
