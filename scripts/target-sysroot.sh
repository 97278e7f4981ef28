#!/usr/bin/env bash
# Unpacks Debian's packages of the libraries the station links, built for
# the target (armhf), into a folder of the cross build (a sysroot beside the
# cross toolchain's), with their control files (control/<package>/), whose
# shlibs name the target packages for the Debian package's dependencies.
# Nothing is installed: the target packages need not co-install with the
# build machine's.
#   target-sysroot.sh FOLDER [ARCH]     (needs root the first time: apt)
set -euo pipefail
dir=${1:?usage: target-sysroot.sh FOLDER [ARCH]}
arch=${2:-armhf}
# libmicrohttpd (the panel's HTTP front) brings GnuTLS. libpq (the central records' client,
# under libpqxx) brings Kerberos, LDAP with SASL and GnuTLS, and what they
# need in turn (apt-cache depends --recurse libpq5); Qpid Proton C++ (the
# CFX sender's AMQP client) brings Proton's C libraries; the C and C++
# runtimes come with the cross toolchain.
packages=(libsqlite3-0 libsqlite3-dev libsqlitecpp-dev libssl3 libssl-dev libmicrohttpd12 libmicrohttpd-dev
          zlib1g
          libpq5 libpq-dev libpqxx-6.4 libpqxx-dev
          libgssapi-krb5-2 libkrb5-3 libk5crypto3 libkrb5support0 libcom-err2 libkeyutils1
          libldap-2.5-0 libsasl2-2
          libgnutls30 libp11-kit0 libffi8 libidn2-0 libunistring2 libtasn1-6 libnettle8 libhogweed6 libgmp10
          libqpid-proton11 libqpid-proton11-dev libqpid-proton-cpp12 libqpid-proton-cpp12-dev)
wanted="$arch ${packages[*]}"
if [ -f "$dir/.packages" ] && [ "$(cat "$dir/.packages")" = "$wanted" ]; then
  exit 0
fi

if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
  dpkg --add-architecture "$arch"
  apt-get update -qq
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! (cd "$work" && apt-get download -qq "${packages[@]/%/:$arch}" >/dev/null 2>"$work/download.err"); then
  # Package lists made before the architecture was added know none of it.
  apt-get update -qq
  (cd "$work" && apt-get download -qq "${packages[@]/%/:$arch}" >/dev/null)
fi

rm -rf "$dir"
mkdir -p "$dir/control"
for deb in "$work"/*.deb; do
  package=$(dpkg-deb -f "$deb" Package)
  dpkg-deb -x "$deb" "$dir"
  dpkg-deb -e "$deb" "$dir/control/$package"
  echo "unpacked $(basename "$deb")"
done
echo "$wanted" >"$dir/.packages"
