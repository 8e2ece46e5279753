#!/bin/sh
# Side by side, in one run: a 1080p H.264 file decoded through the playback API
# (bench_play_decode: open, decode callback, PLAY_Play (port, 0), wait for the file end) at
# 1 and 4 decode threads (key 0x482), and ffmpeg -threads N -f null on the same file.
# Both sides are timed alike, as whole processes from start to exit (library loading,
# opening and closing included): wall time and CPU time (user + system), over ROUNDS pairs
# whose order alternates. Printed: the medians of each side and the medians of the pair
# ratios, as throughput ours / ffmpeg (above 1: ours faster); the wall ratio is the headline.
# Usage: compare_play_decode.sh <build folder> [seconds, default 20] [dec|decode] [rounds, default 5]
set -e
BUILD=${1:?build folder}
SECONDS_OF_VIDEO=${2:-20}
CALLBACK=${3:-decode}
ROUNDS=${4:-5}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t "$SECONDS_OF_VIDEO" \
  -c:v libx264 -preset veryfast -b:v 8M -g 50 -bf 2 -pix_fmt yuv420p "$WORK/in.mp4"
FRAMES=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$WORK/in.mp4")
ours() { /usr/bin/time -f "%e %U %S" -o "$WORK/t_ours" "$BUILD/bin/bench_play_decode" "$WORK/in.mp4" "$1" "$CALLBACK" > "$WORK/ours.txt"; }
peer() { /usr/bin/time -f "%e %U %S" -o "$WORK/t_peer" ffmpeg -v error -threads "$1" -i "$WORK/in.mp4" -f null -; }
for N in 1 4; do
  : > "$WORK/times"
  ROUND=0
  while [ "$ROUND" -lt "$ROUNDS" ]; do
    if [ $((ROUND % 2)) -eq 0 ]; then ours "$N"; peer "$N"; else peer "$N"; ours "$N"; fi
    GOT=$(awk '/^FRAMES/ { print $2 }' "$WORK/ours.txt")
    [ "$GOT" = "$FRAMES" ] || { echo "ours decoded $GOT frames of $FRAMES" >&2; exit 1; }
    echo "$(cat "$WORK/t_ours") $(cat "$WORK/t_peer")" >> "$WORK/times"
    ROUND=$((ROUND + 1))
  done
  awk -v n="$N" -v frames="$FRAMES" '
    function median(a, k,   i, j, t) {
      for (i = 2; i <= k; i++) { t = a[i]; for (j = i - 1; j > 0 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
      return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
    }
    { ow[NR] = $1; oc[NR] = $2 + $3; pw[NR] = $4; pc[NR] = $5 + $6; rw[NR] = $4 / $1; rc[NR] = ($5 + $6) / ($2 + $3) }
    END {
      printf "threads %d, %d pairs, whole processes: ours %7.1f frames/s (%.2f s CPU), ffmpeg %7.1f frames/s (%.2f s CPU), ratio %.2f wall, %.2f CPU\n",
        n, NR, frames / median(ow, NR), median(oc, NR), frames / median(pw, NR), median(pc, NR), median(rw, NR), median(rc, NR)
    }' "$WORK/times"
done
