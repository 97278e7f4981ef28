#!/usr/bin/env bash
# The panel's service as the package ships it: the unit's sandbox rated by
# `systemd-analyze security --offline=true` (exposure at most 2.0, "OK"),
# the package lintian-clean, and, as root, the package installed, served
# from, upgraded, removed and purged in a throwaway root: an overlay of this
# machine's root in a private mount namespace, where dpkg, adduser and the
# maintainer scripts run for real and whose changes vanish with it. There
# `systemd-analyze verify` checks the installed unit against the installed
# program. Without root only the first two run (exit 77: skipped).
# Usage: service_test.sh <build-dir>
#        service_test.sh --in-namespace <work> <deb> <upgrade-deb>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/package_build.sh"
unit_name=acceptance-station.service
unit_path=/lib/systemd/system/$unit_name
user=acceptance-station
state=/var/lib/acceptance-station
conffile=/etc/acceptance-station/station.toml

# --- In the private mount namespace (as root) -----------------------------
lifecycle() {
  local work=$1 deb=$2 upgrade=$3
  mount --make-rprivate /
  mount -t tmpfs -o size=512m tmpfs "$work/ns"
  mkdir "$work/ns/upper" "$work/ns/work" "$work/ns/root"
  root=$work/ns/root
  mount -t overlay overlay -o "lowerdir=/,upperdir=$work/ns/upper,workdir=$work/ns/work" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mkdir -p "$root/run/test-debs"
  cp "$deb" "$root/run/test-debs/v1.deb"
  cp "$upgrade" "$root/run/test-debs/v2.deb"
  in_root() { chroot "$root" "$@"; }
  # Every dpkg call without a terminal: a question fails instead of waiting.
  dpkg_in_root() { in_root dpkg "$@" </dev/null >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg $*"; }; }
  package=$(dpkg-deb -f "$deb" Package)
  ! in_root getent passwd "$user" >/dev/null || fail "this machine already has the user $user"

  dpkg_in_root -i /run/test-debs/v1.deb
  echo "ok: installed $(basename "$deb")"
  local entry uid
  entry=$(in_root getent passwd "$user") || fail "postinst made no user $user"
  IFS=: read -r _ _ uid gid _ home shell <<<"$entry"
  [ "$uid" -lt 1000 ] || fail "$user is not a system user (uid $uid)"
  [ "$home" = "$state" ] && [ "$shell" = /usr/sbin/nologin ] || fail "$user: home $home, shell $shell"
  [ "$(in_root getent group "$user" | cut -d: -f3)" = "$gid" ] || fail "$user's group is not its own"
  if in_root getent group dialout >/dev/null; then
    in_root id -nG "$user" | grep -qw dialout || fail "$user is not in dialout (the serial ports)"
  fi
  # (Names as the root's own user database has them.)
  [ "$(in_root stat -c '%U:%G %a' "$state")" = "$user:$user 750" ] || fail "$state: $(in_root stat -c '%U:%G %a' "$state")"
  [ -f "$root$unit_path" ] || fail "no $unit_path"
  in_root dpkg-query -W -f='${Conffiles}\n' "$package" | grep -q "^ $conffile " || fail "$conffile is not a conffile"
  echo "ok: user $user (uid $uid, system), its group, $state, the unit and the conffile"

  in_root systemd-analyze verify --man=no "$unit_path" >"$work/verify.log" 2>&1 \
    || { cat "$work/verify.log" >&2; fail "systemd-analyze verify $unit_path"; }
  [ ! -s "$work/verify.log" ] || { cat "$work/verify.log" >&2; fail "systemd-analyze verify complained"; }
  echo "ok: systemd-analyze verify $unit_path: no complaint"

  # What the unit starts, as its user, with the shipped configuration: the
  # records come to be in the state folder.
  # (setpriv execs: the process started here is the server.)
  chroot "$root" setpriv --reuid="$user" --regid="$user" --init-groups \
    /usr/bin/acceptance-station --config "$conffile" serve --listen 127.0.0.1:0 >"$work/serve.out" 2>"$work/serve.err" &
  serve_pid=$!
  trap 'kill "$serve_pid" 2>/dev/null || true' EXIT
  local port="" i
  for i in $(seq 100); do
    port=$(sed -n 's|.*panel on http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$work/serve.out")
    [ -n "$port" ] || ! kill -0 "$serve_pid" 2>/dev/null || { sleep 0.1; continue; }
    break
  done
  [ -n "$port" ] || { kill "$serve_pid" 2>/dev/null; cat "$work/serve.err" >&2; fail "serve as $user did not start"; }
  local status
  status=$(curl --noproxy '*' -fsS --max-time 10 "http://127.0.0.1:$port/api/status") \
    || { kill "$serve_pid"; fail "GET /api/status"; }
  kill -TERM "$serve_pid"
  wait "$serve_pid" || fail "serve did not end cleanly on SIGTERM: $(cat "$work/serve.err")"
  trap - EXIT
  grep -Eq '"running": *false' <<<"$status" || fail "/api/status: $status"
  [ "$(in_root stat -c %U "$state/records.db" 2>/dev/null)" = "$user" ] || fail "no records of $user in $state"
  echo "ok: serve ran as $user from the shipped configuration, its records in $state"

  # The operator's own configuration and the records outlive an upgrade.
  echo '# changed on this station' >>"$root$conffile"
  dpkg_in_root -i /run/test-debs/v2.deb
  [ "$(in_root dpkg-query -W -f='${Version}' "$package")" = "$(dpkg-deb -f "$upgrade" Version)" ] \
    || fail "the upgrade was not installed"
  [ "$(in_root id -u "$user")" = "$uid" ] || fail "the upgrade changed $user's uid"
  grep -q '^# changed on this station$' "$root$conffile" || fail "the upgrade lost the change to $conffile"
  [ -f "$root$state/records.db" ] || fail "the upgrade lost the records"
  echo "ok: upgraded to $(dpkg-deb -f "$upgrade" Version); user, changed configuration and records kept"

  dpkg_in_root -r "$package"
  [ ! -e "$root$unit_path" ] || fail "remove left the unit"
  [ -f "$root$conffile" ] && [ -f "$root$state/records.db" ] || fail "remove took the configuration or the records"
  echo "ok: removed; configuration and records kept"

  dpkg_in_root -P "$package"
  [ ! -e "$root/etc/acceptance-station" ] || fail "purge left /etc/acceptance-station: $(ls -A "$root/etc/acceptance-station")"
  [ ! -e "$root$state" ] || fail "purge left $state"
  [ ! -e "$root/etc/systemd/system/$unit_name" ] || fail "purge left a mask of the unit"
  ! ls "$root/var/lib/systemd/deb-systemd-helper-enabled/" 2>/dev/null | grep -q acceptance-station \
    || fail "purge left deb-systemd-helper's state of the unit"
  [ "$(in_root id -u "$user")" = "$uid" ] || fail "purge removed the system user (Debian keeps it)"
  echo "ok: purged: configuration, records, unit state gone; the system user kept"

  # A new install takes the user that is there.
  dpkg_in_root -i /run/test-debs/v2.deb
  [ "$(in_root id -u "$user")" = "$uid" ] && [ -d "$root$state" ] || fail "reinstall after purge"
  echo "ok: installed again after the purge, same user"
}

if [ "${1:-}" = --in-namespace ]; then
  shift
  lifecycle "$@"
  exit 0
fi

# --- The package and its static checks ------------------------------------
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_package "$build" "$work"

dpkg-deb -x "$deb" "$work/unpacked"
unit=$work/unpacked$unit_path
[ -f "$unit" ] || fail "the package has no $unit_path"
grep -qx "ExecStart=/usr/bin/acceptance-station --config $conffile serve" "$unit" || fail "the unit does not serve $conffile"
[ -f "$work/unpacked$conffile" ] || fail "the package has no $conffile"
# The pages the unit points to are in the package: which user runs what.
docs=$(sed -n 's/^Documentation=//p' "$unit" | tr ' ' '\n' | sed -n 's|^file://||p')
for page in station.md operator.md; do grep -q "/$page\$" <<<"$docs" || fail "the unit's Documentation= lacks $page"; done
for doc in $docs; do [ -f "$work/unpacked$doc" ] || fail "the unit names $doc, which the package lacks"; done
echo "ok: the unit's Documentation= names $(wc -w <<<"$docs") pages of the package"
tr ',' '\n' <<<"$(dpkg-deb -f "$deb" Depends)" | awk '{print $1}' | grep -qx adduser \
  || fail "Depends lacks adduser, which postinst runs"

# The rating, on the unit as shipped: "Overall exposure level for X: 1.4 OK".
# --threshold (tenths) fails the command itself above 2.0.
rating=$(systemd-analyze security --offline=true --threshold=20 --no-pager "$unit" 2>&1) \
  || { echo "$rating" >&2; fail "systemd-analyze security: exposure above 2.0"; }
overall=$(grep -o 'Overall exposure level for [^:]*: [0-9.]* [A-Z]*' <<<"$rating") || fail "no overall exposure: $rating"
read -r exposure verdict <<<"${overall##*: }"
awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' && [ "$verdict" = OK ] || fail "exposure $exposure $verdict"
echo "ok: systemd-analyze security: $overall"

bash "$here/lintian_check.sh" "$deb"

if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
  echo "skipped: install, upgrade and purge need root and unshare"
  exit 77
fi
# The upgrade: the same package with a later version.
dpkg-deb -R "$deb" "$work/v2"
version=$(dpkg-deb -f "$deb" Version)
sed -i "s/^Version: .*/Version: $version+1/" "$work/v2/DEBIAN/control"
dpkg-deb -b "$work/v2" "$work/upgrade.deb" >/dev/null
mkdir "$work/ns"
unshare --mount --fork -- bash "$0" --in-namespace "$work" "$deb" "$work/upgrade.deb"
