#!/usr/bin/env bash
# 1080p SVAC streams of the test-side writer (VLC and arithmetic coding, 8 and 10 bits)
# decoded by our decoder on one thread, beside FFmpeg's H.264 decoder on x264 streams of
# the same size, group and bit rate (x264's streams are brought to within 3% of ours):
#  - intra-only rows ("vlc-8bit" ...), ours at this processor's feature word;
#  - IPPP and IBBP rows with ten-picture groups ("ippp-vlc-8bit/0", ".../80" for feature
#    words 0 and 0x80), against x264 with keyint=10 and -bf 0 or 2;
#  - two-layer IPPP and IBBP rows ("ippp-2layer-vlc-8bit/0" ...: 960x544 base plus
#    1920x1088 enhancement, a frame being one picture of each layer, the bytes of both)
#    against x264 streams at the enhancement size, the same group and the two layers' bit
#    rate. These rows also give a figure at equal work: FFmpeg decoding a 1920x1080 x264
#    stream at four fifths of the bytes and a 960x540 one at a fifth (the writer's
#    macroblocks are alike in both layers, so its bytes split by macroblock count: 8,160 to
#    2,040), the two decoding times added, against the same rounds of ours.
# Instruction sets. Our kernels run at SSE2 (feature word 0: the x86-64 baseline, below
# which the decoder has no form) or SSSE3 (word 0x80, and the intra rows on a processor that
# has it); the benchmark names the set of each row. Every row gives FFmpeg twice:
#  - at ours' instruction set, the same set on both sides:
#      sse2:  ffmpeg -threads 1 -cpuflags mmx+mmxext+sse+sse2 -benchmark -i in.h264 -f null -
#      ssse3: ffmpeg -threads 1 -cpuflags mmx+mmxext+sse+sse2+sse3+ssse3 -benchmark ...
#  - at FFmpeg's default (no -cpuflags: every set this processor has, AVX2 included).
# The flags of each FFmpeg figure are printed beside it.
# Each row's rounds alternate: one round of ours, then FFmpeg at each level, so that a
# change in the host's speed while the script runs touches all sides alike; each side
# reports the median of its rounds, and the ratios are those of the medians.
#   compare_ffmpeg.sh <build dir> [frames] [rounds] [row substring]   (frames: a multiple of 10)
set -euo pipefail
build=${1:?build dir}
frames=${2:-60}
rounds=${3:-5}
filter=${4:-}
bench=$(find "$build" -name bench_svac_decode -type f | head -1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One round of every row first: the rows, their bytes per frame and the decoder's checks.
"$bench" "$frames" "$filter" 1 > "$work/ours.txt"
median() {
    mapfile -t sorted < <(printf '%s\n' "$@" | sort -g)
    local n=${#sorted[@]}
    if ((n % 2)); then
        echo "${sorted[n / 2]}"
    else
        echo "(${sorted[n / 2 - 1]} + ${sorted[n / 2]}) / 2" | bc -l
    fi
}
while read -r name _ _ bytes _ isa _; do
    case $name in
        vlc-* | *-vlc-*) cabac=0 ;;
        *) cabac=1 ;;
    esac
    case $name in
        ippp-*) gop="keyint=10:min-keyint=10:scenecut=0"; bf=0 ;;
        ibbp-*) gop="keyint=10:min-keyint=10:scenecut=0:b-adapt=0"; bf=2 ;;
        *) gop="keyint=1"; bf=0 ;;
    esac
    # FFmpeg at ours' instruction set.
    case $isa in
        sse2) cpu=mmx+mmxext+sse+sse2 ;;
        ssse3) cpu=mmx+mmxext+sse+sse2+sse3+ssse3 ;;
        *) echo "$name: unknown instruction set '$isa' from the benchmark" >&2; exit 1 ;;
    esac
    case $name in
        *10bit*) pix=yuv420p10le; profile=high10 ;;
        *) pix=yuv420p; profile=high ;;
    esac
    # x264's rate control lands below the asked rate on these short groups: the target is
    # scaled by what it missed until the stream is within 3% of the asked bytes (at most
    # four tries).
    x264() { # x264 <out> <size> <bytes per frame>
        local want=$(($3 * frames)) rate=$(($3 * 8 * 25)) try size off
        for ((try = 0; try < 4; ++try)); do
            ffmpeg -nostdin -y -v error -f lavfi -i "testsrc2=size=$2:rate=25" -frames:v "$frames" \
                   -c:v libx264 -pix_fmt "$pix" -profile:v "$profile" -b:v "$rate" -maxrate "$rate" \
                   -bufsize "$((rate / 5))" -bf "$bf" -x264-params "$gop:cabac=$cabac" -f h264 "$1"
            size=$(stat -c %s "$1")
            off=$(((size - want) * 100 / want))
            ((off >= -3 && off <= 3)) && break
            rate=$((rate * want / size))
        done
    }
    ffrate() { # ffrate <file> [cpuflags]: frames per second of user time (no flags: FFmpeg's default)
        local utime
        utime=$(ffmpeg -nostdin -threads 1 ${2:+-cpuflags "$2"} -benchmark -i "$1" -f null - 2>&1 |
                sed -n 's/.*utime=\([0-9.]*\)s.*/\1/p')
        echo "$frames / $utime" | bc -l
    }
    x264 "$work/in.h264" 1920x1080 "$bytes"
    size=$(stat -c %s "$work/in.h264")
    two=0
    case $name in
        *2layer*)
            two=1
            x264 "$work/enh.h264" 1920x1080 $((bytes * 4 / 5))
            x264 "$work/base.h264" 960x540 $((bytes / 5))
            ;;
    esac
    # Our rounds and FFmpeg's runs taken in turn; the median of each side, with the spread.
    ours=()
    rates=()
    rates_def=()
    equal=()
    equal_def=()
    for ((r = 0; r < rounds; ++r)); do
        ours+=("$("$bench" "$frames" "=$name" 1 | awk -v n="$name" '$1 == n { print $2 }')")
        rates+=("$(ffrate "$work/in.h264" "$cpu")")
        rates_def+=("$(ffrate "$work/in.h264")")
        if ((two)); then
            # Both streams' frames in the time of the two: 1 / (1 / a + 1 / b).
            a=$(ffrate "$work/enh.h264" "$cpu")
            b=$(ffrate "$work/base.h264" "$cpu")
            equal+=("$(echo "1 / (1 / $a + 1 / $b)" | bc -l)")
            a=$(ffrate "$work/enh.h264")
            b=$(ffrate "$work/base.h264")
            equal_def+=("$(echo "1 / (1 / $a + 1 / $b)" | bc -l)")
        fi
    done
    spread() { printf '%s\n' "$@" | sort -g | sed -n '1p;$p' | paste -sd' '; }
    fps=$(median "${ours[@]}")
    read -r olo ohi <<< "$(spread "${ours[@]}")"
    printf '%-24s ours %7.2f fps at %s (%d bytes/frame, %.2f..%.2f)\n' "$name" "$fps" "$isa" "$bytes" "$olo" "$ohi"
    ffline() { # ffline <label> <flags text> <values...>
        local label=$1 flags=$2
        shift 2
        local m lo hi
        m=$(median "$@")
        read -r lo hi <<< "$(spread "$@")"
        printf '%-24s   ffmpeg h264 %-13s %7.2f fps [%s] (%.2f..%.2f)   ratio %.2f\n' \
               "" "$label" "$m" "$flags" "$lo" "$hi" "$(echo "$fps / $m" | bc -l)"
    }
    echo "$(printf '%-24s' '')   (x264 stream: $((size / frames)) bytes/frame)"
    ffline "at $isa" "-cpuflags $cpu" "${rates[@]}"
    ffline "default" "no -cpuflags" "${rates_def[@]}"
    if ((two)); then
        echo "$(printf '%-24s' '')   at equal work (1080p at 4/5 of the bytes + 540p at 1/5):"
        ffline "at $isa" "-cpuflags $cpu" "${equal[@]}"
        ffline "default" "no -cpuflags" "${equal_def[@]}"
    fi
done < "$work/ours.txt"
