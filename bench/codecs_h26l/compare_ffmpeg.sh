#!/usr/bin/env bash
# H.26L writer streams decoded by our decoder beside ffmpeg decoding CAVLC x264 streams
# of the same size on one thread. Our kernels are SSE2 (the x86-64 baseline, their only
# level), so ffmpeg runs twice a round: at the same instruction set and at its default
# (every set the processor has), each figure printed with its flags:
#   ffmpeg -threads 1 -cpuflags mmx+mmxext+sse+sse2 -benchmark -i x.264 -f null -
#   ffmpeg -threads 1 -benchmark -i x.264 -f null -
# The x264 stream is coded at the bit rate of our stream (two-pass, at our bytes per
# frame and 25 frames per second) from a noisy source, so that most macroblocks code a
# residual as in the writer streams; the bytes per frame of both are printed.
# Both sides count processor time of the decoding only (ffmpeg's utime covers its
# transcode loop: demuxing, decoding and the null output). Runs alternate between the
# decoders; each side's median, lowest and highest frames per second are printed.
# Our bench fails unless every frame decodes and every run gives the same pictures;
# ffmpeg's run fails unless it reports every frame.
#   compare_ffmpeg.sh <build dir> [frames (120)] [rounds (7)]
set -euo pipefail
build=${1:?build dir}
frames=${2:-120}
rounds=${3:-7}
bench=$(find "$build" -name bench_h26l -type f | head -1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sse2=mmx+mmxext+sse+sse2
stats() {  # median lowest highest of the numbers on standard input
  sort -g | awk '{a[NR] = $1} END {printf "%.2f %.2f %.2f\n", a[int((NR + 1) / 2)], a[1], a[NR]}'
}

for size in 352x288 1920x1080; do
  w=${size%x*}
  h=${size#*x}
  first=$("$bench" --fps "$w" "$h" "$frames" 1 2>&1 >/dev/null)
  ours_bytes=$(echo "$first" | awk '/^bytes per frame/ {print $4}')
  kbps=$((ours_bytes * 8 * 25 / 1000))
  for pass in 1 2; do
    ffmpeg -y -v error -f lavfi -i "testsrc2=size=${size}:rate=25" -vf "noise=alls=12:allf=t" -frames:v "$frames" \
           -pix_fmt yuv420p -c:v libx264 -coder 0 -bf 2 -refs 5 -threads 1 -preset medium -b:v "${kbps}k" \
           -pass "$pass" -passlogfile "$work/x264" -f h264 "$work/x.264"
  done
  theirs_bytes=$(($(stat -c %s "$work/x.264") / frames))
  : > "$work/ours"
  : > "$work/theirs"
  : > "$work/theirs_default"
  ffrate() {  # ffrate [cpuflags]: frames per second of ffmpeg's user time (no flags: its default)
    local log got utime
    log=$(ffmpeg -nostdin -threads 1 ${1:+-cpuflags "$1"} -benchmark -i "$work/x.264" -f null - 2>&1)
    got=$(echo "$log" | tr '\r' '\n' | sed -n 's/^frame= *\([0-9]*\).*/\1/p' | tail -1)
    if [ "$got" != "$frames" ]; then
      echo "ffmpeg decoded ${got:-no} frames of $frames" >&2
      exit 1
    fi
    utime=$(echo "$log" | sed -n 's/.*utime=\([0-9.]*\)s.*/\1/p')
    echo "$frames / $utime" | bc -l
  }
  for ((r = 0; r < rounds; ++r)); do
    "$bench" --fps "$w" "$h" "$frames" 1 2>&1 >/dev/null | awk '/^fps/ {print $2}' >> "$work/ours"
    ffrate "$sse2" >> "$work/theirs"
    ffrate >> "$work/theirs_default"
  done
  read -r om olo ohi < <(stats < "$work/ours")
  read -r tm tlo thi < <(stats < "$work/theirs")
  read -r dm dlo dhi < <(stats < "$work/theirs_default")
  printf 'H.26L %-10s ours %8.2f fps [%.2f .. %.2f] (sse2; %d B/frame, %d rounds)\n' \
         "$size" "$om" "$olo" "$ohi" "$ours_bytes" "$rounds"
  printf '  ffmpeg H.264 CAVLC (%d B/frame) at sse2  %8.2f fps [%.2f .. %.2f] [-cpuflags %s]   ratio %.2f\n' \
         "$theirs_bytes" "$tm" "$tlo" "$thi" "$sse2" "$(echo "$om / $tm" | bc -l)"
  printf '  ffmpeg H.264 CAVLC (%d B/frame) default  %8.2f fps [%.2f .. %.2f] [no -cpuflags]   ratio %.2f\n' \
         "$theirs_bytes" "$dm" "$dlo" "$dhi" "$(echo "$om / $dm" | bc -l)"
done
