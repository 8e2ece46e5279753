#!/bin/sh
# FFmpeg's VP9 decoder on one thread at the SSE4.1 instruction set, beside the SVAC 2.0
# decoder's benchmarks (in the build's bin folder): bench_svac2_stream on streams of the VP9
# file's rate, block content and length (250 pictures, as the file's 10 seconds at 25: the
# decoder's start-up, its pictures' first use included, is spread over as many pictures as
# FFmpeg's is) with 64x64 and 128x128 superblocks (the comparable figures), then
# bench_svac2_decode on the generator's flat pictures (the per-superblock machinery and each
# filter's share).
# The three runs are taken in turn, three times (ROUNDS), so that a change in the host's speed
# while the script runs touches all of them alike; each reports its best, and the ratios are
# those of the bests (processor seconds on both sides).
#   compare_vp9.sh [bin folder] [rounds]
set -e
bin=${1:-./bin}
rounds=${2:-3}
work=${TMPDIR:-/tmp}/svac2_vp9_bench
mkdir -p "$work"
[ -f "$work/vp9.webm" ] || ffmpeg -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25 -t 10 -c:v libvpx-vp9 -b:v 4M "$work/vp9.webm"
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$work/vp9.webm")
# The streams are made (and cached) before any timing.
"$bin/bench_svac2_stream" --pictures=250 --rounds=1 > /dev/null
"$bin/bench_svac2_stream" --pictures=250 --rounds=1 --sb128 > /dev/null
vp9=0 sb64=0 sb128=0
best() { echo "$1 $2" | awk '{ print ($2 > $1) ? $2 : $1 }'; }
r=0
while [ "$r" -lt "$rounds" ]; do
    utime=$(ffmpeg -nostdin -threads 1 -cpuflags mmx+mmxext+sse+sse2+sse3+ssse3+sse4.1 -benchmark -i "$work/vp9.webm" \
                   -f null - 2>&1 | sed -n 's/.*utime=\([0-9.]*\)s.*/\1/p')
    fps=$(echo "$frames $utime" | awk '{ printf "%.1f", $1 / $2 }')
    a=$("$bin/bench_svac2_stream" --pictures=250 --rounds=1 | sed -n 's/^best: .*, \([0-9.]*\) frames per processor second.*/\1/p')
    b=$("$bin/bench_svac2_stream" --pictures=250 --rounds=1 --sb128 | sed -n 's/^best: .*, \([0-9.]*\) frames per processor second.*/\1/p')
    echo "round $r: ffmpeg vp9 $fps fps ($frames pictures in ${utime} s user time), ours 64x64 $a, 128x128 $b frames per processor second"
    vp9=$(best "$vp9" "$fps") sb64=$(best "$sb64" "$a") sb128=$(best "$sb128" "$b")
    r=$((r + 1))
done
echo "$vp9 $sb64 $sb128" | awk '{ printf "best: ffmpeg vp9 %.1f fps; ours 64x64 %.1f (ratio %.2f), 128x128 %.1f (ratio %.2f)\n", $1, $2, $2 / $1, $3, $3 / $1 }'
"$bin/bench_svac2_stream" --pictures=250 --rounds=1 | grep -v "round\|best"
"$bin/bench_svac2_stream" --pictures=250 --rounds=1 --sb128 | grep -v "round\|best"
"$bin/bench_svac2_decode" 100
