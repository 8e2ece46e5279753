#!/usr/bin/env bash
# A 1080p motion-JPEG sequence decoded by our decoder beside ffmpeg on one thread:
#   ffmpeg -threads 1 -benchmark -i mjpeg.avi -f null -
#   compare_ffmpeg.sh <build dir> [frames]
set -euo pipefail
build=${1:?build dir}
frames=${2:-200}
bench=$(find "$build" -name bench_mjpeg -type f | head -1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=25" -frames:v "$frames" \
       -c:v mjpeg -q:v 3 -pix_fmt yuvj420p "$work/mjpeg.avi"
ffmpeg -v error -i "$work/mjpeg.avi" -c copy -f mjpeg "$work/stream.mjpeg"
ours=$("$bench" -s "$work/stream.mjpeg" 2>&1 >/dev/null | awk '{print $(NF-1)}')
utime=$(ffmpeg -threads 1 -benchmark -i "$work/mjpeg.avi" -f null - 2>&1 | sed -n 's/.*utime=\([0-9.]*\)s.*/\1/p')
theirs=$(echo "$frames / $utime" | bc -l)
printf 'motion JPEG 1080p  ours %8.2f fps   ffmpeg %8.2f fps   ratio %.2f\n' "$ours" "$theirs" \
       "$(echo "$ours / $theirs" | bc -l)"
