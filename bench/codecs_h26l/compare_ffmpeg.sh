#!/usr/bin/env bash
# H.26L writer streams decoded by our decoder beside ffmpeg decoding CAVLC x264 streams
# of the same size on one thread with its SSE2-level kernels. The x264 source carries
# noise, so that most macroblocks code a residual as in the writer streams (the bytes per
# frame of both are printed):
#   ffmpeg -threads 1 -cpuflags mmx+mmxext+sse+sse2 -benchmark -i x.264 -f null -
#   compare_ffmpeg.sh <build dir> [frames]
set -euo pipefail
build=${1:?build dir}
frames=${2:-120}
bench=$(find "$build" -name bench_h26l -type f | head -1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for size in 352x288 1920x1080; do
  w=${size%x*}
  h=${size#*x}
  ffmpeg -y -v error -f lavfi -i "testsrc2=size=${size}:rate=25" -vf "noise=alls=12:allf=t" -frames:v "$frames" -pix_fmt yuv420p \
         -c:v libx264 -coder 0 -bf 2 -refs 5 -threads 1 -preset medium -crf 23 "$work/x.264"
  out=$("$bench" --fps "$w" "$h" "$frames" 2>&1 >/dev/null)
  ours=$(echo "$out" | awk '/^fps/ {print $2}')
  ours_bytes=$(echo "$out" | awk '/^bytes per frame/ {print $4}')
  theirs_bytes=$(( $(stat -c %s "$work/x.264") / frames ))
  utime=$(ffmpeg -threads 1 -cpuflags mmx+mmxext+sse+sse2 -benchmark -i "$work/x.264" -f null - 2>&1 |
          sed -n 's/.*utime=\([0-9.]*\)s.*/\1/p')
  theirs=$(echo "$frames / $utime" | bc -l)
  printf 'H.26L %-10s ours %8.2f fps (%d B/frame)   ffmpeg H.264 CAVLC %8.2f fps (%d B/frame)   ratio %.2f\n' \
         "$size" "$ours" "$ours_bytes" "$theirs" "$theirs_bytes" "$(echo "$ours / $theirs" | bc -l)"
done
