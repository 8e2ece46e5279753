#!/usr/bin/env bash
# A 1080p motion-JPEG sequence decoded by our decoder beside ffmpeg on one thread. Our
# decoder's vector code is SSE2 (the x86-64 baseline, its only level), so ffmpeg runs twice
# a round: at the same instruction set and at its default (every set the processor has):
#   ffmpeg -threads 1 -cpuflags mmx+mmxext+sse+sse2 -benchmark -i mjpeg.avi -f null -
#   ffmpeg -threads 1 -benchmark -i mjpeg.avi -f null -
# All figures are frames per CPU second (user + system time: ffmpeg's utime + stime,
# our decoding loop's process CPU time). The runs take turns, round by round; every round
# is printed, then the medians and the median ratios, each ffmpeg figure with its flags.
# bench_mjpeg checks that every picture of the stream decodes.
#   compare_ffmpeg.sh <build dir> [frames, default 200] [rounds, default 5]
set -euo pipefail
build=${1:?build dir}
frames=${2:-200}
rounds=${3:-5}
bench=$(find "$build" -name bench_mjpeg -type f | head -1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sse2=mmx+mmxext+sse+sse2
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=1920x1080:rate=25" -frames:v "$frames" \
       -c:v mjpeg -q:v 3 -pix_fmt yuvj420p "$work/mjpeg.avi"
ffmpeg -nostdin -v error -i "$work/mjpeg.avi" -c copy -f mjpeg "$work/stream.mjpeg"
median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.2f", v[int((NR + 1) / 2)] }'; }
ffrate() { # ffrate [cpuflags]: frames per CPU second (no flags: ffmpeg's default)
  local cpu
  cpu=$(ffmpeg -nostdin -threads 1 ${1:+-cpuflags "$1"} -benchmark -i "$work/mjpeg.avi" -f null - 2>&1 |
        sed -n 's/.*utime=\([0-9.]*\)s stime=\([0-9.]*\)s.*/\1 \2/p' | awk '{ print $1 + $2 }')
  echo "$frames / $cpu" | bc -l
}
: > "$work/figures"
for round in $(seq 1 "$rounds"); do
  ours=$("$bench" -s "$work/stream.mjpeg" 2>&1 >/dev/null | awk '{print $(NF-1)}')
  same=$(ffrate "$sse2")
  default=$(ffrate)
  printf 'round %d  ours %8.2f fps (sse2)   ffmpeg %8.2f fps [-cpuflags %s]   %8.2f fps [no -cpuflags]\n' \
         "$round" "$ours" "$same" "$sse2" "$default"
  echo "$ours $same $default" >> "$work/figures"
done
o=$(awk '{ print $1 }' "$work/figures" | median)
s=$(awk '{ print $2 }' "$work/figures" | median)
d=$(awk '{ print $3 }' "$work/figures" | median)
rs=$(awk '{ print $1 / $2 }' "$work/figures" | median)
rd=$(awk '{ print $1 / $3 }' "$work/figures" | median)
printf 'medians over %d rounds: motion JPEG 1080p  ours %8.2f fps (sse2)\n' "$rounds" "$o"
printf '  ffmpeg at sse2  %8.2f fps [-cpuflags %s]   ratio %s\n' "$s" "$sse2" "$rs"
printf '  ffmpeg default  %8.2f fps [no -cpuflags]   ratio %s\n' "$d" "$rd"
