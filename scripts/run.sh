#!/usr/bin/env bash
# Installs what is missing, builds the desktop program and what it runs, and starts it.
set -euo pipefail

usage() {
  cat <<'TEXT'
Usage: scripts/run.sh [--real | --help]

Builds the desktop program VQRManager and what it runs (not the tests, benchmarks or fuzz
targets) into ${VQR_BUILD_DIR:-build}, installing missing Debian packages first, and starts it.

  (no option)  with two simulated recorders plugged in: VQR9A0001 and VQR9A0002
               (device password 888888); they live in <build>/bin/VQR/sim/
  --real       with real recorders on USB, through Debian's adb and libmtp
  --help       print this text and start nothing

The program needs a display (a desktop session, or: xvfb-run -a scripts/run.sh).
Its trace logs (run_log/), recordings database (RecordInfo.sqlite) and crash reports are
kept in the program's folder (<build>/bin) when it is writable, else in
$XDG_DATA_HOME/VQRManager (by default ~/.local/share/VQRManager); its settings in
$XDG_CONFIG_HOME/VQRManager/VQRManager.conf (by default ~/.config/VQRManager/).
TEXT
}

mode=sim
case "${1:-}" in
  "") ;;
  --real) mode=real ;;
  -h|--help) usage; exit 0 ;;
  *) echo "run.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
esac
if [[ $# -gt 1 ]]; then
  echo "run.sh: one option at most" >&2
  usage >&2
  exit 2
fi

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VQR_BUILD_DIR:-$root/build}
"$root/scripts/deps.sh"
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja
fi
# Only the program and what it starts: the simulated adb, the recorders' network service and
# the sample-recording maker.
targets=(VQRManager)
if [[ "$mode" == sim ]]; then
  targets+=(vqr-adbsim vqr-recordersvc vqr-make-samples)
fi
cmake --build "$build" --target "${targets[@]}" ${VQR_JOBS:+-j "$VQR_JOBS"}
bin="$build/bin"
if [[ ! -x "$bin/VQRManager" ]]; then
  echo "run.sh: the desktop program was not built; see the build output above." >&2
  exit 1
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run.sh: no display; run it in a desktop session (or under xvfb-run -a)." >&2
  exit 1
fi

if [[ "$mode" == real ]]; then
  # The program runs <program folder>/VQR/adb: point it at Debian's adb.
  mkdir -p "$bin/VQR"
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
echo "Logs: $bin/run_log/ (or ~/.local/share/VQRManager/run_log/ when $bin is read-only)."
exec env VQR_SIM_ROOT="$sim" VQR_MTP_BACKEND=folder "$bin/VQRManager"
