#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Chipwright needs.
# Idempotent: packages already present are skipped, so a second run costs a dpkg query.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libfox-1.6-dev libasprintf-dev gettext
  googletest libgtest-dev libbenchmark-dev
  srecord python3 python3-intelhex
  xvfb xauth xdotool x11-utils
  fp-utils xchm libchm-bin
  clang libclang-rt-14-dev
  tzdata
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
