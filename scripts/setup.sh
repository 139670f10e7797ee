#!/usr/bin/env bash
# Installs everything caretakerd needs to build, run and test on Debian 12.
# Idempotent: when every package is present it only checks and returns.
set -euo pipefail

packages=(
  build-essential g++ cmake pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  qtbase5-dev qtbase5-dev-tools
  gsoap libgsoap-dev
  libboost-thread1.74-dev libboost-system1.74-dev libboost-filesystem1.74-dev
  libboost-regex1.74-dev libboost-iostreams1.74-dev libboost-date-time1.74-dev
  libminizip-dev zlib1g-dev uuid-dev libexpat1-dev
  libavutil-dev
  unzip zip p7zip-full libxml2-utils python3-zeep iproute2 curl util-linux procps
  nginx-light  # the download peer of the benchmark (bench/caretakerd_bench.py)
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # Installing packages must not start services (nginx would listen on 80).
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
    $SUDO chmod 755 /usr/sbin/policy-rc.d
    trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi
