#!/usr/bin/env bash
# One change of one program: writes it, builds it and runs that program's
# tests against it. Prints one line: <outcome> <program> <id> <line> <what>,
# outcome killed, survived or unbuilt (the compiler refused it under the
# project's flags). Called by run.sh, with its settings in the environment
# (MUTATION_WORK, MUTATION_BUILD, MUTATION_SOURCE_DIR).
set -uo pipefail
program=$1 id=$2
here=$(cd "$(dirname "$0")" && pwd)
source_file=$MUTATION_SOURCE_DIR/$program.cpp
dir=$MUTATION_WORK/$program-$id
mkdir -p "$dir"
what=$(awk -F'\t' -v id="$id" '$1 == id { print $2 "\t" $3 }' "$MUTATION_WORK/$program.changes")
python3 "$here/mutate.py" write "$source_file" "$id" "$dir/$program.cpp" || exit 1

finish() {
  printf '%s\t%s\t%s\t%s\n' "$1" "$program" "$id" "$what"
  [[ $1 == survived ]] || rm -rf "$dir"
  exit 0
}

mapfile -t flags <"$MUTATION_WORK/$program.flags"
compiler=${flags[0]}
if ! "$compiler" -I"$MUTATION_WORK/pch-$program" -Winvalid-pch "${flags[@]:1}" \
     -o "$dir/$program.o" -c "$dir/$program.cpp" 2>"$dir/compile.log"; then
  finish unbuilt
fi
link=$(<"$MUTATION_BUILD/src/CMakeFiles/$program.dir/link.txt")
link=${link/CMakeFiles\/$program.dir\/$program.cpp.o/$dir/$program.o}
link=${link/ -o $program / -o $dir/$program }
(cd "$MUTATION_BUILD/src" && eval "$link") >"$dir/link.log" 2>&1 || finish unbuilt

tests=$MUTATION_BUILD/tests
override=--program=$program=$dir/$program
run() { timeout 600 "$@" "$override" --gtest_brief=1 >>"$dir/tests.log" 2>&1; }
if [[ $program == base_acceptance ]]; then
  run "$tests/base_acceptance_test" --gtest_filter="*BaseAcceptanceOnFakeBoard*" || finish killed
else
  # Quickest first: most changes alter a call or a value of the good run.
  run "$tests/golden_trace_test" --gtest_filter="*/$program" || finish killed
  run "$tests/program_runs_test" --gtest_filter="*/$program" || finish killed
  run "$tests/check_sweep_test" --gtest_filter="*/$program" || finish killed
fi
finish survived
