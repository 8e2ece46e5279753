#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite through CTest.
# Extra arguments go to ctest, e.g. -L framesift for one library's tests.
# VQR_JOBS=N caps both the build jobs and the tests run at once (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VQR_BUILD_DIR:-$root/build}
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
cd "$build"
exec ctest --output-on-failure -j"${VQR_JOBS:-$(nproc)}" "$@"
