#!/usr/bin/env bash
# The shared-memory render's path (1080p YUV 4:2:0 copied into its surface, converted and
# stretched to 1280x720 BGRX, put with XShmPutImage, synced) beside ffmpeg's
#   ffmpeg -f rawvideo -pix_fmt yuv420p -s 1920x1080 -i in.yuv -vf scale=1280:720 -pix_fmt bgr0 -f null -
# on one thread, and the own BGR24 converter (plain and SSE2) beside libswscale. Rounds
# take turns; every round is printed, then the medians and ratios. Ours is pictures per
# wall second of the render call (the put waits for the X server); ffmpeg's is frames per
# CPU second (utime + stime). The benchmark starts its own Xvfb.
#   compare_ffmpeg.sh <build dir> [frames, default 100] [rounds, default 5]
set -euo pipefail
build=${1:?build dir}
frames=${2:-100}
rounds=${3:-5}
bench=$(find "$build" -name bench_play_render -type f | head -1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=1920x1080:rate=25" -frames:v "$frames" \
       -pix_fmt yuv420p -f rawvideo "$work/in.yuv"
median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.2f", v[int((NR + 1) / 2)] }'; }
ffrate() {
  local cpu
  cpu=$(ffmpeg -nostdin -threads 1 -filter_threads 1 -benchmark -f rawvideo -pix_fmt yuv420p -s 1920x1080 \
          -i "$work/in.yuv" -vf scale=1280:720 -pix_fmt bgr0 -f null - 2>&1 |
        sed -n 's/.*utime=\([0-9.]*\)s stime=\([0-9.]*\)s.*/\1 \2/p' | awk '{ print $1 + $2 }')
  echo "$frames / $cpu" | bc -l
}
fps() { # fps <benchmark name>: the fps counter of one benchmark
  env -u DISPLAY "$bench" --benchmark_filter="$1" 2>/dev/null | awk -F'fps=' '/fps=/ { sub(/\/s.*/, "", $2); print $2 }'
}
: > "$work/figures"
for round in $(seq 1 "$rounds"); do
  dd=$(fps 'BM_DDrawRender1080To720')
  ff=$(ffrate)
  own=$(fps 'BM_OwnConverterSimd$')
  plain=$(fps 'BM_OwnConverterPlain$')
  sws=$(fps 'BM_SwscaleBgr24$')
  printf 'round %d  shared-memory path %8.2f fps   ffmpeg scale+bgr0 %8.2f fps   BGR24: own sse2 %8.2f  own plain %8.2f  libswscale %8.2f fps\n' \
         "$round" "$dd" "$ff" "$own" "$plain" "$sws"
  echo "$dd $ff $own $plain $sws" >> "$work/figures"
done
col() { awk -v c="$1" '{ print $c }' "$work/figures" | median; }
printf 'medians over %d rounds:\n' "$rounds"
printf '  1080p to 1280x720: ours %s fps, ffmpeg %s fps, ratio %s\n' "$(col 1)" "$(col 2)" \
       "$(awk '{ print $1 / $2 }' "$work/figures" | median)"
printf '  1080p to BGR24: own sse2 %s fps, own plain %s fps, libswscale %s fps, sse2/libswscale %s\n' \
       "$(col 3)" "$(col 4)" "$(col 5)" "$(awk '{ print $3 / $5 }' "$work/figures" | median)"
