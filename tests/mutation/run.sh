#!/usr/bin/env bash
# Mutation run: changes each number, comparison and check text of the
# acceptance programs one at a time (mutate.py), builds each changed program
# with the flags of a build's compile_commands.json (at -O0, against a
# precompiled googletest header, to be quick) and runs that program's tests
# against it (golden trace, list and run order, check sweep; base_acceptance:
# its stand-in board test). A change the tests notice is killed.
#
#   bash tests/mutation/run.sh <build folder> [<program>...]
#
# EVERY=n tries only every n-th change of each program (a sample, for CI);
# IDS="<id>..." only those changes (ids as mutate.py list prints them); JOBS (default 2) changes at a time. Prints a line per change, the
# survivors and the figures; exits 1 when a change survives that
# tests/mutation/survivors.txt does not list (with its reason), 2 on a bad
# setting or a build that fails its own tests unchanged.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: run.sh <build folder> [<program>...]}" && pwd)
shift
programs=("$@")
source "$root/scripts/programs.sh"
[[ ${#programs[@]} -gt 0 ]] || mapfile -t programs < <(all_programs)
every=${EVERY:-1}
jobs=${JOBS:-2}
[[ $every =~ ^[1-9][0-9]*$ && $jobs =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: EVERY and JOBS must be positive integers" >&2; exit 2; }
[[ -f $build/compile_commands.json ]] || { echo "run.sh: $build/compile_commands.json missing (configure with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tavrix-mutation.XXXXXX")
trap 'rm -rf "$work"' EXIT
export MUTATION_WORK=$work MUTATION_BUILD=$build MUTATION_SOURCE_DIR=$root/src

for program in "${programs[@]}"; do
  [[ -f $root/src/$program.cpp ]] || { echo "run.sh: no program $program" >&2; exit 2; }
  # The program's compile command, optimisation and debug information off.
  python3 - "$build/compile_commands.json" "$root/src/$program.cpp" >"$work/$program.flags" <<'PY'
import json, shlex, sys
entries = [e for e in json.load(open(sys.argv[1])) if e["file"] == sys.argv[2]]
if not entries:
    sys.exit("run.sh: %s is not in %s" % (sys.argv[2], sys.argv[1]))
words = entries[0].get("arguments") or shlex.split(entries[0]["command"])
out, skip = [], False
for w in words:
    if skip:
        skip = False
    elif w in ("-o", "-c"):
        skip = True
    elif w.startswith("-O") or w.startswith("-g") or w == sys.argv[2]:
        pass
    else:
        out.append(w)
print("\n".join(out + ["-O0"]))
PY
  mapfile -t flags <"$work/$program.flags"
  mkdir -p "$work/pch-$program/gtest"
  "${flags[0]}" "${flags[@]:1}" -x c++-header "$(echo '#include <gtest/gtest.h>' | "${flags[0]}" "${flags[@]:1}" -x c++ -E -H - 2>&1 >/dev/null | sed -n 's/^\. //p' | head -1)" \
    -o "$work/pch-$program/gtest/gtest.h.gch"
  python3 "$here/mutate.py" list "$root/src/$program.cpp" >"$work/$program.changes"
  # The unchanged source through the same steps must survive, or nothing
  # this run says would mean anything.
  printf '0\t0\tunchanged\n' >>"$work/$program.changes"
done

# Change 0 is the unchanged source (mutate.py writes it for an id of 0).
for program in "${programs[@]}"; do
  baseline=$(bash "$here/kill_one.sh" "$program" 0)
  if [[ $baseline != survived* ]]; then
    echo "run.sh: $program unchanged does not pass its tests this way: $baseline" >&2
    exit 2
  fi
done

for program in "${programs[@]}"; do
  awk -F'\t' -v every="$every" -v p="$program" -v ids="${IDS:-}" '
    BEGIN { n = split(ids, list, " "); for (i = 1; i <= n; i++) only[list[i]] = 1 }
    $1 > 0 && (n ? ($1 in only) : ($1 - 1) % every == 0) { print p, $1 }' "$work/$program.changes"
done | xargs -P "$jobs" -L 1 bash "$here/kill_one.sh" | tee "$work/results"

known=$here/survivors.txt
echo
echo "=== survivors (program, change, line, what; known ones with their reason)"
unexplained=0
while IFS=$'\t' read -r outcome program id line what; do
  [[ $outcome == survived ]] || continue
  reason=$(awk -F'\t' -v p="$program" -v l="$line" -v w="$what" '$1 == p && $2 == l && $3 == w { print $4 }' "$known")
  [[ -n $reason ]] || { reason="NOT EXPLAINED"; unexplained=$((unexplained + 1)); }
  printf '%s\t%s\t%s\t%s\t%s\n' "$program" "$id" "$line" "$what" "$reason"
done <"$work/results"
echo
echo "=== figures (EVERY=$every)"
for program in "${programs[@]}" all; do
  awk -F'\t' -v p="$program" '
    p == "all" || $2 == p { n++; c[$1]++ }
    END { printf "%-18s changes %4d  killed %4d  survived %3d  not built %3d\n", p, n, c["killed"], c["survived"], c["unbuilt"] }
  ' "$work/results"
done
[[ $unexplained -eq 0 ]] || { echo "run.sh: $unexplained change(s) survived without a known reason" >&2; exit 1; }
