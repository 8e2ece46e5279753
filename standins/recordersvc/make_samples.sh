#!/usr/bin/env bash
# Makes a few short sample recordings in a simulated recorder's folder, with ffmpeg's test
# sources: videos (KLAV frames or H.264 elementary streams, see below), pictures (JPEG) and
# audio (AAC in ADTS).
#
#   vqr-make-samples [options] [--] <recorder folder>
#   options: [--videos N] [--pictures N] [--audio N] [--owner NAME] [--seconds S]
#            [--plain] [--force] [--help]
#
# --help prints this and exits; an unknown option is refused (exit 2).
#
# Videos are packed in the recorder's KLAV frame format (.kav) when vqr-klav-wrap lies beside
# this script (it is built with the stream packager); with --plain, or without it, they stay
# H.264 elementary streams (.264).
#
# The recorder folder is <root>/recorders/<serial>. Files go to storage/Record/{video,jpg,au}/
# named <start>_<end>_<n>.<ext> with start and end in the recorder's local time
# (YYYYMMDDhhmmss), spread over the two hours before now. The password file ("888888") is
# written when missing; the recordings' user is --owner (net/owner), else the recorder's
# identity file, else "Officer <serial>".
# Without --force, a folder that already holds recordings is left as it is.
set -euo pipefail

# The usage: on stdout when asked for, else after the error on stderr.
usage_text() { sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'; }
refuse() { echo "vqr-make-samples: $1" >&2; usage_text >&2; exit 2; }
value() { [[ $# -ge 2 ]] || refuse "$1 needs a value"; }

rec="" ended=0
videos=3 pictures=3 audio=2 owner="" seconds=3 force=0 plain=0
while [[ $# -gt 0 ]]; do
  if [[ $ended -eq 0 ]]; then
    case $1 in
      -h|--help) usage_text; exit 0 ;;
      --videos) value "$@"; videos=$2; shift 2; continue ;;
      --pictures) value "$@"; pictures=$2; shift 2; continue ;;
      --audio) value "$@"; audio=$2; shift 2; continue ;;
      --owner) value "$@"; owner=$2; shift 2; continue ;;
      --seconds) value "$@"; seconds=$2; shift 2; continue ;;
      --force) force=1; shift; continue ;;
      --plain) plain=1; shift; continue ;;
      --) ended=1; shift; continue ;;
      -*) refuse "unknown option: $1" ;;
    esac
  fi
  [[ -z $rec ]] || refuse "one recorder folder only, not also $1"
  rec=$1; shift
done
[[ -n $rec ]] || refuse "no recorder folder given"
# A folder named like an option stays a folder for every command below.
if [[ $rec == -* ]]; then rec=./$rec; fi
for n in "$videos" "$pictures" "$audio" "$seconds"; do
  [[ $n =~ ^[0-9]+$ ]] || { echo "vqr-make-samples: not a count: $n" >&2; exit 2; }
done
command -v ffmpeg >/dev/null || { echo "vqr-make-samples: ffmpeg is needed" >&2; exit 1; }

serial=$(basename "$rec")
mkdir -p -- "$rec/storage/Record/video" "$rec/storage/Record/jpg" "$rec/storage/Record/au" "$rec/net"
[[ -f $rec/password ]] || echo "888888" > "$rec/password"
# The recordings' user: --owner, else the recorder's identity (read by the service), else a
# made-up officer.
if [[ -n $owner ]]; then
  echo "$owner" > "$rec/net/owner"
elif [[ ! -f $rec/net/owner && ! -f $rec/identity ]]; then
  echo "Officer $serial" > "$rec/net/owner"
fi

if [[ $force -eq 0 ]] && [[ -n $(find "$rec/storage/Record" -type f -print -quit) ]]; then
  echo "vqr-make-samples: $rec already holds recordings (use --force to add more)"
  exit 0
fi

offset=0
if [[ -f $rec/clock_offset ]]; then
  offset=$(head -n1 "$rec/clock_offset" | tr -dc '0-9-')
  [[ -n $offset ]] || offset=0
fi
now=$(( $(date +%s) + offset ))
stamp() { date -d "@$1" +%Y%m%d%H%M%S; }

ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }


# One recording every few minutes, newest last; each kind gets its own slots.
slot=0
make_name() { # kind-dir ext duration -> path (in $made)
  local start=$(( now - 7200 + slot * 300 + RANDOM % 60 ))
  slot=$((slot + 1))
  local end=$(( start + $3 ))
  made="$rec/storage/Record/$1/$(stamp $start)_$(stamp $end)_$(printf %04d $slot).$2"
  part="$(dirname "$made")/.$(basename "$made").part" # hidden until complete
}

# Every recording comes from one ffmpeg run (its start-up dominates the time): one input and
# one output per file, written hidden and renamed when complete.
here=$(cd "$(dirname "$0")" && pwd)
wrap=""
if [[ $plain -eq 0 && -x $here/vqr-klav-wrap ]]; then wrap=$here/vqr-klav-wrap; fi
video_ext=264
[[ -n $wrap ]] && video_ext=kav
sizes=(320x240 352x288 640x360)
pictures_src=(testsrc testsrc2 smptebars rgbtestsrc)
inputs=() outputs=() finals=() parts=() idx=0
add() { # input-options output-options... (last word: unused)
  inputs+=(-f lavfi -i "$1"); shift
  outputs+=(-map "$idx" "$@" "$part")
  finals+=("$made") parts+=("$part")
  idx=$((idx + 1))
}
wraps=() # for each video: final name, H.264 part, start stamp, size
for ((i = 0; i < videos; i++)); do
  make_name video "$video_ext" "$seconds"
  wraps+=("$made" "$part" "$(basename "$made" | cut -c1-14)" "${sizes[i % 3]}")
  add "testsrc=size=${sizes[i % 3]}:rate=25:duration=$seconds" -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -bf 0 -f h264
done
for ((i = 0; i < pictures; i++)); do
  make_name jpg jpg 0
  add "${pictures_src[i % 4]}=size=640x480:rate=1:duration=1" -frames:v 1 -c:v mjpeg -f image2 -update 1
done
for ((i = 0; i < audio; i++)); do
  make_name au aac "$seconds"
  add "sine=frequency=$((440 + 110 * i)):duration=$seconds" -c:a aac -b:a 64k -f adts
done
if [[ $idx -gt 0 ]]; then
  ff "${inputs[@]}" "${outputs[@]}"
  if [[ -n $wrap ]]; then
    # Pack each video, then hand its KLAV file over in place of the H.264 part.
    for ((i = 0; i < ${#wraps[@]}; i += 4)); do
      kav_part="${wraps[i + 1]}.kav"
      "$wrap" "${wraps[i + 1]}" "$kav_part" --start "${wraps[i + 2]}" --fps 25 \
        --width "${wraps[i + 3]%x*}" --height "${wraps[i + 3]#*x}"
      mv "$kav_part" "${wraps[i + 1]}"
    done
  fi
  for ((i = 0; i < idx; i++)); do mv "${parts[i]}" "${finals[i]}"; done
fi
echo "vqr-make-samples: $videos video (.$video_ext), $pictures picture and $audio audio recordings in $rec/storage/Record"
