#!/bin/sh
# Raw H.264 to MP4 with our packager (reading its input in pieces) and with `ffmpeg -c copy`
# on the same input, interleaved run by run so that both see the same machine, for each
# input length (default 60 s and 200 s of 1080p). Each of our runs must hand every byte of
# the input to the packager, and both outputs must hold the input's frame count (read from
# ffprobe by key). Prints the median wall times and their ratio.
#   bench/framewrap/compare_h264_mp4.sh <build folder> ["seconds ..."] [runs]
set -e
BUILD=${1:?build folder}
LENGTHS=${2:-"60 200"}
RUNS=${3:-5}
TOOL="$BUILD/bin/bench_framewrap_h264_mp4"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

value() { # value of key $1 in key=value lines on stdin
  awk -F= -v k="$1" '$1 == k { print $2; exit }'
}
seconds() { # wall time of the command, in seconds
  s=$(date +%s.%N)
  "$@" > "$WORK/last.out" 2>&1 || { cat "$WORK/last.out" >&2; exit 1; }
  e=$(date +%s.%N)
  echo "$e - $s" | bc -l
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for LEN in $LENGTHS; do
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25" -t "$LEN" \
    -c:v libx264 -preset ultrafast -b:v 8M -bf 0 -f h264 "$WORK/in.h264"
  SIZE=$(stat -c %s "$WORK/in.h264")
  FRAMES=$((LEN * 25))
  : > "$WORK/ours.t"
  : > "$WORK/ffmpeg.t"
  i=0
  while [ $i -lt "$RUNS" ]; do
    seconds "$TOOL" "$WORK/in.h264" "$WORK/ours.mp4" >> "$WORK/ours.t"
    got_frames=$(value frames < "$WORK/last.out")
    got_bytes=$(value bytes < "$WORK/last.out")
    if [ "$got_frames" != "$FRAMES" ] || [ "$got_bytes" != "$SIZE" ]; then
      echo "framewrap handed $got_frames frames / $got_bytes bytes, expected $FRAMES / $SIZE" >&2
      exit 1
    fi
    seconds ffmpeg -nostdin -loglevel error -y -f h264 -i "$WORK/in.h264" -c copy "$WORK/ffmpeg.mp4" >> "$WORK/ffmpeg.t"
    i=$((i + 1))
  done
  for f in ours ffmpeg; do
    n=$(ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of default=nw=1 "$WORK/$f.mp4" |
        value nb_read_packets)
    if [ "$n" != "$FRAMES" ]; then
      echo "$f.mp4 holds $n frames, expected $FRAMES" >&2
      exit 1
    fi
  done
  OURS=$(median < "$WORK/ours.t")
  THEIRS=$(median < "$WORK/ffmpeg.t")
  echo "input: $SIZE bytes, ${LEN}s of 1080p H.264, $FRAMES frames, median of $RUNS interleaved runs"
  echo "  framewrap: ${OURS}s  ($(echo "$SIZE / $OURS / 1048576" | bc -l | cut -c1-6) MiB/s)"
  echo "  ffmpeg -c copy: ${THEIRS}s  ($(echo "$SIZE / $THEIRS / 1048576" | bc -l | cut -c1-6) MiB/s)"
  echo "  throughput ratio (framewrap / ffmpeg): $(echo "$THEIRS / $OURS" | bc -l | cut -c1-5)"
done
