#!/usr/bin/env python3
"""Transcribes the VP9 tables the SVAC 2.0 decoder shares with VP9 from Debian's libvpx
source package, and checks the transcription.

    apt-get source libvpx            # into some folder, e.g. /tmp
    vp9_tables.py <libvpx-dir> --write   # regenerates lib/svac2dec_vp9_tables.cpp
    vp9_tables.py <libvpx-dir>           # compares the committed file with the source

The tables: default coefficient probabilities of the four transform sizes, default partition
probabilities, the Pareto table of the coefficient model, scans with their neighbours, and the
inverse map of the probability update.
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "lib", "svac2dec_vp9_tables.cpp")


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def array_numbers(text, name):
    m = re.search(r"\b" + re.escape(name) + r"\s*\[[^=]*=\s*\{", text)
    if not m:
        raise SystemExit("table %s not found" % name)
    i = m.end() - 1
    depth = 0
    for j in range(i, len(text)):
        if text[j] == "{":
            depth += 1
        elif text[j] == "}":
            depth -= 1
            if depth == 0:
                body = text[i:j + 1]
                return [int(x) for x in re.findall(r"-?\d+", body)]
    raise SystemExit("table %s not closed" % name)


def coef_probs(text, name):
    # [2 planes][2 refs][6 bands][contexts][3], band 0 with 3 contexts; widened to 6.
    nums = array_numbers(text, name)
    assert len(nums) == 2 * 2 * (3 + 5 * 6) * 3, (name, len(nums))
    out = []
    k = 0
    for _ in range(4):
        for band in range(6):
            for ctx in range(6):
                if band == 0 and ctx >= 3:
                    out += [0, 0, 0]
                else:
                    out += nums[k:k + 3]
                    k += 3
    return out


def collect(src):
    read = lambda p: strip_comments(open(os.path.join(src, p)).read())
    entropy = read("vp9/common/vp9_entropy.c")
    mode = read("vp9/common/vp9_entropymode.c")
    scan = read("vp9/common/vp9_scan.c")
    dsub = read("vp9/decoder/vp9_dsubexp.c")
    t = {}
    for n in ("4x4", "8x8", "16x16", "32x32"):
        t["svac2dec_vp9_coef_probs_" + n] = ("uint8_t", "[2][2][6][6][3]", coef_probs(entropy, "default_coef_probs_" + n))
    t["svac2dec_vp9_partition_probs"] = ("uint8_t", "[16][3]", array_numbers(mode, "default_partition_probs"))
    t["svac2dec_vp9_pareto8_full"] = ("uint8_t", "[255][8]", array_numbers(entropy, "vp9_pareto8_full"))
    t["svac2dec_vp9_inv_map_table"] = ("uint8_t", "[255]", array_numbers(dsub, "inv_map_table"))
    for kind in ("default", "col", "row"):
        for n, c in (("4x4", 16), ("8x8", 64), ("16x16", 256)):
            t["svac2dec_%s_scan_%s" % (kind, n)] = ("int16_t", "[%d]" % c, array_numbers(scan, "%s_scan_%s" % (kind, n)))
            t["svac2dec_%s_scan_%s_neighbors" % (kind, n)] = (
                "int16_t", "[%d]" % (2 * (c + 1)), array_numbers(scan, "%s_scan_%s_neighbors" % (kind, n)))
    t["svac2dec_default_scan_32x32"] = ("int16_t", "[1024]", array_numbers(scan, "default_scan_32x32"))
    t["svac2dec_default_scan_32x32_neighbors"] = ("int16_t", "[2050]", array_numbers(scan, "default_scan_32x32_neighbors"))
    for name, (_, dims, nums) in t.items():
        size = 1
        for d in re.findall(r"\d+", dims):
            size *= int(d)
        assert len(nums) == size, (name, len(nums), size)
    return t


HEADER = """// Tables the SVAC 2.0 decoder shares with VP9, transcribed from libvpx (Debian's libvpx source
// package) by tools/vp9_tables.py; do not edit by hand. libvpx's licence follows.
//
"""


def license_comment(src):
    text = open(os.path.join(src, "LICENSE")).read().rstrip("\n")
    return "\n".join(("// " + line).rstrip() for line in text.split("\n")) + "\n"


def render(t, src):
    out = [HEADER + license_comment(src) + '\n#include "svac2dec_vp9_tables.h"\n']
    for name, (ctype, dims, nums) in t.items():
        out.append("\nalignas(16) const %s %s%s = {" % (ctype, name, dims))
        for i in range(0, len(nums), 16):
            out.append("    " + ", ".join(str(v) for v in nums[i:i + 16]) + ",")
        out.append("};")
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    t = collect(sys.argv[1])
    text = render(t, sys.argv[1])
    if "--write" in sys.argv:
        open(OUT, "w").write(text)
        print("wrote", OUT)
        return
    have = open(OUT).read()
    if have != text:
        raise SystemExit("svac2dec_vp9_tables.cpp differs from the libvpx source")
    print("svac2dec_vp9_tables.cpp agrees with", sys.argv[1])


if __name__ == "__main__":
    main()
