#!/usr/bin/env bash
# Installs the Debian packages that building and testing kestrum need, when they are missing.
# Usage: scripts/deps.sh [extra package ...]
set -euo pipefail

packages=(cmake g++ ninja-build pkgconf libgtest-dev libgmock-dev libcpp-httplib-dev zstd "$@")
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
