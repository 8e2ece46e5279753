// Measuring aid for the motion-compensation prefetches, built only with
// SVAC_MC_FETCH_COUNT defined (decoder_mc.cpp includes it then, never otherwise):
//   cmake -S . -B build-count -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQR_DIRS=codecs
//         -DCMAKE_CXX_FLAGS=-DSVAC_MC_FETCH_COUNT
//   build-count/bin/bench_svac_decode 10 "=ippp-2layer-vlc-8bit/80" 1
// For every reference line (64 bytes) a block reads, it notes whether a prefetch asked for
// it or a block read it within the last (macroblocks per row + 24) macroblocks of the
// picture (the lines of the row above included); the others count as unfetched, by
// layer width and by the cause of the block: the second list of a bi-predicted
// macroblock, a block near the picture's edge, the first two macroblocks of a row, a
// vector jump (another reference than the left macroblock's, or more than 8 samples
// from its vector), the five macroblocks after a jump, the general path, or none of
// those. Printed to stderr at exit. Not thread-safe: one decoder at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <unordered_map>

#include "decoder_inter.h"

namespace svac_fetch_count {

enum Cause { kOther, kRowStart, kJump, kAfterJump, kSecondList, kEdge, kGeneral, kCauses };

struct Counts {
    struct Line {
        uint64_t prefetch = 0, read = 0;
    };
    struct Layer {
        int32_t width = 0;
        uint64_t macroblocks = 0;
        uint64_t blocks[kCauses] = {};
        uint64_t unfetched[kCauses][2] = {}; // luma, chroma
    };
    std::unordered_map<uintptr_t, Line> lines;
    Layer layers[4];
    Layer* layer = nullptr;
    uint64_t serial = 1;
    int window = 64;
    int cause = kOther;
    int since_jump = 100;

    ~Counts()
    {
        static const char* const names[kCauses] = {"other",       "row start", "jump", "after jump",
                                                   "second list", "edge",      "general path"};
        for (const Layer& l : layers) {
            if (!l.macroblocks)
                continue;
            uint64_t luma = 0, chroma = 0;
            for (int c = 0; c < kCauses; ++c) {
                luma += l.unfetched[c][0];
                chroma += l.unfetched[c][1];
            }
            const double n = double(l.macroblocks);
            std::fprintf(stderr, "width %d: %llu macroblocks, unfetched lines per macroblock luma %.3f chroma %.3f\n",
                         l.width, static_cast<unsigned long long>(l.macroblocks), luma / n, chroma / n);
            for (int c = 0; c < kCauses; ++c)
                if (l.blocks[c])
                    std::fprintf(stderr, "  %-12s %9llu blocks  per macroblock %.3f %.3f  per block %.3f %.3f\n",
                                 names[c], static_cast<unsigned long long>(l.blocks[c]), l.unfetched[c][0] / n,
                                 l.unfetched[c][1] / n, l.unfetched[c][0] / double(l.blocks[c]),
                                 l.unfetched[c][1] / double(l.blocks[c]));
        }
    }
};

inline Counts& counts()
{
    static Counts c;
    return c;
}

inline void prefetched(const void* p)
{
    Counts& c = counts();
    c.lines[uintptr_t(p) >> 6].prefetch = c.serial;
}

inline void start(const SVAC_McSlice& k, int cause)
{
    Counts& c = counts();
    Counts::Layer* l = nullptr;
    for (Counts::Layer& x : c.layers)
        if (x.width == k.W || x.width == 0) {
            l = &x;
            break;
        }
    if (!l)
        l = &c.layers[3];
    l->width = k.W;
    c.layer = l;
    c.window = k.W / 16 + 24;
    c.cause = cause;
    l->blocks[cause]++;
}

// A macroblock on the fast path: its first list (second false) or its second list.
inline void macroblock(const SVAC_McSlice& k, const SVAC_MbLayerState* st, const SVAC_MvEntry& left, int ref,
                       uint32_t mv, bool second)
{
    Counts& c = counts();
    if (!second) {
        c.serial++;
        c.since_jump++;
    }
    const int32_t ix = (64 * st->mb_x + svac_mv_x(mv)) >> 2, iy = (64 * st->mb_y + svac_mv_y(mv)) >> 2;
    const bool edge = uint32_t(ix - 3) > k.inner_w || uint32_t(iy - 3) > k.inner_h;
    const int32_t dx = svac_mv_x(mv) - left.mv_x, dy = svac_mv_y(mv) - left.mv_y;
    const bool jump = left.ref_idx != ref || dx < -32 || dx > 32 || dy < -32 || dy > 32;
    int cause = kOther;
    if (second)
        cause = kSecondList;
    else if (edge)
        cause = kEdge;
    else if (st->mb_x < 2)
        cause = kRowStart;
    else if (jump)
        cause = kJump;
    else if (c.since_jump <= 5)
        cause = kAfterJump;
    if (jump && !second)
        c.since_jump = 0;
    start(k, cause);
    if (!second)
        c.layer->macroblocks++;
}

inline void general(const SVAC_McSlice& k)
{
    Counts& c = counts();
    c.serial++;
    start(k, kGeneral);
    c.layer->macroblocks++;
}

// Rows y0..y1, bytes x0..x1 of a plane.
inline void reads(const uint8_t* plane, ptrdiff_t stride, int x0, int x1, int y0, int y1, int chroma)
{
    Counts& c = counts();
    uint64_t unfetched = 0;
    for (int y = y0; y <= y1; ++y) {
        const uint8_t* row = plane + ptrdiff_t(y) * stride;
        for (uintptr_t a = uintptr_t(row + x0) >> 6; a <= uintptr_t(row + x1) >> 6; ++a) {
            Counts::Line& e = c.lines[a];
            const uint64_t last = e.prefetch > e.read ? e.prefetch : e.read;
            if (!last || c.serial - last > uint64_t(c.window))
                unfetched++;
            e.read = c.serial;
        }
    }
    if (c.layer)
        c.layer->unfetched[c.cause][chroma] += unfetched;
}

// The luma window of an S x S block at quarter position (qx, qy) (and its chroma one,
// 4:2:0), clamped to the picture as the edge emulation reads it.
inline void block_reads(const SVAC_McSlice& k, const uint8_t* const* planes, int S, int32_t qx, int32_t qy,
                        bool chroma)
{
    auto clamp = [](int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
    const int ix = qx >> 2, iy = qy >> 2, z = k.s;
    const int l0 = (qx & 3) ? 2 : 0, r0 = (qx & 3) ? 3 : 0, t0 = (qy & 3) ? 2 : 0, b0 = (qy & 3) ? 3 : 0;
    reads(planes[0], k.ls, clamp(ix - l0, k.W - 1) << z, clamp(ix + S - 1 + r0, k.W - 1) << z,
          clamp(iy - t0, k.H - 1), clamp(iy + S - 1 + b0, k.H - 1), 0);
    if (!chroma || k.t)
        return;
    const int cx = qx >> 3, cy = qy >> 3, cw = k.W / 2, chh = k.H / 2;
    for (int p = 1; p < 3; ++p)
        reads(planes[p], k.cs, clamp(cx, cw - 1) << z, clamp(cx + S / 2, cw - 1) << z, clamp(cy, chh - 1),
              clamp(cy + S / 2, chh - 1), 1);
}

} // namespace svac_fetch_count
