// The core's enumerations by name in googletest's messages, not as bytes.
#ifndef TESTS_CORE_PRINTERS_H
#define TESTS_CORE_PRINTERS_H

#include <ostream>

#include "tavrix_sim/access.h"
#include "tavrix_sim/scenario.h"

namespace tavrix_sim {

// Lets googletest print these enumerations as words when a check fails. It finds PrintTo through
// the argument's namespace, so the overloads must stay in tavrix_sim.
inline void PrintTo(Kind kind, std::ostream* out) { *out << kind_name(kind); }
inline void PrintTo(Op op, std::ostream* out) { *out << op_name(op); }

// A value outside the list falls through the switch and is printed as its number.
inline void PrintTo(DataEffect effect, std::ostream* out) {
    switch (effect) {
    case DataEffect::Module: *out << "module"; return;
    case DataEffect::Nothing: *out << "nothing"; return;
    case DataEffect::Written: *out << "written"; return;
    case DataEffect::Clipped: *out << "clipped"; return;
    case DataEffect::Value: *out << "value"; return;
    case DataEffect::Untouched: *out << "untouched"; return;
    }
    *out << "effect " << static_cast<int>(effect);
}

}  // namespace tavrix_sim

#endif
