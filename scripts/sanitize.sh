#!/usr/bin/env bash
# Builds the suite under a sanitizer in a folder of its own and runs every test there;
# any report fails the run.
#   asan   AddressSanitizer + UndefinedBehaviorSanitizer with gcc      (build-asan/)
#   tsan   ThreadSanitizer with gcc                                    (build-tsan/)
#   clang  ASan + UBSan with clang and libFuzzer: the fuzz targets run their corpora,
#          and clang's checks gcc lacks (calls through mistyped function pointers)
#                                                                      (build-clang/)
#   all    the three in turn, each to its end; fails when any of them does
# Usage: scripts/sanitize.sh asan|tsan|clang|all [targets to build ...] [-- ctest arguments]
#   With targets, only they are built (and ctest arguments should pick their tests).
# VQR_JOBS=N caps the build jobs and the tests run at once (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-}
shift || true
if [ "$mode" = all ]; then
    failed=()
    for m in asan tsan clang; do
        start=$(date +%s)
        "$0" "$m" "$@" || failed+=("$m")
        echo "sanitize.sh all: $m took $(($(date +%s) - start)) s (build and tests)"
    done
    if [ ${#failed[@]} -gt 0 ]; then
        echo "sanitize.sh all: failed under ${failed[*]}" >&2
        exit 1
    fi
    exit 0
fi
case "$mode" in
asan) flags=(-DVQR_SANITIZE=ON); compilers=() ;;
tsan) flags=(-DVQR_TSAN=ON); compilers=() ;;
clang) flags=(-DVQR_FUZZ=ON); compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
*)
    echo "usage: $0 asan|tsan|clang|all [targets ...] [-- ctest arguments]" >&2
    exit 2
    ;;
esac
targets=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    targets+=("$1")
    shift
done
[ "${1:-}" = "--" ] && shift
build=$root/build-$mode
jobs=${VQR_JOBS:-$(nproc)}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${compilers[@]}" "${flags[@]}"
if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$build" -j"$jobs" --target "${targets[@]}"
else
    cmake --build "$build" -j"$jobs"
fi
cd "$build"
start=$(date +%s)
status=0
ctest --output-on-failure -j"$jobs" "$@" || status=$?
echo "sanitize.sh $mode: tests took $(($(date +%s) - start)) s"
exit $status
