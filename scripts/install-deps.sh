#!/usr/bin/env bash
# Installs the Debian packages named on the command line (plus the build
# basics) that are not installed yet. Needs root when something is missing.
set -euo pipefail

# The acceptance station's libraries: SQLite with SQLiteCpp, toml++, CLI11,
# OpenSSL's libcrypto, libmicrohttpd (its panel's HTTP front), libpqxx with
# libpq (the central records), Qpid Proton C++ (the CFX sender's AMQP client).
packages=(cmake make g++ libgtest-dev googletest nlohmann-json3-dev
          libsqlite3-dev libsqlitecpp-dev libtomlplusplus-dev libcli11-dev libssl-dev libmicrohttpd-dev
          libpq-dev libpqxx-dev libqpid-proton-cpp12-dev "$@")
missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# A package of another architecture (libc6:armhf) needs that architecture
# enabled in dpkg before apt-get update sees its packages.
for pkg in "${missing[@]}"; do
  case $pkg in
    *:*)
      arch=${pkg##*:}
      if [ "$arch" != "$(dpkg --print-architecture)" ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        dpkg --add-architecture "$arch"
      fi ;;
  esac
done
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
