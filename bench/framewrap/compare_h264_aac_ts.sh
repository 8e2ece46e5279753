#!/bin/sh
# H.264 + AAC to an MPEG-2 transport stream: our packager, `ffmpeg -c copy -f mpegts` from
# the same elementary streams, and a plain copy of the inputs, interleaved in one run.
# Each program's output is checked (same video and audio packet counts with ffprobe).
#   bench/framewrap/compare_h264_aac_ts.sh <build folder> [seconds of 1080p input] [runs]
set -e
BUILD=${1:?build folder}
SECONDS_OF_VIDEO=${2:-60}
RUNS=${3:-5}
TOOL="$BUILD/bin/bench_framewrap_h264_aac_ts"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=size=1920x1080:rate=25" -t "$SECONDS_OF_VIDEO" \
  -c:v libx264 -preset ultrafast -b:v 8M -bf 0 -f h264 "$WORK/in.h264"
ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=440:sample_rate=48000" -ac 2 -t "$SECONDS_OF_VIDEO" \
  -c:a aac -b:a 128k -f adts "$WORK/in.aac"
SIZE=$(( $(stat -c %s "$WORK/in.h264") + $(stat -c %s "$WORK/in.aac") ))

now() { date +%s.%N; }
ours() { "$TOOL" "$WORK/in.h264" "$WORK/in.aac" "$WORK/ours.ts" 25 > /dev/null; }
theirs() {
  ffmpeg -nostdin -loglevel error -y -f h264 -framerate 25 -i "$WORK/in.h264" -f aac -i "$WORK/in.aac" \
    -map 0:v -map 1:a -c copy -f mpegts "$WORK/ffmpeg.ts"
}
plain() { cat "$WORK/in.h264" "$WORK/in.aac" > "$WORK/copy.bin"; }

BEST_OURS="" BEST_THEIRS="" BEST_PLAIN=""
i=0
while [ $i -lt "$RUNS" ]; do
  for which in ours theirs plain; do
    s=$(now); $which; e=$(now)
    t=$(echo "$e - $s" | bc -l)
    case $which in
      ours) if [ -z "$BEST_OURS" ] || [ "$(echo "$t < $BEST_OURS" | bc -l)" = 1 ]; then BEST_OURS=$t; fi ;;
      theirs) if [ -z "$BEST_THEIRS" ] || [ "$(echo "$t < $BEST_THEIRS" | bc -l)" = 1 ]; then BEST_THEIRS=$t; fi ;;
      plain) if [ -z "$BEST_PLAIN" ] || [ "$(echo "$t < $BEST_PLAIN" | bc -l)" = 1 ]; then BEST_PLAIN=$t; fi ;;
    esac
  done
  i=$((i + 1))
done

count() { ffprobe -v error -select_streams "$2" -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1" | grep -m1 .; }
OV=$(count "$WORK/ours.ts" v); FV=$(count "$WORK/ffmpeg.ts" v)
OA=$(count "$WORK/ours.ts" a); FA=$(count "$WORK/ffmpeg.ts" a)
if [ "$OV" != "$FV" ] || [ "$OA" != "$FA" ]; then
  echo "mismatch: video $OV vs $FV packets, audio $OA vs $FA packets" >&2
  exit 1
fi
mbs() { echo "$SIZE / $1 / 1048576" | bc -l | cut -c1-7; }
echo "input: $SIZE bytes (${SECONDS_OF_VIDEO}s of 1080p H.264 + AAC), $OV video and $OA audio frames, best of $RUNS"
echo "framewrap:        ${BEST_OURS}s  ($(mbs "$BEST_OURS") MiB/s)"
echo "ffmpeg -c copy:   ${BEST_THEIRS}s  ($(mbs "$BEST_THEIRS") MiB/s)"
echo "plain copy (cat): ${BEST_PLAIN}s  ($(mbs "$BEST_PLAIN") MiB/s)"
echo "throughput ratio (framewrap / ffmpeg): $(echo "$BEST_THEIRS / $BEST_OURS" | bc -l | cut -c1-5)"
