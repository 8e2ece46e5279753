#!/usr/bin/env bash
# FFmpeg's VP9 decoder on one thread beside the SVAC 2.0 decoder's benchmarks (in the build's
# bin folder). Rows, and what each one's stream holds (printed with the figures):
#  - "ffmpeg vp9": a 1920x1080 testsrc2 file coded by libvpx-vp9 at 4 Mb/s, 10 seconds at 25
#    pictures a second (250 pictures), decoded twice a round: at the instruction set of our
#    kernels (-cpuflags up to sse4.2 where ours run their SSE4.1 kernels, which they install
#    on SSE4.2 processors; -cpuflags 0 where ours run portable code) and at FFmpeg's default
#    (no -cpuflags: every set the processor has, AVX2 included);
#  - "ours 64x64": bench_svac2_stream's stream of 64x64 superblocks at the VP9 file's rate,
#    block content and length (250 pictures, so that the start-up is spread over as many
#    pictures as FFmpeg's is);
#  - "ours 128x128": the same generator with 128x128 superblocks. Its random decisions stop at
#    larger blocks: the stream holds about a third of the 64x64 stream's blocks in fewer bytes,
#    so its rate is not a like-for-like figure; the block and byte counts are printed beside it.
# Then bench_svac2_decode on the generator's flat pictures (the per-superblock machinery and
# each filter's share).
# The runs of a round are taken in turn (FFmpeg at our set, FFmpeg at its default, ours 64x64,
# ours 128x128), ROUNDS times, so that a change in the host's speed while the script runs
# touches all of them alike; each row reports the median of its rounds (with the slowest and
# fastest), and the ratios are those of the medians (processor seconds on both sides).
#   compare_vp9.sh [bin folder] [rounds]
set -euo pipefail
bin=${1:-./bin}
rounds=${2:-5}
work=${TMPDIR:-/tmp}/svac2_vp9_bench
mkdir -p "$work"
[ -f "$work/vp9.webm" ] || ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25 -t 10 -c:v libvpx-vp9 -b:v 4M "$work/vp9.webm"
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$work/vp9.webm")
vp9_bytes=$(stat -c %s "$work/vp9.webm")
# The streams are made (and cached) before any timing; their descriptions are kept.
"$bin/bench_svac2_stream" --pictures=250 --rounds=0 > "$work/sb64.txt"
"$bin/bench_svac2_stream" --pictures=250 --rounds=0 --sb128 > "$work/sb128.txt"
kernels=$(sed -n 's/^kernels: //p' "$work/sb64.txt")
case $kernels in
    sse4) flags=mmx+mmxext+sse+sse2+sse3+ssse3+sse4.1+sse4.2 ;;
    portable) flags=0 ;;
    *) echo "unknown kernels '$kernels' from bench_svac2_stream" >&2; exit 1 ;;
esac
ffrate() { # ffrate [cpuflags]: pictures per second of FFmpeg's user time (no flags: its default)
    local utime
    utime=$(ffmpeg -nostdin -threads 1 ${1:+-cpuflags "$1"} -benchmark -i "$work/vp9.webm" -f null - 2>&1 |
            sed -n 's/.*utime=\([0-9.]*\)s.*/\1/p')
    echo "$frames $utime" | awk '{ printf "%.2f", $1 / $2 }'
}
ours() { # ours [--sb128]: frames per processor second of one round
    "$bin/bench_svac2_stream" --pictures=250 --rounds=1 "$@" |
        sed -n 's/^median: .*, \([0-9.]*\) frames per processor second.*/\1/p'
}
stats() { # stats <values...>: "median slowest fastest"
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%s %s %s", m, v[1], v[NR] }'
}
same=() default=() sb64=() sb128=()
for ((r = 0; r < rounds; ++r)); do
    same+=("$(ffrate "$flags")")
    default+=("$(ffrate)")
    sb64+=("$(ours)")
    sb128+=("$(ours --sb128)")
    echo "round $r: ffmpeg vp9 ${same[r]} [-cpuflags $flags], ${default[r]} [no -cpuflags]; ours 64x64 ${sb64[r]}, 128x128 ${sb128[r]} (pictures per processor second)"
done
read -r m_same lo_same hi_same <<< "$(stats "${same[@]}")"
read -r m_def lo_def hi_def <<< "$(stats "${default[@]}")"
read -r m64 lo64 hi64 <<< "$(stats "${sb64[@]}")"
read -r m128 lo128 hi128 <<< "$(stats "${sb128[@]}")"
describe() { # describe <bench output>: pictures, bytes, blocks
    awk '/superblocks, [0-9]+ pictures:/ { sub(/^1920x1080 /, ""); head = $0 }
         /^  blocks:/ { sub(/^  /, ""); blocks = $0 } END { printf "%s; %s", head, blocks }' "$1"
}
echo "medians of $rounds interleaved rounds (slowest..fastest), pictures per processor second:"
printf '  %-24s %8.1f (%s..%s)  [-cpuflags %s: the set of our kernels, %s]\n' "ffmpeg vp9 at our set" "$m_same" "$lo_same" "$hi_same" "$flags" "$kernels"
printf '  %-24s %8.1f (%s..%s)  [no -cpuflags: FFmpeg default]\n' "ffmpeg vp9 default" "$m_def" "$lo_def" "$hi_def"
printf '  %-24s %8.1f (%s..%s)  ratio %.2f at our set, %.2f to the default\n' "ours 64x64" "$m64" "$lo64" "$hi64" \
       "$(echo "$m64 $m_same" | awk '{ print $1 / $2 }')" "$(echo "$m64 $m_def" | awk '{ print $1 / $2 }')"
printf '  %-24s %8.1f (%s..%s)  ratio %.2f at our set, %.2f to the default (not like for like: see its stream)\n' \
       "ours 128x128" "$m128" "$lo128" "$hi128" \
       "$(echo "$m128 $m_same" | awk '{ print $1 / $2 }')" "$(echo "$m128 $m_def" | awk '{ print $1 / $2 }')"
echo "streams:"
echo "  ffmpeg vp9:    1920x1080 testsrc2, libvpx-vp9 at 4 Mb/s, $frames pictures, $vp9_bytes bytes of file"
echo "  ours 64x64:    $(describe "$work/sb64.txt")"
echo "  ours 128x128:  $(describe "$work/sb128.txt")"
echo "our streams in detail:"
grep -v "^kernels:\|^median:" "$work/sb64.txt"
grep -v "^kernels:\|^median:" "$work/sb128.txt"
"$bin/bench_svac2_decode" 100
