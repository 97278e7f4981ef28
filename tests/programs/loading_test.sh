#!/usr/bin/env bash
# What the dynamic linker does at each start of a program on the stand-in,
# read with the build's readelf and nm (the cross ones in a cross build):
# - no program's run path has an empty entry, which the dynamic linker reads
#   as the current folder: each start would look for every library there
#   first (and a library left there would be loaded);
# - the stand-in exports the device library's interface, ScopedBench and
#   its models' type information only, so a start does not look up the
#   simulator's symbols.
# Usage: loading_test.sh <readelf> <nm> <libtavrix_sim.so> <program>...
set -euo pipefail
readelf=$1 nm=$2 stand_in=$3
shift 3
fail() { echo "FAIL: $*" >&2; exit 1; }

for program in "$@"; do
  name=$(basename "$program")
  path=$("$readelf" -d "$program" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p')
  [ -n "$path" ] || fail "$name has no run path to find the stand-in by"
  case ":$path:" in
    *::*) fail "$name: run path '$path' has an empty entry (the current folder)" ;;
  esac
  echo "ok: $name run path $path"
done

interface='^(_ZN(12TavrixModule|12TavrixLogger|10Aio_Module|11RelayModule|9PwmModule|17TemperatureModule)|_ZT[VIS](12TavrixModule|12TavrixLogger|10Aio_Module|11RelayModule|9PwmModule|17TemperatureModule)$|_Z8i2c_openPKc$|_ZN10tavrix_sim11ScopedBench|_ZT[IS]N10tavrix_sim[0-9]+[A-Za-z]*ModelE$)'
exported=$("$nm" -D --defined-only "$stand_in" | awk '{print $3}' | grep -v '^_\(init\|fini\)$')
grep -q '^_ZN10Aio_Module4initEv$' <<<"$exported" || fail "$stand_in does not export Aio_Module::init"
stray=$(grep -Ev "$interface" <<<"$exported" || true)
[ -z "$stray" ] || fail "$stand_in exports more than the interface, ScopedBench and the models' type information: $(head -5 <<<"$stray" | tr '\n' ' ')"
echo "ok: $(wc -l <<<"$exported") symbols exported by $(basename "$stand_in"), all of the interface, ScopedBench or the models' type information"
