#!/bin/sh
# Side by side, in one run: a 1080p H.264 file decoded through PLAY_Play (port, 0) with a
# decode callback at 1 and 4 decode threads (key 0x482), and ffmpeg -threads N -f null on
# the same file; frames per second and the ratio (ours / ffmpeg). Each side runs ROUNDS
# times, alternating, and the best rate of each counts, so that a busy machine weighs on
# both alike.
# Usage: compare_play_decode.sh <build folder> [seconds, default 20] [dec|decode] [rounds, default 3]
set -e
BUILD=${1:?build folder}
SECONDS_OF_VIDEO=${2:-20}
CALLBACK=${3:-decode}
ROUNDS=${4:-3}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t "$SECONDS_OF_VIDEO" \
  -c:v libx264 -preset veryfast -b:v 8M -g 50 -bf 2 -pix_fmt yuv420p "$WORK/in.mp4"
FRAMES=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$WORK/in.mp4")
for N in 1 4; do
  BEST_OURS=0
  BEST_PEER=0
  ROUND=0
  while [ "$ROUND" -lt "$ROUNDS" ]; do
    "$BUILD/bin/bench_play_decode" "$WORK/in.mp4" "$N" "$CALLBACK" > "$WORK/ours.txt"
    OURS=$(awk '/^FPS/ { print $2 }' "$WORK/ours.txt")
    START=$(date +%s.%N)
    ffmpeg -v error -threads "$N" -i "$WORK/in.mp4" -f null -
    END=$(date +%s.%N)
    PEER=$(echo "$START $END $FRAMES" | awk '{ printf "%.1f", $3 / ($2 - $1) }')
    BEST_OURS=$(echo "$BEST_OURS $OURS" | awk '{ print ($2 > $1) ? $2 : $1 }')
    BEST_PEER=$(echo "$BEST_PEER $PEER" | awk '{ print ($2 > $1) ? $2 : $1 }')
    ROUND=$((ROUND + 1))
  done
  echo "$N $BEST_OURS $BEST_PEER" |
    awk '{ printf "threads %d: ours %7.1f frames/s, ffmpeg %7.1f frames/s, ratio %.2f\n", $1, $2, $3, $2 / $3 }'
done
