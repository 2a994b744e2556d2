#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent: does nothing when all packages are already present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libspdlog-dev libfmt-dev nlohmann-json3-dev
  libcurl4-openssl-dev libsodium-dev libssl-dev openssl ca-certificates
  libsdl2-dev libstb-dev fonts-dejavu-core
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nginx-light xvfb xauth xdotool curl desktop-file-utils unzip python3 libglib2.0-bin time
  clang libclang-rt-14-dev llvm acl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
