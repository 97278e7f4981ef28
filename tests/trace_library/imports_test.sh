#!/usr/bin/env bash
# The trace library works only while the programs call the device library's
# operations by their own symbols: on a global object of a known class the
# compiler calls the class's member directly, not through the virtual table
# (which the device library fills itself). Checks, with the build's nm, that
# each module program imports the operations it calls by name, and that the
# trace library defines every device library function a program imports,
# and nothing else.
# Usage: imports_test.sh <nm> <libtavrix_trace.so> <program>...
set -euo pipefail
nm=$1 library=$2
shift 2
fail() { echo "FAIL: $*" >&2; exit 1; }

# The module classes' functions and i2c_open; RelayModuleCount is a data
# member, copied into the program, which the trace library leaves alone.
interface='^(_ZN(10Aio_Module|11RelayModule|9PwmModule|17TemperatureModule)|_Z8i2c_openPKc$)'

# What each program calls (its source), by mangled name.
calls() {
  local aio=_ZN10Aio_Module relay=_ZN11RelayModule pwm=_ZN9PwmModule temp=_ZN17TemperatureModule
  case $1 in
    aio_acceptance) echo "${aio}C1EiP12TavrixLogger ${aio}D1Ev ${aio}14ConnectionTestEv ${aio}4initEv
      ${aio}12get_InputBitEhPb ${aio}17get_InputRegisterEhPt ${aio}18set_OutputRegisterEht
      ${aio}18get_OutputRegisterEhPt" ;;
    relay_acceptance) echo "_Z8i2c_openPKc ${relay}C1EihP12TavrixLogger ${relay}14ConnectionTestEv
      ${relay}4initEv ${relay}13set_OutputBitEhb ${relay}18set_OutputRegisterEht ${relay}18get_OutputRegisterEhPt" ;;
    pwm_acceptance) echo "_Z8i2c_openPKc ${pwm}C1EiiP12TavrixLoggeri ${pwm}D1Ev ${pwm}14ConnectionTestEv ${pwm}4initEv" ;;
    temp_acceptance) echo "${temp}C1EhP12TavrixLogger ${temp}D1Ev ${temp}14ConnectionTestEv ${temp}4initEv" ;;
    *) fail "no list of calls for $1" ;;
  esac
}

defined=$("$nm" -D --defined-only "$library" | awk '{print $3}' | grep -v '^_\(init\|fini\)$' | sort)
[ -n "$defined" ] || fail "$library defines nothing"
stray=$(grep -Ev "$interface" <<<"$defined" || true)
[ -z "$stray" ] || fail "$library exports more than the device library's functions: $stray"
grep -q RelayModuleCount <<<"$defined" && fail "$library defines the relay's module count"

for program in "$@"; do
  name=$(basename "$program")
  imported=$("$nm" -D --undefined-only "$program" | awk '{print $2}' | sed 's/@.*//' | sort)
  for symbol in $(calls "$name"); do
    grep -qxF "$symbol" <<<"$imported" || fail "$name does not call $symbol by name (through the virtual table?)"
  done
  for symbol in $(grep -E "$interface" <<<"$imported" | grep -v RelayModuleCount || true); do
    grep -qxF "$symbol" <<<"$defined" || fail "$name imports $symbol, which the trace library does not define"
  done
  echo "ok: $name imports $(calls "$name" | wc -w) operations by name, all defined by the trace library"
done
