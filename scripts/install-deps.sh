#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Does nothing when all are present,
# so it is cheap to run before every build. With --fuzz it also installs clang and its sanitizer
# and libFuzzer runtimes, which only `make fuzz` needs.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  nlohmann-json3-dev
  libicu-dev
  libssl-dev libssl3
  libcurl4-openssl-dev libcurl4
  libgtest-dev libgmock-dev
  libbenchmark-dev openssl ca-certificates
  qt6-base-dev qt6-qpa-plugins qt6-svg-dev fonts-dejavu-core fonts-symbola
  libcmark-gfm-dev libcmark-gfm-extensions-dev
  libxcb1-dev xvfb xauth
  time
  mercurial darcs brz
)
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang libclang-rt-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
