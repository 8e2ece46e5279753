// Markers: the segments of a picture (tables, frame and scan headers, restart
// interval, application and comment segments) and the loop that walks them.
#include "jpegdec_context.h"

#include <algorithm>

namespace jpegdec {

// Walks the marker segments of one JPEG picture and leaves what they say in the context:
// quantisation and Huffman tables, frame layout, strides, scan parameters and flags. marker_loop
// finds the start of the image, points the bit reader behind each marker and calls the reader for
// that segment, then moves on by the bytes consumed. A sequential scan is decoded from there,
// while a progressive picture is handed over whole to decode_progressive; read_scan_markers
// handles the segments between scans. A frame header must come before its scans, and an Adobe
// segment before the frame header to affect its colour type. Negative results are error codes.
int read_dqt(Ctx* ctx)
{
    BitReader& r = ctx->br;
    const int L = int(get_bits(r, 16));
    int n = L - 2;
    // The length counts its own two bytes, and one 8-bit table takes 65: a byte for precision and
    // index, then 64 values. A segment may hold several tables.
    while (n >= 65) {
        int pq = int(get_bits(r, 4)), tq = int(get_bits(r, 4));
        if (tq >= 4) {
            jpeg_message("dqt: unsupported the number of dqt more than 4\n");
            return -102;
        }
        if (pq == 0) {
            // Values arrive in zigzag order and are stored in natural order, the order in which
            // the coefficients are stored.
            for (int i = 0; i < 64; ++i) ctx->qt[tq][kNatural[i]] = int16_t(get_bits(r, 8));
            n -= 65;
        } else if (pq == 1) {
            // A 16-bit table takes 1 + 128 bytes; if fewer are left, it is not read.
            if (n < 129) break;
            for (int i = 0; i < 64; ++i) ctx->qt[tq][kNatural[i]] = int16_t(get_bits(r, 16));
            n -= 129;
        } else {
            // Unknown precision: the segment ends at its length.
            r.index = size_t(L) * 8;
            break;
        }
    }
    return 0;
}

int read_dht(Ctx* ctx)
{
    BitReader& r = ctx->br;
    int n = int(get_bits(r, 16)) - 2;
    while (n > 0) {
        // A table needs at least its class and index byte and 16 counts, 17 bytes in all.
        if (n <= 16) {
            jpeg_message("huffman table information error\n");
            return -109;
        }
        int tc = int(get_bits(r, 4)), th = int(get_bits(r, 4));
        // Class 0 is DC and 1 is AC, with four slots each; both values index ctx->huff directly.
        if (tc > 1 || th > 3) {
            jpeg_message("huffman table information error\n");
            return -109;
        }
        uint8_t counts[16];
        int m = 0;
        for (int i = 0; i < 16; ++i) m += counts[i] = uint8_t(get_bits(r, 8));
        n -= 17;
        // Sixteen counts of up to 255 could add up to 4080, so the sum is checked against `vals`
        // as well as against the bytes left in the segment.
        if (n < m || m > 256) {
            jpeg_message("huffman table information error\n");
            return -109;
        }
        uint8_t vals[256];
        for (int i = 0; i < m; ++i) vals[i] = uint8_t(get_bits(r, 8));
        n -= m;
        int rc = build_huffman_table(ctx, tc, th, counts, vals);
        if (rc < 0) return rc;
    }
    return 0;
}

// The defaults of the JPEG standard for arithmetic coding: bounds 0 and 1 for DC, and 5 for AC.
// They hold until a DAC segment replaces them.
void reset_conditioning(Ctx* ctx)
{
    for (int i = 0; i < 16; ++i) ctx->condL[i] = 0, ctx->condU[i] = 1, ctx->condK[i] = 5;
}

// Each entry is two bytes, a destination and a value. Destinations 0-15 are DC tables, with the
// lower bound in the low four bits and the upper in the high four: 0x10 restores the default 0 and
// 1. Destinations 16-31 are AC tables. Both callers ignore the result, so an invalid entry ends
// the segment early and the entries before it stay set.
int read_dac(Ctx* ctx)
{
    BitReader& r = ctx->br;
    int n = int(get_bits(r, 16)) - 2;
    int rc = 0;
    while (n > 0) {
        int t = int(get_bits(r, 8)), v = int(get_bits(r, 8));
        if (t >= 32) return -1;
        if (t < 16) {
            ctx->condL[t] = uint8_t(v & 15);
            ctx->condU[t] = uint8_t(v >> 4);
            if (ctx->condU[t] < ctx->condL[t]) return -1;
        } else {
            ctx->condK[t - 16] = uint8_t(v);
        }
        n -= 2;
    }
    return rc;
}

// Bytes of each plane that a picture of the current layout writes.
void needed_area(const Ctx* ctx, int64_t& luma, int64_t& chroma)
{
    int64_t W = ctx->width, H = ctx->height;
    // Decoding writes whole MCUs, so the height is rounded up to one: 1080 lines with vmax 2 need
    // 1088.
    int64_t rows = align_up(H, 8 * ctx->vmax);
    luma = int64_t(ctx->stride[0]) * rows;
    // The stride may be smaller than the width rounded up to whole MCUs; the larger of the two
    // counts.
    luma = std::max(luma, align_up(W, 8 * ctx->hmax) * rows);
    int64_t crow = 0;
    switch (ctx->type) {
    // For 1080 lines this is 544 chroma rows in 4:2:0, and 540 in the 4:2:2 case below.
    case JPEG_TYPE_YUV420: crow = rows / 2; break;
    case JPEG_TYPE_YUV422: crow = 4 * ceil_div(int(H), 8); break;
    case JPEG_TYPE_YUV444: crow = ctx->force420 == 1 ? 4 * ceil_div(int(H), 8) : align_up(H, 8); break;
    case JPEG_TYPE_GRAY: crow = 0; break;
    default: crow = align_up(H, 8); break;
    }
    chroma = int64_t(ctx->stride[1]) * crow;
}

// MCU of interleaved scans by the coded factors `h`, `v`: its count on the picture and
// the blocks of a sequential MCU (all components in frame order; one block for a
// single-component picture, whose scan is not interleaved).
void set_interleave(Ctx* ctx, const int* h, const int* v)
{
    int hmax = 1, vmax = 1, n = 0;
    for (int c = 0; c < 4; ++c) {
        // Components the frame does not have get 0, so they add no blocks and do not affect the
        // maxima.
        ctx->sampH[c] = c < ctx->nf ? h[c] : 0;
        ctx->sampV[c] = c < ctx->nf ? v[c] : 0;
        hmax = std::max(hmax, ctx->sampH[c]);
        vmax = std::max(vmax, ctx->sampV[c]);
    }
    if (ctx->nf == 1) {
        // The coded factors of a lone component are ignored: gray coded as 2x2 still has one 8x8
        // block per MCU.
        hmax = vmax = 1;
        ctx->mcuComp[0] = 0;
        ctx->mcuDy[0] = ctx->mcuDx[0] = 0;
        n = 1;
    } else {
        for (int c = 0; c < ctx->nf; ++c)
            for (int dy = 0; dy < ctx->sampV[c]; ++dy)
                for (int dx = 0; dx < ctx->sampH[c]; ++dx, ++n)
                    if (n < kMaxMcuBlocks) {
                        ctx->mcuComp[n] = int8_t(c);
                        ctx->mcuDy[n] = int8_t(dy);
                        ctx->mcuDx[n] = int8_t(dx);
                    }
    }
    ctx->mcuBlocks = n;
    ctx->imcuCols = ceil_div(ctx->width, 8 * hmax);
    ctx->imcuRows = ceil_div(ctx->height, 8 * vmax);
}

int read_sof(Ctx* ctx)
{
    BitReader& r = ctx->br;
    // The segment length is read only to step over it; the component count decides how much
    // follows.
    get_bits(r, 16);
    ctx->precision = int(get_bits(r, 8));
    if (ctx->precision != 8) {
        jpeg_message("only 8 bits/component accepted\n");
        return -103;
    }
    unsigned Y = get_bits(r, 16), X = get_bits(r, 16);
    if (X == 0 || Y == 0) {
        jpeg_message("picture size invalid (%ux%u)\n", X, Y);
        return -104;
    }
    unsigned nf = get_bits(r, 8);
    if (nf == 0 || nf > 4) {
        jpeg_message("picture components number invalid (%u)\n", nf);
        return -105;
    }
    int hmax = 1, vmax = 1;
    int h[4] = {0, 0, 0, 0}, v[4] = {0, 0, 0, 0};
    for (unsigned i = 0; i < nf; ++i) {
        ctx->compId[i] = int(get_bits(r, 8));
        h[i] = int(get_bits(r, 4));
        v[i] = int(get_bits(r, 4));
        hmax = std::max(hmax, h[i]);
        vmax = std::max(vmax, v[i]);
        unsigned tq = get_bits(r, 8);
        // There are four quantisation tables, and decode_mcu_huffman uses this index unchecked.
        if (tq > 3) {
            jpeg_message("components Index invalid (%u)\n", tq);
            return -108;
        }
        ctx->compTq[i] = int(tq);
    }
    ctx->nf = int(nf);
    // A picture of the same size keeps the luma stride already in the context. A new size gets the
    // width rounded up to 16, so 1918 becomes 1920. The chroma strides are set again below in
    // either case.
    if (int(X) != ctx->width || int(Y) != ctx->height) {
        ctx->width = int(X);
        ctx->height = int(Y);
        int S = int(align_up(X, 16));
        ctx->stride[0] = S;
        ctx->stride[1] = ctx->stride[2] = S / 2;
    }
    uint32_t word = 0;
    // One byte per component, the first on top, with the horizontal factor in the high four bits
    // and the vertical in the low four.
    for (int i = 0; i < 4; ++i) word |= uint32_t((h[i] & 15) << 4 | (v[i] & 15)) << (24 - 8 * i);
    // The mask is zero only if every horizontal factor is 0 or 2; those are then halved, and the
    // next line does the same for the vertical ones. 0x22222200 becomes 0x12121200 and then
    // 0x11111100, plain 4:4:4.
    if ((word & 0xD0D0D0D0u) == 0) word -= (word & 0xF0F0F0F0u) >> 1;
    if ((word & 0x0D0D0D0Du) == 0) word -= (word & 0x0F0F0F0Fu) >> 1;
    int type;
    switch (word) {
    case 0x22111100: type = JPEG_TYPE_YUV420; break;
    case 0x21111100: type = JPEG_TYPE_YUV422; break;
    // Equal factors alone cannot tell RGB from YUV, so only an Adobe segment with transform 0
    // selects RGB; likewise transform 2 selects YCCK for four components.
    case 0x11111100: type = ctx->adobe && ctx->adobeTransform == 0 ? JPEG_TYPE_RGB : JPEG_TYPE_YUV444; break;
    case 0x11000000: type = JPEG_TYPE_GRAY; break;
    case 0x11111111: type = ctx->adobe && ctx->adobeTransform == 2 ? JPEG_TYPE_YCCK : JPEG_TYPE_CMYK; break;
    default:
        jpeg_message("Unhandled pixel format 0x%x\nUnsupported colorspace type\n", word);
        return -107;
    }
    ctx->type = type;
    // Sampling factors of the layout (a uniformly doubled picture counts as single).
    for (int i = 0; i < 4; ++i) {
        ctx->compH[i] = int((word >> (28 - 8 * i)) & 15);
        ctx->compV[i] = int((word >> (24 - 8 * i)) & 15);
    }
    // In every layout accepted above the first component has the largest factors.
    ctx->hmax = ctx->compH[0];
    ctx->vmax = ctx->compV[0];
    ctx->sofSeen = true;
    const int S = ctx->stride[0];
    const bool F = ctx->force420 == 1;
    switch (type) {
    case JPEG_TYPE_YUV420:
    case JPEG_TYPE_YUV422: ctx->stride[1] = ctx->stride[2] = S / 2; break;
    // 4:4:4 chroma delivered at half size keeps the half stride in progressive
    // pictures too, so that it fits planes sized for 4:2:0.
    case JPEG_TYPE_YUV444: ctx->stride[1] = ctx->stride[2] = F ? S / 2 : S; break;
    case JPEG_TYPE_GRAY: ctx->stride[1] = ctx->stride[2] = F ? S / 2 : 0; break;
    case JPEG_TYPE_CMYK:
    case JPEG_TYPE_YCCK: ctx->stride[1] = ctx->stride[2] = ctx->stride[3] = S; break;
    default: ctx->stride[1] = ctx->stride[2] = S; break;
    }
    // These counts use the halved factors; imcuCols and imcuRows from set_interleave use the coded
    // ones, and the two differ for a uniformly doubled picture.
    ctx->mcuCols = ceil_div(ctx->width, 8 * ctx->hmax);
    ctx->mcuRows = ceil_div(ctx->height, 8 * ctx->vmax);
    // The coded factors are passed on because the scan interleaves blocks by them: three
    // components of 2x2 each make 12 blocks per MCU, though the layout counts as 1x1.
    set_interleave(ctx, h, v);
    int64_t needY, needC;
    needed_area(ctx, needY, needC);
    // Checked before any scan is decoded, so a picture that needs more than the planes hold is
    // refused before anything is written.
    if (needY > ctx->lumaCapacity || needC > ctx->chromaCapacity) {
        jpeg_message("picture size invalid (%ux%u)\n", X, Y);
        return -104;
    }
    return 0;
}

// Needs at least 12 bytes after the length: five of signature, six skipped, then the transform. If
// the signature differs, the reader stays where it stopped and marker_loop searches for the next
// marker from there.
void read_app14(Ctx* ctx)
{
    BitReader& r = ctx->br;
    int L = int(get_bits(r, 16));
    bool ok = L - 2 > 11;
    const char* sig = "Adobe";
    for (int i = 0; ok && i < 5; ++i)
        if (int(get_bits(r, 8)) != sig[i]) ok = false;
    if (ok) {
        r.index += 48;
        ctx->adobeTransform = int(get_bits(r, 8));
        ctx->adobe = true;
    } else {
        jpeg_message("Start of APP14 does not match Adobe, or too short.\n");
    }
}

void read_com(Ctx* ctx)
{
    BitReader& r = ctx->br;
    int L = int(get_bits(r, 16));
    if (L <= 1 || size_t(L) > r.len) return;  // segment longer than the data
    // Only the text "AVID" (with or without a final line feed) matters.
    const uint8_t* p = r.data + 2;
    // One final line feed is dropped first, so both four and five bytes of text can match.
    int n = L - 2;
    if (n > 0 && p[n - 1] == '\n') --n;
    bool avid = n == 4 && std::memcmp(p, "AVID", 4) == 0;
    r.index += size_t(L - 2) * 8;
    if (avid) ctx->avid = true;
}

// Reads the scan header (shared part); `sequential` checks the Huffman tables and
// the component order.
int read_sos_header(Ctx* ctx, bool sequential)
{
    BitReader& r = ctx->br;
    int Ls = int(get_bits(r, 16));
    int ns = int(get_bits(r, 8));
    ctx->ns = ns;
    // The header is 6 bytes plus 2 per component. On this and the component errors ns is set to 0,
    // so no half-read scan is left in the context.
    if (Ls != 2 * ns + 6 || ns < 1 || ns > 4) {
        jpeg_message("decode_sos: invalid len (%d)\n", Ls);
        ctx->ns = 0;
        return -111;
    }
    for (int i = 0; i < ns; ++i) {
        int cs = int(get_bits(r, 8));
        int idx = -1;
        // Scans name components by identifier; the rest of the decoder uses their position in the
        // frame.
        for (int k = 0; k < ctx->nf; ++k)
            if (ctx->compId[k] == cs) {
                idx = k;
                break;
            }
        if (idx < 0) {
            jpeg_message("decode_sos: index(%d) out of components\n", ctx->nf);
            ctx->ns = 0;
            return -113;
        }
        ctx->scanComp[i] = idx;
        int td = int(get_bits(r, 4)), ta = int(get_bits(r, 4));
        bool bad = td > 3 || ta > 3;
        // A sequential scan is decoded as a full interleave of the frame's components.
        if (sequential && (idx != i || ns != ctx->nf)) bad = true;
        // Both Huffman tables must have been built by now, because lookup reads them without a
        // check. Arithmetic scans use none.
        if (sequential && !ctx->arith && !bad && (!ctx->huff[0][td].e || !ctx->huff[1][ta].e)) bad = true;
        if (bad) {
            jpeg_message("decode_sos: ac/dc index out of range\n");
            ctx->ns = 0;
            return -112;
        }
        ctx->scanDc[i] = td;
        ctx->scanAc[i] = ta;
    }
    ctx->ss = int(get_bits(r, 8));
    ctx->se = int(get_bits(r, 8));
    ctx->ah = int(get_bits(r, 4));
    ctx->al = int(get_bits(r, 4));
    // The bounds index the 64 coefficients of a block, so the last is at most 63 and the first may
    // not lie beyond it.
    if (ctx->se > 63 || ctx->ss > ctx->se) {
        jpeg_message("decode_sos: invalid spectral selection (Ss=%d Se=%d)\n", ctx->ss, ctx->se);
        return -111;
    }
    return 0;
}

// Progressive SOS header and the block counts of its scan.
int read_sos_progressive(Ctx* ctx, int& rows, int& cols, int& k0)
{
    // Progressive scans may carry any subset of the components, and their Huffman tables are not
    // checked here.
    int rc = read_sos_header(ctx, false);
    if (rc < 0) return rc;
    k0 = ctx->scanComp[0];
    for (int i = 0; i < ctx->ns; ++i) ctx->dcPred[i] = 0;
    // A scan of several components runs over MCUs of the coded factors, a scan of one over those
    // of the layout unless the case below applies.
    rows = ctx->ns >= 2 ? ctx->imcuRows : ctx->mcuRows;
    cols = ctx->ns >= 2 ? ctx->imcuCols : ctx->mcuCols;
    // A lone first component whose scan starts at coefficient 0 is counted in 8x8 blocks rather
    // than MCUs: 1080 lines of 4:2:0 give 135 rows instead of 68.
    if (ctx->ns == 1 && ctx->ss == 0 && k0 == 0 &&
        (ctx->type == JPEG_TYPE_YUV420 || ctx->type == JPEG_TYPE_YUV422 || ctx->type == JPEG_TYPE_GRAY)) {
        rows = ceil_div(ctx->height, 8);
        cols = ceil_div(ctx->width, 8);
    }
    return 0;
}

// Segments between scans: 0 at an SOS (header read), 1 at EOI or the end, < 0 on error.
int read_scan_markers(Ctx* ctx, const uint8_t*& pos, const uint8_t* end, bool first, int& rows, int& cols,
                      int& k0)
{
    int count = 1;
    // On the first call the SOS marker has already been consumed and `pos` is behind it, so its
    // header is read without a search.
    int marker = first ? 0xDA : 0;
    while (pos < end) {
        if (!marker) {
            // A marker kept in the context is used once and before any search; `pos` is not moved
            // for it.
            if (ctx->pendingMarker) {
                marker = ctx->pendingMarker;
                ctx->pendingMarker = 0;
            } else {
                const uint8_t* p = pos;
                while (p + 1 < end && !(p[0] == 0xFF && p[1] >= 0xC0 && p[1] != 0xFF)) ++p;
                // Bytes left over without a marker are an error, while reaching the end exactly
                // counts as the end of the picture.
                if (p + 1 >= end) {
                    jpeg_message("Invalid header marker \n");
                    return -101;
                }
                marker = p[1];
                pos = p + 2;
            }
        }
        reader_set(ctx->br, pos, end - pos);
        int rc = 0;
        switch (marker) {
        case 0xC4:
            rc = read_dht(ctx);
            if (rc < 0) {
                jpeg_message("huffman table decode error\n");
                return rc;
            }
            break;
        case 0xCC:
            read_dac(ctx);
            ++count;
            break;
        case 0xD9: return 1;
        case 0xDA:
            rc = read_sos_progressive(ctx, rows, cols, k0);
            if (rc < 0) {
                jpeg_message("sos%d decode error\n", count + 1);
                return rc;
            }
            // `pos` is moved behind the header, where the coded data of the scan begins, and never
            // past `end`.
            pos += std::min<size_t>(bytes_read(ctx->br), size_t(end - pos));
            return 0;
        // Only Huffman tables, arithmetic conditioning, SOS and EOI are accepted between scans; a
        // quantisation table here ends the picture with -101.
        default: jpeg_message("Invalid header marker \n"); return -101;
        }
        pos += std::min<size_t>(bytes_read(ctx->br), size_t(end - pos));
        marker = 0;
    }
    return 1;
}

int marker_loop(Ctx* ctx, const uint8_t* data, long length)
{
    if (!data || length <= 0) {
        jpeg_message("No JPEG data found in image\n");
        return -100;
    }
    const uint8_t* end = data + (length > 0 ? length : 0);
    const uint8_t* start = end;
    // Anything before the first SOI marker is skipped, and the returned length counts from that
    // marker. Without one, the loop below does not run.
    for (const uint8_t* p = data; p + 1 < end; ++p)
        if (p[0] == 0xFF && p[1] == 0xD8) {
            start = p;
            break;
        }
    if (start < end) reset_conditioning(ctx);
    // A restart interval does not carry over from the previous picture; it has to be set again by
    // a DRI segment.
    ctx->restartInterval = ctx->restartCount = 0;
    const uint8_t* pos = start < end ? start + 2 : end;
    bool finish = false;
    while (pos < end && !finish) {
        int marker;
        if (ctx->pendingMarker) {
            marker = ctx->pendingMarker;
            ctx->pendingMarker = 0;
        } else {
            // A marker is 0xFF followed by 0xC0 or more except 0xFF, so stuffed 0xFF 0x00 pairs
            // and fill bytes are passed over.
            const uint8_t* p = pos;
            while (p + 1 < end && !(p[0] == 0xFF && p[1] >= 0xC0 && p[1] != 0xFF)) ++p;
            if (p + 1 >= end) {
                jpeg_message("invalid header marker.\n");
                return -101;
            }
            marker = p[1];
            pos = p + 2;
        }
        const size_t avail = size_t(end - pos);
        // Only these scans are decoded from an unescaped copy in ctx->work. All other segments,
        // and arithmetic and progressive scans, start from a reader on the original bytes.
        const bool seqHuffmanScan = marker == 0xDA && ctx->sofSeen && !ctx->progressive && !ctx->arith;
        if (seqHuffmanScan) {
            if (!ensure_work(ctx, avail)) {
                jpeg_message("%s:%d: malloc ChannelContext buffer fail\n", "src\\jpegdec\\jpegdec", 3168);
                return -115;
            }
            size_t o = unescape_sequential(pos, avail, ctx->work);
            // Eight zero bytes follow the data and are counted in `padded` but not in the reader's
            // length, so a 64-bit read near the end still finds defined bytes.
            std::memset(ctx->work + o, 0, 8);
            reader_set(ctx->br, ctx->work, long(o));
            ctx->br.padded = o + 8;
        } else {
            reader_set(ctx->br, pos, long(avail));
        }
        int rc = 0;
        if (marker >= 0xE0 && marker <= 0xEF && marker != 0xEE) {
            int L = int(get_bits(ctx->br, 16));
            // Moves to the end of the segment. A length below 2 is treated as 2, so the reader
            // does not go back over the length field.
            ctx->br.index = size_t(std::max(L, 2)) * 8;
        } else if (marker == 0xFE) {
            read_com(ctx);
        }
        switch (marker) {
        case 0xC0:
        case 0xC1:
        case 0xC2:
        case 0xC9:
        case 0xCA:
            // Both flags are set before the scan arrives because they decide which decoder gets
            // it; nothing in this loop clears them.
            if (marker == 0xC2 || marker == 0xCA) ctx->progressive = true;
            if (marker == 0xC9 || marker == 0xCA) ctx->arith = true;
            rc = read_sof(ctx);
            if (rc < 0) return rc;
            break;
        case 0xC3: jpeg_message("mjpeg: unsupported coding type (SOF3)\nSOF3: lossless, huffman\n"); return -3;
        case 0xC4:
            rc = read_dht(ctx);
            if (rc < 0) {
                jpeg_message("huffman table decode error\n");
                return rc;
            }
            break;
        case 0xC5: jpeg_message("mjpeg: unsupported coding type (SOF5)\nSOF5: differential sequential, huffman\n"); return -5;
        case 0xC6: jpeg_message("mjpeg: unsupported coding type (SOF6)\nSOF6: differential progressive, huffman\n"); return -6;
        case 0xC7: jpeg_message("mjpeg: unsupported coding type (SOF7)\nSOF7: differential lossless, huffman\n"); return -7;
        case 0xC8: jpeg_message("mjpeg: unsupported coding type (Reserved for JPEG extensions)\n"); return -1;
        case 0xCB: jpeg_message("mjpeg: unsupported coding type (SOF11)\nSOF11: lossless, arithmetic\n"); return -11;
        case 0xCC: read_dac(ctx); break;
        case 0xCD: jpeg_message("mjpeg: unsupported coding type (SOF13)\nSOF13: differential sequential, arithmetic\n"); return -13;
        case 0xCE: jpeg_message("mjpeg: unsupported coding type (SOF14)\nSOF14: differential progressive, arithmetic\n"); return -14;
        case 0xCF: jpeg_message("mjpeg: unsupported coding type (SOF15)\nSOF15: differential lossless, arithmetic\n"); return -15;
        case 0xD9:
            // An EOI ahead of any frame header is passed over. With the AVID flag or a restart
            // interval it does not end the picture either; there the sequential scan does.
            if (!ctx->avid && !ctx->restartInterval && ctx->sofSeen) finish = true;
            break;
        case 0xDA:
            // A scan without a frame header has no layout to decode into, so it is skipped and the
            // search goes on.
            if (!ctx->sofSeen) break;
            if (ctx->progressive) {
                rc = decode_progressive(ctx, pos, end);
                if (rc < 0) return rc;
                // The picture is complete once its driver met EOI.
                return int(pos - start);
            }
            // The coded data follows the header in the same reader, so the scan decoder carries on
            // where this stops.
            rc = read_sos_header(ctx, true);
            if (rc < 0) return rc;
            // A marker left from before must not be taken for one met during this scan.
            ctx->pendingMarker = 0;
            // 1024 puts the middle of the sample range into the DC term: through the inverse DCT
            // it comes out as 128 in every sample, so the Huffman path needs no separate level
            // shift. Arithmetic scans start from 0.
            for (int i = 0; i < ctx->ns; ++i) ctx->dcPred[i] = ctx->arith ? 0 : 1024;
            if (ctx->arith) arith_start_pass(ctx);
            if (decode_scan_sequential(ctx) < 0) return -114;
            if (ctx->avid || ctx->restartInterval) finish = true;
            break;
        case 0xDB:
            rc = read_dqt(ctx);
            if (rc < 0) return rc;
            break;
        case 0xDD: {
            int L = int(get_bits(ctx->br, 16));
            // A DRI segment of another length is ignored and the previous interval stays.
            if (L == 4) {
                ctx->restartInterval = int(get_bits(ctx->br, 16));
                ctx->restartCount = 0;
            }
            break;
        }
        case 0xEE: read_app14(ctx); break;
        case 0xF7:
        case 0xF8: jpeg_message("mjpeg: unsupported coding type (JPEG extension)\n"); return -1;
        default: break;
        }
        // For an unescaped scan the count refers to the copy, so `pos` may land before the end of
        // the coded bytes. The marker search then passes over the rest, since a stuffed 0xFF is
        // followed by 0x00.
        pos += std::min<size_t>(bytes_read(ctx->br), avail);
    }
    if (!ctx->sofSeen) {
        jpeg_message("No JPEG data found in image\n");
        return -100;
    }
    // The bytes used, counted from the SOI marker and not from `data`.
    return int(pos - start);
}

} // namespace jpegdec
