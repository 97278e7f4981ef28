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
#                  a script not listed exits 0; lines starting with # are ignored
#   --no-python    no /usr/bin/python at all (the fake scripts stay)
#
# Example: bash tests/base_board/fake-board.sh -- build-simulated/src/base_acceptance
#
# Exit status: the command's; 77 when the namespace or the overlay cannot be
# made (needs root, or unprivileged user namespaces for `unshare -r`).
# The overlay's layers live in a temporary folder removed on return; the
# mount dies with the namespace when the command's processes end.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

usage() {
  sed -n '8,19p' "$0" | sed 's/^# \{0,1\}//' >&2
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

work=$(mktemp -d "${TMPDIR:-/tmp}/fake-board.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/upper/KRSoftware" "$work/overlay-work"
install -m 755 "$here/fake-python" "$work/upper/python"
for script in KR_init.py KR_test.py KR_exit.py; do
  install -m 755 "$here/fake-check-script" "$work/upper/KRSoftware/$script"
done
# Where the fakes log and look up their outcome; read line by line, so any
# path works.
printf 'log=%s\nstatus=%s\n' "$log" "$status" >"$work/upper/KRSoftware/.fake-board"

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
