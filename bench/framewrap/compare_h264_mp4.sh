#!/bin/sh
# Times raw H.264 to MP4 with our packager and with `ffmpeg -c copy` on the same input,
# in one run, and prints the throughput ratio (ours / ffmpeg).
#   bench/framewrap/compare_h264_mp4.sh <build folder> [seconds of 1080p input] [runs]
set -e
BUILD=${1:?build folder}
SECONDS_OF_VIDEO=${2:-60}
RUNS=${3:-5}
TOOL="$BUILD/bin/bench_framewrap_h264_mp4"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=size=1920x1080:rate=25" -t "$SECONDS_OF_VIDEO" \
  -c:v libx264 -preset ultrafast -b:v 8M -bf 0 -f h264 "$WORK/in.h264"
SIZE=$(stat -c %s "$WORK/in.h264")

best() { # best wall time in seconds over $RUNS runs of the command
  b=""
  i=0
  while [ $i -lt "$RUNS" ]; do
    s=$(date +%s.%N)
    "$@" > /dev/null 2>&1
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
    i=$((i + 1))
  done
  echo "$b"
}

OURS=$(best "$TOOL" "$WORK/in.h264" "$WORK/ours.mp4")
THEIRS=$(best ffmpeg -nostdin -loglevel error -y -f h264 -i "$WORK/in.h264" -c copy "$WORK/ffmpeg.mp4")
echo "input: $SIZE bytes, ${SECONDS_OF_VIDEO}s of 1080p H.264"
echo "framewrap: ${OURS}s  ($(echo "$SIZE / $OURS / 1048576" | bc -l | cut -c1-6) MiB/s)"
echo "ffmpeg -c copy: ${THEIRS}s  ($(echo "$SIZE / $THEIRS / 1048576" | bc -l | cut -c1-6) MiB/s)"
echo "throughput ratio (framewrap / ffmpeg): $(echo "$THEIRS / $OURS" | bc -l | cut -c1-5)"
