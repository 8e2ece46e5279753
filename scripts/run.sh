#!/usr/bin/env bash
# Installs what is missing, builds, and starts the desktop program.
#
#   scripts/run.sh          with two simulated recorders (VQR9A0001, VQR9A0002; password 888888)
#   scripts/run.sh --real   with real recorders on USB, through Debian's adb and libmtp
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VQR_BUILD_DIR:-$root/build}
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
bin="$build/bin"
if [[ ! -x "$bin/VQRManager" ]]; then
  echo "run.sh: the desktop program was not built; see the build output above." >&2
  exit 1
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run.sh: no display; run it in a desktop session (or under xvfb-run -a)." >&2
  exit 1
fi

if [[ "${1:-}" == "--real" ]]; then
  # The program runs <program folder>/VQR/adb: point it at Debian's adb.
  ln -sfn "$(command -v adb)" "$bin/VQR/adb"
  exec env VQR_MTP_BACKEND=libmtp "$bin/VQRManager"
fi

# Simulated recorders: folders under VQR/sim, each with a few sample recordings.
if [[ -L "$bin/VQR/adb" ]]; then
  cp -f "$bin/vqr-adbsim" "$bin/VQR/adb" 2>/dev/null || true
fi
sim="$bin/VQR/sim"
for serial in VQR9A0001 VQR9A0002; do
  if [[ ! -d "$sim/recorders/$serial" ]]; then
    VQR_SIM_ROOT="$sim" "$bin/VQR/adb" sim create "$serial" >/dev/null
  fi
  "$bin/VQR/vqr-make-samples" "$sim/recorders/$serial" >/dev/null
done
echo "Two simulated recorders are plugged in: VQR9A0001 and VQR9A0002 (password 888888)."
exec env VQR_SIM_ROOT="$sim" VQR_MTP_BACKEND=folder "$bin/VQRManager"
