#!/usr/bin/env bash
# A 1080p motion-JPEG sequence decoded by our decoder beside ffmpeg on one thread:
#   ffmpeg -threads 1 -benchmark -i mjpeg.avi -f null -
# Both figures are frames per CPU second (user + system time: ffmpeg's utime + stime,
# our decoding loop's process CPU time). The two programs run in turn, round by round;
# every round is printed, then the medians and the median ratio. bench_mjpeg checks that
# every picture of the stream decodes.
#   compare_ffmpeg.sh <build dir> [frames, default 200] [rounds, default 5]
set -euo pipefail
build=${1:?build dir}
frames=${2:-200}
rounds=${3:-5}
bench=$(find "$build" -name bench_mjpeg -type f | head -1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=25" -frames:v "$frames" \
       -c:v mjpeg -q:v 3 -pix_fmt yuvj420p "$work/mjpeg.avi"
ffmpeg -v error -i "$work/mjpeg.avi" -c copy -f mjpeg "$work/stream.mjpeg"
median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.2f", v[int((NR + 1) / 2)] }'; }
: > "$work/figures"
for round in $(seq 1 "$rounds"); do
  ours=$("$bench" -s "$work/stream.mjpeg" 2>&1 >/dev/null | awk '{print $(NF-1)}')
  cpu=$(ffmpeg -threads 1 -benchmark -i "$work/mjpeg.avi" -f null - 2>&1 |
        sed -n 's/.*utime=\([0-9.]*\)s stime=\([0-9.]*\)s.*/\1 \2/p' | awk '{ print $1 + $2 }')
  theirs=$(echo "$frames / $cpu" | bc -l)
  printf 'round %d  ours %8.2f fps   ffmpeg %8.2f fps\n' "$round" "$ours" "$theirs"
  echo "$ours $theirs" >> "$work/figures"
done
o=$(awk '{ print $1 }' "$work/figures" | median)
t=$(awk '{ print $2 }' "$work/figures" | median)
r=$(awk '{ print $1 / $2 }' "$work/figures" | median)
printf 'medians over %d rounds: motion JPEG 1080p  ours %8.2f fps   ffmpeg %8.2f fps   ratio %s\n' \
       "$rounds" "$o" "$t" "$r"
