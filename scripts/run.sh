#!/usr/bin/env bash
# Installs what is missing, builds Vesk and starts it against the simulated machine. Arguments
# are passed to vesk (for example --settings, or a probe option). Each phase prints one line;
# build/ is configured as scripts/test.sh configures it, so that script rebuilds nothing this one
# built.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
echo "== installing what is missing"
scripts/install-deps.sh
vesk_phase "configuring build/" build/logs/configure.log vesk_configure build "${VESK_BUILD_OPTIONS[@]}"
vesk_phase "building vesk and vesk-sim" build/logs/build.log \
  cmake --build build -j"$(nproc)" --target vesk vesk-sim

# What a newcomer needs before the app takes the terminal: where its machine is, how to knock.
machine=$(build/src/vesk-sim status 2>/dev/null | sed -n 's|^Machine file: \(.*\)/machine\.json.*|\1|p') || true
echo "   simulated machine: ${machine:-unknown}"
echo "   knock from another terminal, in $PWD: build/src/vesk-sim tap, then build/src/vesk-sim events"
echo "   Ctrl-C quits"

echo "== starting vesk"
exec build/src/vesk "$@"
