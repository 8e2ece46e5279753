// Huffman tables and the MCUs of sequential Huffman scans.
#include "jpegdec_huff.h"

#include <algorithm>
#include <cstdlib>

namespace jpegdec {

// Builds the lookup tables for one Huffman table and uses them to decode whole MCUs of a
// sequential scan. build_huffman_table frees the old arrays first, gives each symbol its code, and
// fills a two-level table that lookup reads; AC tables also get the optional fast table.
// decode_mcu_huffman then reads every block of an MCU through a local BitWindow, dequantises while
// storing, and carries the DC predictors over in the context. Tables must be built before a scan
// uses them, and the reader's index is written back on both ways out.
void free_table(HuffTable& t)
{
    std::free(t.e);
    t.e = nullptr;
    std::free(t.fast);
    t.fast = nullptr;
    t.used = 0;
}

// The one-lookup table of an AC table (see HuffTable::fast): every code of at most
// kFastBits bits that is an end of block or carries value bits that fit as well. A
// missing table only means every symbol is decoded the long way.
void build_fast_ac(HuffTable& t, const int* codeOf, const int* lenOf, int nsym)
{
    t.fast = static_cast<int32_t*>(std::calloc(size_t(1) << kFastBits, sizeof(int32_t)));
    if (!t.fast) return;
    for (int s = 16; s < nsym; ++s) {
        const int n = lenOf[s];
        if (n == 0 || n > kFastBits) continue;
        // AC symbols are stored 16 higher than the coded run/size byte, so 16 is taken off to get
        // run and size back.
        const int rs = s - 16, size = rs & 15;
        int32_t fixed;
        if (rs == 0) {
            fixed = n;  // end of block
        } else if (size == 0 || n + size > kFastBits) {
            continue;  // ZRL and the like, or value bits past the window
        } else {
            // Bits 0-7 hold the total bits to skip, bits 8-15 the run plus one, bits 16-31 the
            // signed value. A 4-bit code for run 1, size 2 gives step 2 and 6 bits. The step is at
            // least 1 here, so step 0 is free to mean end of block.
            fixed = ((rs >> 4) + 1) << 8 | (n + size);
        }
        const int free = kFastBits - n;
        const int base = codeOf[s] << free;
        for (int j = 0; j < (1 << free); ++j) {
            int32_t entry = fixed;
            // The value bits directly follow the code, so they are the top `size` of the `free`
            // bits below it; the bits under them may be anything. For size 2, bits 10 give 2 and
            // bits 01 give -2.
            if (rs != 0) entry |= int32_t(uint32_t(extend(uint32_t(j >> (free - size)), size)) << 16);
            t.fast[base + j] = entry;
        }
    }
}

// Codes are assigned canonically: counting up within a length and doubling when the length grows,
// so two 2-bit codes 00 and 01 are followed by the 3-bit code 100. The counts must add up to no
// more than the values in `vals` and at most 256, which read_dht checks. On failure the slot is
// left without a table, since the old one is already freed.
int build_huffman_table(Ctx* ctx, int cls, int dst, const uint8_t counts[16], const uint8_t* vals)
{
    HuffTable& t = ctx->huff[cls][dst];
    free_table(t);
    int codeOf[256 + 16], lenOf[256 + 16];
    for (int i = 0; i < 256 + 16; ++i) lenOf[i] = 0, codeOf[i] = 0;
    int nsym = 0;
    {
        uint32_t code = 0;
        int k = 0;
        bool bad = false;
        for (int len = 1; len <= 16; ++len) {
            for (int i = 0; i < counts[len - 1]; ++i) {
                // More codes of this length than its bits can express, for example a third 1-bit
                // code.
                if (code >= (1u << len)) bad = true;
                // With the offset of 16 an AC symbol shifted right by 4 is run plus one, the step
                // from the last coefficient to the next. End of block becomes 16 and the run of
                // sixteen zeros (0xF0) becomes 256.
                int sym = vals[k++] + (cls ? 16 : 0);
                codeOf[sym] = int(code & ((1u << len) - 1));
                lenOf[sym] = len;
                nsym = std::max(nsym, sym + 1);
                ++code;
            }
            code <<= 1;
        }
        if (bad) {
            jpeg_message("incorrect codes\n");
            jpeg_message("build huffman table[][] fail.\n");
            return -110;
        }
    }
    // Primary level, then one secondary level per long-code prefix.
    int secWidth[512] = {0};
    for (int s = 0; s < nsym; ++s)
        if (lenOf[s] > 9) {
            int pre = codeOf[s] >> (lenOf[s] - 9);
            // A secondary table is as wide as the longest code under its 9-bit prefix: with codes
            // of 11 and 12 bits it takes 3 more bits and has 8 entries.
            secWidth[pre] = std::max(secWidth[pre], lenOf[s] - 9);
        }
    int total = 512;
    for (int i = 0; i < 512; ++i) total += secWidth[i] ? (1 << secWidth[i]) : 0;
    t.e = static_cast<HuffEntry*>(std::malloc(sizeof(HuffEntry) * total));
    if (!t.e) {
        jpeg_message("build huffman table[][] fail.\n");
        return -110;
    }
    // Length 0 marks bits that start no code; the overlap checks below also rely on it.
    for (int i = 0; i < total; ++i) t.e[i] = {-1, 0};
    int next = 512;
    bool bad = false;
    for (int i = 0; i < 512; ++i)
        if (secWidth[i]) {
            // A negative length marks a link: its size is the number of further bits to read, and
            // `sym` is where the secondary table starts.
            t.e[i] = {int16_t(next), int16_t(-secWidth[i])};
            next += 1 << secWidth[i];
        }
    for (int s = 0; s < nsym && !bad; ++s) {
        int n = lenOf[s];
        if (!n) continue;
        if (n <= 9) {
            // A short code owns every entry that begins with it: a 7-bit code fills 4 of the 512.
            int base = codeOf[s] << (9 - n);
            for (int j = 0; j < (1 << (9 - n)); ++j) {
                if (t.e[base + j].len != 0) bad = true;
                t.e[base + j] = {int16_t(s), int16_t(n)};
            }
        } else {
            int pre = codeOf[s] >> (n - 9);
            int w = secWidth[pre], mlen = n - 9;
            int rem = codeOf[s] & ((1 << mlen) - 1);
            int base = t.e[pre].sym + (rem << (w - mlen));
            for (int j = 0; j < (1 << (w - mlen)); ++j) {
                if (t.e[base + j].len != 0) bad = true;
                // Only the bits after the 9-bit prefix are stored, since lookup reports the prefix
                // separately.
                t.e[base + j] = {int16_t(s), int16_t(mlen)};
            }
        }
    }
    if (bad) {
        free_table(t);
        jpeg_message("incorrect codes\n");
        jpeg_message("build huffman table[][] fail.\n");
        return -110;
    }
    t.used = total;
    if (cls == 1) build_fast_ac(t, codeOf, lenOf, nsym);
    return 0;
}

int decode_mcu_huffman(Ctx* ctx)
{
    // The bit position lives in a register, so that the coefficient stores (which may
    // alias the context) do not force it back to memory.
    const BitReader& r = ctx->br;
    BitWindow b{0, 0, r.index};
    const int nb = ctx->mcuBlocks;
    for (int bk = 0; bk < nb; ++bk) {
        const int c = ctx->mcuComp[bk];
        // read_dqt stores the table in natural order too, so one position indexes both `q` and the
        // block.
        const int16_t* q = ctx->qt[ctx->compTq[c]];
        int16_t* blk = ctx->block[bk];
        // DC: category and value from one window.
        b.fill(r);
        int prefix;
        HuffEntry e = lookup(ctx->huff[0][ctx->scanDc[c]], b.w, prefix);
        const int s = e.sym;
        // A DC category above 16 cannot be read from the window, and -1 means no code matched;
        // both end the scan.
        if (s < 0 || s > 16) {
            ctx->br.index = b.pos;
            return -1;
        }
        int used = prefix + e.len;
        int d = 0;
        // Category 0 has no value bits, and the shift by 64 it would need is undefined.
        if (s) {
            d = extend(uint32_t((b.w << used) >> (64 - s)), s);
            used += s;
        }
        b.skip(used);
        // The predictor is kept already dequantised, so its starting value is in the same scale as
        // the block.
        ctx->dcPred[c] += d * q[0];
        blk[0] = int16_t(ctx->dcPred[c]);
        const HuffTable& ac = ctx->huff[1][ctx->scanAc[c]];
        const int32_t* fast = ac.fast;
        unsigned k = 0;
        for (;;) {
            // The 32 bits this guarantees cover the longest code (16) plus its longest value, so
            // no second fill is needed before the value is read.
            b.fill(r);
            if (fast) {
                // Code and value in one lookup.
                const int32_t f = fast[b.w >> (64 - kFastBits)];
                if (f != 0) {
                    b.skip(f & 0xFF);
                    const unsigned step = unsigned(f >> 8) & 0xFF;
                    if (step == 0) break;  // end of block
                    k += step;
                    // A run that passes the end of the block is held at the last coefficient,
                    // which keeps the store inside the block and ends the loop.
                    if (k > 63) k = 63;
                    const int p = kNatural[k];
                    blk[p] = int16_t((f >> 16) * q[p]);
                    if (k == 63) break;
                    continue;
                }
            }
            e = lookup(ac, b.w, prefix);
            int sym = e.sym;
            used = prefix + e.len;
            if (sym == 16) {
                b.skip(used);
                break;
            }
            // An unmatched code arrives as -1, whose unsigned shift is huge, so it also lands on
            // 63 and ends the block instead of returning an error.
            k += unsigned(sym) >> 4;
            if (k > 63) k = 63;
            // Sixteen zeros are already counted in the step, and nothing is stored.
            if (sym == 256) {
                b.skip(used);
                continue;
            }
            const int sz = sym & 15;
            int v = 0;
            if (sz) {
                v = extend(uint32_t((b.w << used) >> (64 - sz)), sz);
                used += sz;
            }
            b.skip(used);
            const int p = kNatural[k];
            blk[p] = int16_t(v * q[p]);
            if (k == 63) break;
        }
    }
    ctx->br.index = b.pos;
    return 0;
}

} // namespace jpegdec
