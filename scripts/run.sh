#!/usr/bin/env bash
# Installs what is missing, builds Vesk and starts it against the simulated machine.
# Arguments are passed to vesk (for example --settings, or a probe option).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target vesk vesk-sim
exec build/src/vesk "$@"
