// Progressive pictures: the coefficient buffer, the DC and AC scans over it and
// its output once the picture is complete.
#include "jpegdec_huff.h"

#include <algorithm>
#include <cstdlib>

namespace jpegdec {

// Copies scan data up to the first marker that is not a restart marker, leaving out
// the stuffed zero behind each 0xFF. Returns the number of bytes written.
size_t unescape_progressive(const uint8_t* src, size_t len, uint8_t* dst)
{
    // At most one byte is written for each byte read, so dst needs no more than len bytes.
    size_t o = 0;
    for (size_t i = 0; i < len; ++i) {
        uint8_t b = src[i];
        if (b == 0xFF && i + 1 < len) {
            uint8_t n = src[i + 1];
            if (n == 0) {
                dst[o++] = 0xFF;
                ++i;
                continue;
            }
            // Restart markers stay in the copy as two bytes, because prog_restart_huffman steps
            // over 16 bits.
            if (n >= 0xD0 && n <= 0xD7) {
                dst[o++] = 0xFF;
                dst[o++] = n;
                ++i;
                continue;
            }
            if (n == 0xFF) continue;  // fill byte
            break;
        }
        dst[o++] = b;
    }
    return o;
}

// Raw offset that corresponds to `outBytes` bytes of the unescaped copy.
size_t raw_offset(const uint8_t* src, size_t len, size_t outBytes)
{
    // Walks the raw data by the same cases as unescape_progressive, so the two must change
    // together. For FF 00 12 34 and outBytes 2 the stuffed pair counts as one byte and 12 as the
    // second, which gives raw offset 3.
    size_t o = 0, i = 0;
    while (i < len && o < outBytes) {
        uint8_t b = src[i];
        if (b == 0xFF && i + 1 < len) {
            uint8_t n = src[i + 1];
            if (n == 0) { o += 1; i += 2; continue; }
            if (n >= 0xD0 && n <= 0xD7) { o += 2; i += 2; continue; }
            if (n == 0xFF) { ++i; continue; }
            break;
        }
        ++o;
        ++i;
    }
    return i;
}

// Provides room for n bytes plus 8 that workSize leaves out; decode_progressive zeroes that tail.
// Growing does not keep the old contents, and a failed malloc leaves work null with workSize 0.
bool ensure_work(Ctx* ctx, size_t n)
{
    if (ctx->work && ctx->workSize >= n) return true;
    if (n + 8 >= size_t(kMaxAlloc)) return false;
    std::free(ctx->work);
    ctx->work = static_cast<uint8_t*>(std::malloc(n + 8));
    ctx->workSize = ctx->work ? n : 0;
    return ctx->work != nullptr;
}

// Blocks lie row by row with 64 coefficients each: with coefBw 10, block (2, 3) is number 23 and
// starts at 1472. The result is null outside the grid, and callers must handle that.
inline int16_t* coef_block(Ctx* ctx, int comp, int by, int bx)
{
    if (by < 0 || bx < 0 || by >= ctx->coefBh[comp] || bx >= ctx->coefBw[comp]) return nullptr;
    return ctx->coef[comp] + (size_t(by) * ctx->coefBw[comp] + bx) * 64;
}

// Must run once before each MCU or block of a scan. With interval 2 the Huffman count goes 2, 1,
// 0, so the restart is taken ahead of the third unit, and none is looked for after the last one.
inline void prog_restart_check(Ctx* ctx)
{
    if (ctx->arith) {
        arith_restart_rule(ctx);
    } else if (ctx->restartInterval) {
        if (ctx->restartCount == 0) prog_restart_huffman(ctx);
        --ctx->restartCount;
    }
}

// One block of a DC scan: 0, or -1 on a failure.
int prog_dc_block(Ctx* ctx, int comp, int pos, int by, int bx)
{
    int16_t* blk = coef_block(ctx, comp, by, bx);
    int16_t dummy[64];
    if (!blk) blk = dummy;  // outside the picture's blocks: decoded, not kept
    // A refinement brings one bit per block and uses no prediction. The OR also suits negative
    // values: -6 with a 1 bit at al 0 becomes -5.
    if (ctx->ah) {
        if (ctx->arith) {
            if (ctx->ct == -1) return 0;
            if (arith_decode_bin(ctx, &ctx->fixedBin)) blk[0] = int16_t(blk[0] | (1 << ctx->al));
        } else if (get_bits(ctx->br, 1)) {
            blk[0] = int16_t(blk[0] | (1 << ctx->al));
        }
        return 0;
    }
    const int tbl = ctx->scanDc[pos];
    int d;
    if (ctx->arith) {
        if (ctx->ct == -1) return -1;
        if (!arith_dc_diff(ctx, pos, tbl, d)) d = 0;
    } else {
        if (!ctx->huff[0][tbl].e) return -1;
        d = decode_dc_diff(ctx->br, ctx->huff[0][tbl]);
        if (d == 0xFFFF) return -1;
    }
    // The prediction belongs to the position in the scan, while the block belongs to the
    // component. It is kept unscaled; only the stored value is multiplied up by al.
    ctx->dcPred[pos] += d;
    blk[0] = int16_t(ctx->dcPred[pos] * (1 << ctx->al));
    return 0;
}

// The blocks of component `comp` in MCU (my, mx) of an interleaved DC scan.
int prog_dc_blocks(Ctx* ctx, int comp, int pos, int my, int mx)
{
    const int h = ctx->sampH[comp], v = ctx->sampV[comp];
    int rc = 0;
    for (int dy = 0; dy < v && rc == 0; ++dy)
        for (int dx = 0; dx < h && rc == 0; ++dx) rc = prog_dc_block(ctx, comp, pos, my * v + dy, mx * h + dx);
    return rc;
}

// Walks rows by cols units: single blocks of component k0 when the scan has one component, whole
// MCUs otherwise. Returns 0, or -114 after reporting the position of the failure.
int prog_dc_scan(Ctx* ctx, int rows, int cols, int k0)
{
    ctx->restartCount = ctx->restartInterval;
    if (ctx->ns >= 3 && ctx->type == JPEG_TYPE_GRAY) {
        jpeg_message("Invalid JPEG_TYPE\n");
        jpeg_message("DC decode error mb_y=%d mb_x=%d\n", 0, 0);
        return -114;
    }
    for (int my = 0; my < rows; ++my) {
        for (int mx = 0; mx < cols; ++mx) {
            prog_restart_check(ctx);
            int rc = 0;
            if (ctx->ns == 1) {
                rc = prog_dc_block(ctx, k0, 0, my, mx);
            } else if (ctx->ns == 2) {
                if (ctx->nf < 3) rc = -1;
                else rc = prog_dc_blocks(ctx, 1, 0, my, mx) | prog_dc_blocks(ctx, 2, 1, my, mx);
            } else {
                // The components in frame order, each with its blocks of the MCU.
                for (int c = 0; c < ctx->ns && rc == 0; ++c) rc = prog_dc_blocks(ctx, c, c, my, mx);
            }
            if (rc) {
                jpeg_message("DC decode error mb_y=%d mb_x=%d\n", my, mx);
                return -114;
            }
            // Reaching the end of the data ends the scan without an error. Blocks not visited keep
            // what earlier scans stored, or the zeros they were allocated with.
            if (ctx->br.index >= ctx->br.size_bits) return 0;
        }
    }
    return 0;
}

// Runs an AC scan, which covers the one component in scanComp[0], block by block. A run past the
// band returns -111, a missing Huffman table -112 and other failures -114.
int prog_ac_scan(Ctx* ctx, int rows, int cols)
{
    const int comp = ctx->scanComp[0];
    // Component 0 is walked over the blocks the picture needs, not over those that pad its MCUs: a
    // width of 17 gives 3 columns, although MCUs of two blocks across make the buffer 4 wide.
    if (comp == 0) {
        rows = ceil_div(ctx->height, 8);
        cols = ceil_div(ctx->width, 8);
    }
    if (!ctx->arith && !ctx->huff[1][ctx->scanAc[0]].e) {
        jpeg_message("decode_sos: ac/dc index out of range\n");
        return -112;
    }
    ctx->restartCount = ctx->restartInterval;
    int16_t dummy[64];
    for (int by = 0; by < rows; ++by) {
        for (int bx = 0; bx < cols; ++bx) {
            int16_t* blk = coef_block(ctx, comp, by, bx);
            if (!blk) {
                // A block outside the buffer must still be decoded to keep the bits in step. It is
                // cleared each time because a refinement reads a bit for each nonzero coefficient
                // it meets.
                std::memset(dummy, 0, sizeof dummy);
                blk = dummy;
            }
            prog_restart_check(ctx);
            int rc;
            if (ctx->arith) rc = prog_ac_arith(ctx, blk);
            else rc = ctx->ah ? prog_ac_refine_huffman(ctx, blk) : prog_ac_first_huffman(ctx, blk);
            if (rc == -2) {
                jpeg_message("decode error at mb_y=%d mb_x=%d\n", by, bx);
                jpeg_message("decode_sos: coefficient run past the band\n");
                return -111;
            }
            if (rc) {
                jpeg_message("decode error at mb_y=%d mb_x=%d\n", by, bx);
                return -114;
            }
            if (ctx->br.index >= ctx->br.size_bits) return 0;
        }
    }
    return 0;
}

// Turns the finished coefficients into samples. Each block is dequantised into a local copy, so
// the buffer stays as decoded and the hook sees the quantised values.
void prog_output(Ctx* ctx)
{
    const int W = ctx->width, H = ctx->height;
    const bool F = ctx->force420 == 1;
    int16_t blk[64];
    for (int c = 0; c < ctx->nf; ++c) {
        int rows = ceil_div(H, 8), cols = ceil_div(W, 8);
        if (c > 0 && ctx->type == JPEG_TYPE_YUV420) rows = ceil_div(H, 16), cols = ceil_div(W, 16);
        if (c > 0 && ctx->type == JPEG_TYPE_YUV422) cols = ceil_div(W, 16);
        if (c > 0 && ctx->type == JPEG_TYPE_GRAY) break;
        if (c == 3) break;  // no plane for the fourth component
        const int16_t* q = ctx->qt[ctx->compTq[c]];
        const int S = ctx->stride[c];
        for (int i = 0; i < rows; ++i) {
            for (int j = 0; j < cols; ++j) {
                const int16_t* src = coef_block(ctx, c, i, j);
                if (!src) continue;
                if (ctx->hook) ctx->hook(ctx->hookUser, c, i, j, src);
                for (int p = 0; p < 64; ++p) blk[p] = int16_t(src[p] * q[p]);
                // Level shift ahead of the transform: 1024 on the DC coefficient raises each
                // sample by 1024 / 8 = 128.
                blk[0] = int16_t(blk[0] + 1024);
                idct(blk);
                // The plane offsets follow the size of what is stored: a quartered block covers
                // 4x4 samples and a row-halved one 8x4, hence the factors 4 and 8.
                if (c > 0 && ctx->type == JPEG_TYPE_YUV444 && F)
                    store_quarter(blk, ctx->plane[c] + 4 * i * S + 4 * j, S);
                else if (c > 0 && ctx->type == JPEG_TYPE_YUV422)
                    store_rows_halved(blk, ctx->plane[c] + 4 * i * S + 8 * j, S);
                else
                    store_full(blk, ctx->plane[c] + 8 * i * S + 8 * j, S);
            }
        }
    }
}

// Frees all four buffers whatever nf is, so unused entries must be null. Zeroing the grid sizes
// makes coef_block return null for every block afterwards.
void prog_release(Ctx* ctx)
{
    for (int k = 0; k < 4; ++k) {
        std::free(ctx->coef[k]);
        ctx->coef[k] = nullptr;
        ctx->coefBw[k] = ctx->coefBh[k] = 0;
    }
}

// Decodes a whole progressive picture: allocates the coefficients, then alternates between reading
// markers and decoding one scan until read_scan_markers returns nonzero. Only the result 1 leads
// to output. Every return releases the coefficient buffers, and pos moves past the data each scan
// used.
int decode_progressive(Ctx* ctx, const uint8_t*& pos, const uint8_t* end)
{
    for (int k = 0; k < ctx->nf; ++k) {
        // The grid covers whole MCUs, padding blocks included. It must start as zeros, since scans
        // store only what is coded and refinements test for zero.
        int bw = ctx->mcuCols * ctx->compH[k], bh = ctx->mcuRows * ctx->compV[k];
        size_t bytes = size_t(bw) * bh * 64 * sizeof(int16_t);
        ctx->coef[k] = bytes < size_t(kMaxAlloc) ? static_cast<int16_t*>(std::calloc(bytes, 1)) : nullptr;
        if (!ctx->coef[k]) {
            jpeg_message("malloc decode buffer whole_image[%d] fail\n", k);
            prog_release(ctx);
            return -115;
        }
        ctx->coefBw[k] = bw;
        ctx->coefBh[k] = bh;
    }
    bool first = true;
    for (int n = 0;; ++n) {
        int rows = 0, cols = 0, k0 = 0;
        int r = read_scan_markers(ctx, pos, end, first, rows, cols, k0);
        first = false;
        if (r != 0) {
            if (r == 1) prog_output(ctx);
            prog_release(ctx);
            return r;
        }
        // A run left over from the previous scan would make the first blocks of this one look
        // empty.
        ctx->eobrun = 0;
        const uint8_t* scanStart = pos;
        size_t avail = size_t(end - pos);
        if (ctx->arith) {
            arith_start_pass(ctx);
            reader_set(ctx->br, pos, long(avail));
        } else {
            if (!ensure_work(ctx, avail)) {
                jpeg_message("%s:%d: malloc ChannelContext buffer fail\n", "src\\jpegdec\\jpegdec", 3168);
                prog_release(ctx);
                return -115;
            }
            size_t o = unescape_progressive(pos, avail, ctx->work);
            // The copy is at most avail bytes long, so these 8 zeros fit in the extra room of
            // ensure_work.
            std::memset(ctx->work + o, 0, 8);
            reader_set(ctx->br, ctx->work, long(o));
            ctx->br.padded = o + 8;
        }
        int rc = ctx->ss == 0 ? prog_dc_scan(ctx, rows, cols, k0) : prog_ac_scan(ctx, rows, cols);
        if (rc < 0) {
            jpeg_message("error scan %d \n", n);
            prog_release(ctx);
            return rc == -111 || rc == -112 ? rc : -114;
        }
        // The arithmetic decoder reads the source itself, so its count only needs the cap at
        // avail. The Huffman count is in unescaped bytes and has to be mapped back: each stuffed
        // zero makes the raw data one byte longer.
        size_t used = bytes_read(ctx->br);
        if (ctx->arith) pos = scanStart + std::min(used, avail);
        else pos = scanStart + raw_offset(scanStart, avail, used);
    }
}

} // namespace jpegdec
