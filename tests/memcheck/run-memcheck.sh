#!/usr/bin/env bash
# run-memcheck.sh <valgrind> <expected exit status> <program> [scenario file]
# Runs one program under valgrind memcheck on the default simulated module,
# or on the faulty one the scenario describes. Passes when memcheck found no
# error and no definite or indirect leak, and the program exited as
# expected (so the fault really reached it).
set -u
valgrind=$1 expected=$2 program=$3 scenario=${4:-}
unset TAVRIX_SIM_TRACE
if [ -n "$scenario" ]; then
  export TAVRIX_SIM_SCENARIO=$scenario
else
  unset TAVRIX_SIM_SCENARIO
fi

memcheck_failed=99
"$valgrind" --tool=memcheck --quiet --error-exitcode=$memcheck_failed \
  --leak-check=full --show-leak-kinds=definite,indirect \
  --errors-for-leak-kinds=definite,indirect --track-origins=yes "$program"
status=$?
if [ "$status" -eq "$memcheck_failed" ]; then
  echo "memcheck: errors or leaks in $program (see above)"
  exit 1
fi
if [ "$status" -ne "$expected" ]; then
  echo "memcheck: $program exited with $status, expected $expected"
  exit 1
fi
echo "memcheck: $program clean, exit status $status"
