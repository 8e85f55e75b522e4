#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that building and testing kestrum need, when they are missing:
# with --build-only, those that building the tools needs.
# Usage: scripts/deps.sh [--build-only] [extra package ...]
set -euo pipefail

# The web server of kestrum-book serve uses libmicrohttpd, found with pkg-config; compressed
# input is read with zlib, libbz2, liblzma and libzstd, archives with libarchive; the opening
# explorer keeps its database in RocksDB, linked statically with the snappy and lz4 it uses.
packages=(cmake g++ ninja-build pkgconf libmicrohttpd-dev zlib1g-dev libbz2-dev liblzma-dev
  libzstd-dev librocksdb-dev libsnappy-dev liblz4-dev libarchive-dev)
if [ "${1:-}" = --build-only ]; then
  shift
else
  # The page of kestrum-book serve is tested in headless Chromium, driven by Selenium; the
  # archives that kestrum reads are made with bsdtar, gzip files of BGZF members with bgzip.
  packages+=(libgtest-dev libgmock-dev zstd gzip bzip2 xz-utils chromium chromium-driver
    python3-selenium libarchive-tools tabix)
fi
packages+=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
