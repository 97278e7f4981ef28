#!/usr/bin/env bash
# The trace library ships for the board, in front of the maker's library:
# it embeds the call trace's format and nothing of the simulator. Checks,
# with the build's nm over every symbol it defines (not only the exported
# ones), that it holds no module model, scenario, fault injector, replay,
# bench or JSON code, while the stand-in, read the same way, holds them all
# (so the names are the right ones), and that the trace line's writer is
# there (so the listing is not empty).
# Usage: no_simulator_test.sh <nm> <libtavrix_trace.so> <libtavrix_sim.so>
set -euo pipefail
nm=$1 trace_library=$2 stand_in=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

simulator='tavrix_sim::(AioModel|RelayModel|PwmModel|TemperatureModel|ModuleModel|make_model|FaultInjector|Scenario|ScenarioError|parse_scenario|parse_strict_json|ReplaySource|ReplayDivergence|Bench|ScopedBench)\b|nlohmann::'

defined() { "$nm" -C --defined-only "$1"; }

trace_symbols=$(defined "$trace_library")
grep -q 'tavrix_sim::trace_line' <<<"$trace_symbols" || fail "$trace_library: no trace line writer among its symbols"
found=$(grep -E "$simulator" <<<"$trace_symbols" || true)
[ -z "$found" ] || fail "$trace_library carries the simulator: $(head -5 <<<"$found")"

stand_in_symbols=$(defined "$stand_in")
for name in AioModel RelayModel PwmModel TemperatureModel FaultInjector parse_scenario ReplaySource 'nlohmann::'; do
  grep -q "$name" <<<"$stand_in_symbols" || fail "$stand_in: no $name; the pattern no longer names the simulator"
done
echo "ok: $(wc -l <<<"$trace_symbols") symbols in $(basename "$trace_library"), none of the simulator's"
