#!/usr/bin/env bash
# Installs the dependencies, builds caretakerd and runs it in the foreground
# (as root: it sets its scheduling class and binds ports 8070 and 3702).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
exec build/zelmaintenance/caretakerd "$@"
