#!/usr/bin/env bash
# Configures (once) and builds the suite with Ninja into ${VQR_BUILD_DIR:-build}.
# Extra arguments go to cmake at configure time, e.g. -DVQR_SANITIZE=ON.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VQR_BUILD_DIR:-$root/build}
if [[ ! -f "$build/build.ninja" || $# -gt 0 ]]; then
  cmake -S "$root" -B "$build" -G Ninja "$@"
fi
cmake --build "$build"
