// AC scans of progressive Huffman pictures: first scans and refinements.
#include "jpegdec_huff.h"

namespace jpegdec {

// Decodes one block's AC band of a progressive Huffman scan into its coefficient buffer. A first
// scan stores new values scaled by 1 << al; a refinement adds one lower bit to the nonzero ones
// and places new ones of plus or minus that size. Both share ctx->eobrun, the number of blocks
// still to come that bring no new coefficients, so blocks must be visited in scan order. A restart
// clears that run and the DC predictions once the reader is aligned and past the marker.
void prog_restart_huffman(Ctx* ctx)
{
    BitReader& r = ctx->br;
    align_bits(r);
    ctx->restartCount = ctx->restartInterval;
    r.index += 16;  // the restart marker
    for (int i = 0; i < ctx->ns; ++i) ctx->dcPred[i] = 0;
    ctx->eobrun = 0;
}

// AC first scan, Huffman: 0, -1 on a bad code, -2 when a run leaves the band.
int prog_ac_first_huffman(Ctx* ctx, int16_t* blk)
{
    if (ctx->eobrun) {
        --ctx->eobrun;
        return 0;
    }
    const BitReader& r = ctx->br;
    BitWindow b{0, 0, r.index};
    WindowSync sync{ctx->br, b};
    const HuffTable& t = ctx->huff[1][ctx->scanAc[0]];
    for (int k = ctx->ss; k <= ctx->se; ++k) {
        int sym = b.vlc(r, t);
        if (sym < 0) return -1;
        int run = (sym >> 4) - 1, s = sym & 15;
        if (s) {
            k += run;
            if (k > ctx->se) return -2;
            int v = b.sgn(r, s);
            blk[kNatural[k]] = int16_t(v * (1 << ctx->al));
        } else if (run != 15) {
            // The run counts this block too: run 3 with extra bits 5 gives 8 + 5 = 13 blocks, so
            // 12 remain after the decrement.
            ctx->eobrun = 1u << run;
            if (run) ctx->eobrun += b.bits(r, run);
            --ctx->eobrun;
            break;
        } else {
            k += 15;
            if (k > ctx->se) return -2;
        }
    }
    return 0;
}

int prog_ac_refine_huffman(Ctx* ctx, int16_t* blk)
{
    const BitReader& r = ctx->br;
    BitWindow b{0, 0, r.index};
    WindowSync sync{ctx->br, b};
    const int Se = ctx->se;
    const int p1 = 1 << ctx->al, m1 = -1 * (1 << ctx->al);
    int k = ctx->ss;
    auto correct = [&](int16_t& c) {
        // The bit is read first, so it is consumed even if c already has this bit. The step goes
        // away from zero: with al 1, -4 becomes -6.
        if (b.bits(r, 1) && (c & p1) == 0) c = int16_t(c >= 0 ? c + p1 : c + m1);
    };
    if (ctx->eobrun == 0) {
        const HuffTable& t = ctx->huff[1][ctx->scanAc[0]];
        for (; k <= Se; ++k) {
            int sym = b.vlc(r, t);
            int run = (sym >> 4) - 1, s = sym & 15;
            int val = 0;
            if (sym < 0) return -1;
            if (s) {
                if (s != 1) return -1;
                val = b.bits(r, 1) ? p1 : m1;
            } else if (run != 15) {
                ctx->eobrun = 1u << run;
                if (run) ctx->eobrun += b.bits(r, run);
                break;
            }
            // Nonzero coefficients on the way take a correction bit and do not count towards the
            // run. With run 15 the loop skips 15 zeros and stops on the sixteenth, which the outer
            // ++k passes.
            for (;;) {
                if (k > Se) {
                    if (val) return -2;
                    break;
                }
                int16_t& c = blk[kNatural[k]];
                if (c != 0) {
                    correct(c);
                } else {
                    if (--run < 0) break;
                }
                ++k;
            }
            if (val) blk[kNatural[k]] = int16_t(val);
            if (k > Se) break;
        }
    }
    if (ctx->eobrun) {
        for (; k <= Se; ++k) {
            int16_t& c = blk[kNatural[k]];
            if (c != 0) correct(c);
        }
        --ctx->eobrun;
    }
    return 0;
}

} // namespace jpegdec
