#!/usr/bin/env bash
# Runs a command against a stand-in base board: a fake /usr/bin/python and
# fake check scripts /usr/bin/KRSoftware/KR_init.py, KR_test.py and
# KR_exit.py, visible only inside a private mount namespace (an overlay on
# /usr/bin). The real /usr/bin, /bin/sh included, stays usable in there and
# nothing on the machine changes.
#
#   fake-board.sh [--log FILE] [--status FILE] [--no-python] [--] COMMAND [ARG...]
#
#   --log FILE     every run of the interpreter appends one line to FILE: its
#                  command line, e.g. "/usr/bin/python /usr/bin/KRSoftware/KR_test.py SPI"
#   --status FILE  what each script does, one line per script and argument:
#                      KR_test.py SPI 1          exit with status 1
#                      KR_init.py -fromfile 3    exit with status 3
#                      KR_test.py GETMAC kill    die by SIGKILL
#                      KR_exit.py 2              (KR_exit.py takes no argument)
#                  a status is 0 to 255 or kill; a script not listed exits 0;
#                  blanks and tabs separate, blank lines and lines starting
#                  with # are ignored; a script and argument listed twice,
#                  an unknown script or a malformed line is an error
#   --no-python    no /usr/bin/python at all (the fake scripts stay)
#
# Example: bash tests/base_board/fake-board.sh -- build-simulated/src/base_acceptance
#
# Exit status: the command's; 2 for a bad command line; 125, with one line
# on standard error, when the --status file cannot be read or holds a bad
# line, or the --log file cannot be written (checked before anything runs);
# 77 when the namespace or the overlay cannot be made (needs root, or
# unprivileged user namespaces for `unshare -r`).
# The overlay's layers live in a temporary folder removed on return; the
# mount dies with the namespace when the command's processes end.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

usage() {
  sed -n '8,23p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

absolute() {
  case $1 in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s\n' "$PWD/$1" ;;
  esac
}

log=/dev/null
status=/dev/null
python=yes
while [ $# -gt 0 ]; do
  case $1 in
    --log) [ $# -ge 2 ] || usage; log=$(absolute "$2"); shift 2 ;;
    --status) [ $# -ge 2 ] || usage; status=$(absolute "$2"); shift 2 ;;
    --no-python) python=no; shift ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || usage

bad_setting() {
  echo "fake-board: $*" >&2
  exit 125
}

# The status table, checked whole and written out with one blank between
# fields, as the fake scripts look it up: "<script>[ <argument>] <status>".
normalised_status_table() {
  local number=0 line fields key outcome
  local -A seen=()
  while IFS= read -r line || [ -n "$line" ]; do
    number=$((number + 1))
    IFS=$' \t\r' read -r -a fields <<<"$line"
    [ ${#fields[@]} -gt 0 ] || continue
    case ${fields[0]} in '#'*) continue ;; esac
    local where="status file $status line $number"
    case ${fields[0]}:${#fields[@]} in
      KR_init.py:3 | KR_test.py:3 | KR_exit.py:2) ;;
      KR_init.py:* | KR_test.py:*) bad_setting "$where: expected '${fields[0]} <argument> <status>'" ;;
      KR_exit.py:*) bad_setting "$where: expected 'KR_exit.py <status>' (it takes no argument)" ;;
      *) bad_setting "$where: unknown script '${fields[0]}' (known: KR_init.py, KR_test.py, KR_exit.py)" ;;
    esac
    outcome=${fields[${#fields[@]} - 1]}
    key=${fields[*]:0:${#fields[@]}-1}
    case $outcome in
      kill) ;;
      [0-9] | [0-9][0-9] | [0-9][0-9][0-9])
        outcome=$((10#$outcome))
        [ "$outcome" -le 255 ] || bad_setting "$where: status $outcome out of range (0 to 255, or kill)" ;;
      *) bad_setting "$where: status '$outcome' is not 0 to 255 or kill" ;;
    esac
    [ -z "${seen[$key]:-}" ] || bad_setting "$where: '$key' already given on line ${seen[$key]}"
    seen[$key]=$number
    printf '%s %s\n' "$key" "$outcome"
  done <"$status"
}

# Every setting checked before anything is made or run.
if [ "$status" != /dev/null ]; then
  [ -f "$status" ] && [ -r "$status" ] || bad_setting "status file $status: not a readable file"
fi
table=$(normalised_status_table) || exit $?
if [ "$log" != /dev/null ]; then
  [ ! -d "$log" ] || bad_setting "log file $log: is a folder"
  [ -d "$(dirname "$log")" ] || bad_setting "log file $log: its folder does not exist"
  [ -w "$(dirname "$log")" ] || [ -w "$log" ] || bad_setting "log file $log: its folder is not writable"
  [ ! -e "$log" ] || [ -w "$log" ] || bad_setting "log file $log: not writable"
  { : >>"$log"; } 2>/dev/null || bad_setting "log file $log: cannot be written"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/fake-board.XXXXXX")
trap 'rm -rf "$work"' EXIT
printf '%s\n' "$table" >"$work/status"
mkdir -p "$work/upper/KRSoftware" "$work/overlay-work"
install -m 755 "$here/fake-python" "$work/upper/python"
for script in KR_init.py KR_test.py KR_exit.py; do
  install -m 755 "$here/fake-check-script" "$work/upper/KRSoftware/$script"
done
# Where the fakes log and look up their outcome; read line by line, so any
# path works.
printf 'log=%s\nstatus=%s\n' "$log" "$work/status" >"$work/upper/KRSoftware/.fake-board"

if [ "$(id -u)" -eq 0 ]; then
  namespace=(unshare --mount --propagation private)
else
  namespace=(unshare --map-root-user --mount --propagation private)
fi

# Inside: mount, mark the set-up done, then become the command.
set +e
"${namespace[@]}" /bin/sh -c '
  work=$1 python=$2
  shift 2
  mount -t overlay fake-board \
    -o "lowerdir=/usr/bin,upperdir=$work/upper,workdir=$work/overlay-work" /usr/bin || exit 1
  if [ "$python" = no ]; then rm -f /usr/bin/python || exit 1; fi
  : >"$work/ready" || exit 1
  exec "$@"' fake-board "$work" "$python" "$@"
result=$?
set -e

if [ ! -e "$work/ready" ]; then
  echo "fake-board: cannot make a private mount namespace with an overlay on /usr/bin" \
    "(${namespace[*]}); needs root or unprivileged user namespaces" >&2
  exit 77
fi
exit $result
