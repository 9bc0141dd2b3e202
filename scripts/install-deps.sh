#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: quiet and quick when everything is already there.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libssl-dev openssl libfmt-dev
  libbz2-dev bzip2 lzma-dev liblzma-dev xz-utils libdivsufsort-dev zlib1g-dev
  bsdiff zip unzip 7zip time libzip-dev
  python3 python3-cryptography
  nlohmann-json3-dev
  qt6-base-dev fonts-dejavu-core fonts-liberation2
  libjson-c-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
