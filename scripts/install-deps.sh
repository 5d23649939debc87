#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and the German locale for the locale rerun.
# With --tests also the servers the tests run against.
# Safe to run again: apt-get runs only when a package is missing.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  locales tzdata zlib1g-dev unzip python3
  libsqlite3-dev sqlite3 libjsoncpp-dev
  qt6-base-dev qt6-translations-l10n fonts-liberation2 xvfb xauth
  poppler-utils
  libssh2-1-dev python3-asyncssh openssh-client
  libarchive-dev
  libcurl4-openssl-dev python3-pyftpdlib openssl
  libftdi1-dev python3-crcmod
  libssl-dev
)
# Servers that the tests start on loopback with their own configurations; only the test command installs them
# (on a machine with systemd their packages also start them as services). exFAT through FUSE is the disk without the
# no-replace rename and without hard links that the file layer's tests mount (as root) from an image of their own.
if [ "${1:-}" = --tests ]; then PACKAGES+=(openssh-server vsftpd exfatprogs exfat-fuse fuse3); fi
# The optional libFuzzer build (DOLV_FUZZ, see CMakeLists.txt) needs clang; the suite does not.
if [ "${DOLV_FUZZ:-0}" = 1 ]; then PACKAGES+=(clang-14 libclang-rt-14-dev); fi
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen
fi
