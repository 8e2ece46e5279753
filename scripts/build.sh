#!/usr/bin/env bash
# Configures (once) and builds the suite with Ninja into ${VQR_BUILD_DIR:-build}.
# Extra arguments go to cmake at configure time, e.g. -DVQR_SANITIZE=ON.
# VQR_JOBS=N caps the parallel build jobs (CMAKE_BUILD_PARALLEL_LEVEL works as well).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VQR_BUILD_DIR:-$root/build}
if [[ ! -f "$build/build.ninja" || $# -gt 0 ]]; then
  cmake -S "$root" -B "$build" -G Ninja "$@"
fi
cmake --build "$build" ${VQR_JOBS:+-j "$VQR_JOBS"}
