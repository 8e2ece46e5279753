#!/usr/bin/env bash
# Installs what is missing, builds, and starts the desktop program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VQR_BUILD_DIR:-$root/build}
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
bin="$build/bin"
if [[ -x "$bin/VQRManager" ]]; then
  exec "$bin/VQRManager"
fi
echo "The desktop program is not built yet; the libraries and their tests are in $bin."
