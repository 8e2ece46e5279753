#!/bin/sh
# Side by side, in one run: a 1080p H.264 TS recorded to MP4 while it plays through
# PLAY_Play (port, 0) (record type 5), and `ffmpeg -i in.ts -c copy out.mp4`; frames per
# second of each (best of RUNS, interleaved) and the ratio (ours / ffmpeg).
# Usage: compare_play_record.sh <build folder> [seconds of video, default 60] [runs, default 3]
set -e
BUILD=${1:?build folder}
SECONDS_OF_VIDEO=${2:-60}
RUNS=${3:-3}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -t "$SECONDS_OF_VIDEO" \
  -c:v libx264 -preset ultrafast -b:v 8M -g 50 -bf 0 -pix_fmt yuv420p -f mpegts "$WORK/in.ts"
FRAMES=$(ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$WORK/in.ts" | grep -m1 .)
OURS="" THEIRS=""
i=0
while [ "$i" -lt "$RUNS" ]; do
  t=$("$BUILD/bin/bench_play_recording" "$WORK/in.ts" "$WORK/ours.mp4" 5 | awk '/^SECONDS/ { print $2 }')
  OURS=$(echo "$OURS $t" | awk '{ print ($1 == "" || $2 < $1) ? $NF : $1 }')
  s=$(date +%s.%N)
  ffmpeg -nostdin -v error -y -i "$WORK/in.ts" -c copy -f mp4 "$WORK/ffmpeg.mp4"
  e=$(date +%s.%N)
  THEIRS=$(echo "$THEIRS $s $e" | awk '{ d = $NF - $(NF - 1); print (NF == 2 || d < $1) ? d : $1 }')
  i=$((i + 1))
done
GOT=$(ffprobe -v error -select_streams v -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$WORK/ours.mp4" | grep -m1 .)
echo "$FRAMES $GOT $OURS $THEIRS" |
  awk '{ printf "%d frames (ours holds %d): PLAY_ recording %.1f frames/s, ffmpeg -c copy %.1f frames/s, ratio %.2f\n",
         $1, $2, $1 / $3, $1 / $4, $4 / $3 }'
