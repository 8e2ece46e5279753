// The ALF picture pass against a whole-plane reference: every flagged superblock filtered by the
// clamping portable filter from a copy of the whole plane, its rows clamped into the band of
// its superblock row (four rows up from the superblock row's; the first and last reaching the
// picture's edges), its columns into the superblock's plus four on each side that has a
// neighbour. Where the last superblock column is narrower than four samples, the taps beyond
// the plane's right edge take the plane's last column. Sizes cut the last superblock row and
// column; superblocks are flagged at random with coefficients of every range, luma regions
// mapped to several sets. And the SAO band of each superblock row run inside the ALF pass, just
// before that row's ALF band, gives the samples of the SAO pass followed by the ALF pass, with
// one tile and with tile rows and columns on the superblock grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "KernelGuard.h"
#include "Svac2TestSupport.h"
#include "svac2dec_context.h"
#include "svac2dec_dsp.h"
#include "svac2dec_postfilter.h"

// Region 0-15 of the luma sample (x, y), from the ALF pass.
int svac2dec_alf_region(const svac2dec_layer* l, int x, int y);

// This file's own names, apart from the other test sources built with it.
namespace Svac2AlfPassTest_cpp {
using namespace svac2test;

namespace {

struct PassCase {
    int width, height, sb128;
};

// The reference pass on one plane (pw x ph, stride pw) into out.
void referencePlane(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, int pw, int ph, int p, int shift_y,
                    const svac2dec_layer& l, const svac2dec_alf_params& alf) {
    // The plane with its last column repeated four times beyond it.
    const int es = pw + 4;
    std::vector<uint8_t> ext(static_cast<size_t>(es) * ph);
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < es; ++x) ext[static_cast<size_t>(y) * es + x] = in[static_cast<size_t>(y) * pw + std::min(x, pw - 1)];
    std::vector<uint8_t> res(ext);
    const int sbw = l.sb_size >> (p ? 1 : 0), sbh = l.sb_size >> (p ? shift_y : 0);
    for (int sby = 0; sby < l.sb_rows; ++sby) {
        const int y = sby * sbh;
        const int H = std::min(sbh, ph - y);
        const int first_row = sby == 0 ? y : y - 4;
        const int end_row = sby == l.sb_rows - 1 ? y + H : y + H - 4;
        if (end_row <= first_row) continue;
        for (int sbx = 0; sbx < l.sb_cols; ++sbx) {
            if (!l.alf_flags[p][sby * l.sb_cols + sbx]) continue;
            const int x = sbx * sbw, W = std::min(sbw, pw - x);
            if (W <= 0) continue;
            const int set = p == 0 ? alf.region_map[svac2dec_alf_region(&l, sbx * l.sb_size, sby * l.sb_size)] : 15 + p;
            svac2dec_alf_filter_c(ext.data(), res.data(), es, es, first_row, end_row - first_row, x, W, alf.coeffs[set], 8,
                                  x > 0, x + W < pw, 1, 1);
        }
    }
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) out[static_cast<size_t>(y) * pw + x] = res[static_cast<size_t>(y) * es + x];
}

}  // namespace

TEST(Svac2AlfPass, EqualsTheWholePlaneFilter) {
    const PassCase cases[] = {{66, 136, 0},  {130, 72, 0}, {200, 150, 0}, {64, 40, 0},
                              {97, 200, 0}, {258, 260, 1}, {320, 128, 1}, {36, 20, 0},
                              {600, 330, 0},   // regions two superblocks wide
                              {1100, 40, 0},   // rows of 18 superblocks: flags read sixteen at a time and one by one
                              {4500, 72, 0}};  // rows of 71 superblocks: runs across 64 of them
    std::mt19937 rng(4242);
    for (const PassCase& pc : cases)
        for (int kernels = 0; kernels < 2; ++kernels) {
            ContextPtr owner = openDecoder();
            ASSERT_TRUE(owner);
            const ScopedKernelTables tables(kernels ? SVAC2DEC_CPU_SSE42 : 0);
            SVAC2_Context* ctx = owner.get();
            svac2dec_layer& l = ctx->layers[0];
            // A hand-made layer around the test's planes; the decoder's own pointers come back
            // before it closes.
            SVAC2_FrameBuffer* const saved_current = l.current;
            uint8_t* saved_flags[3] = {l.alf_flags[0], l.alf_flags[1], l.alf_flags[2]};
            ctx->chroma_shift_y = 1;
            l.width = pc.width;
            l.height = pc.height;
            l.sb_size = pc.sb128 ? 128 : 64;
            l.sb_mi = l.sb_size / 8;
            l.sb_cols = (pc.width + l.sb_size - 1) / l.sb_size;
            l.sb_rows = (pc.height + l.sb_size - 1) / l.sb_size;
            std::vector<uint8_t> flags[3];
            for (int p = 0; p < 3; ++p) {
                flags[p].resize(static_cast<size_t>(l.sb_cols) * l.sb_rows);
                for (auto& f : flags[p]) f = rng() % 4 != 0;
                l.alf_flags[p] = flags[p].data();
                ctx->alf.alf_enable[p] = 1;
            }
            for (int set = 0; set < 18; ++set) {
                const int amp = set % 3 == 0 ? 6 : set % 3 == 1 ? 60 : 30000;
                int32_t sum = 0;
                for (int i = 0; i < 9; ++i) {
                    ctx->alf.coeffs[set][i] = static_cast<int32_t>(rng() % (2 * amp + 1)) - amp;
                    sum += ctx->alf.coeffs[set][i];
                }
                ctx->alf.coeffs[set][9] = 64 - 2 * sum;
            }
            for (int k = 0; k < 16; ++k) ctx->alf.region_map[k] = static_cast<uint8_t>(k / 3);
            SVAC2_FrameBuffer frame{};
            std::vector<uint8_t> planes[3], expected[3];
            for (int p = 0; p < 3; ++p) {
                const int pw = p ? pc.width >> 1 : pc.width, ph = p ? pc.height >> 1 : pc.height;
                planes[p].resize(static_cast<size_t>(pw) * ph);
                for (auto& v : planes[p]) v = static_cast<uint8_t>(rng());
                expected[p].resize(planes[p].size());
                referencePlane(planes[p], expected[p], pw, ph, p, 1, l, ctx->alf);
                frame.plane[p] = planes[p].data();
                frame.stride[p] = pw;
            }
            l.current = &frame;
            svac2dec_alf_picture(ctx, &l);
            l.current = saved_current;
            for (int p = 0; p < 3; ++p) l.alf_flags[p] = saved_flags[p];
            for (int p = 0; p < 3; ++p)
                EXPECT_EQ(planes[p], expected[p]) << pc.width << "x" << pc.height << " plane " << p << " kernels " << kernels;
        }
}

namespace {

// A hand-made layer of random planes, SAO records and ALF flags inside a decoder; the
// decoder's own pointers come back when it ends.
class HandMadeLayer {
 public:
    HandMadeLayer(SVAC2_Context* ctx, int width, int height, int sb128, int tile_cols, int tile_rows, std::mt19937& rng)
        : ctx_(ctx), l_(ctx->layers[0]), saved_current_(l_.current) {
        for (int p = 0; p < 3; ++p) {
            saved_flags_[p] = l_.alf_flags[p];
            saved_sao_[p] = l_.sao[p];
        }
        saved_tile_nums_ = l_.tile_nums;
        ctx->chroma_shift_y = 1;
        l_.width = width;
        l_.height = height;
        l_.sb_size = sb128 ? 128 : 64;
        l_.sb_mi = l_.sb_size / 8;
        l_.mi_cols = (width + 7) / 8;
        l_.mi_rows = (height + 7) / 8;
        l_.sb_cols = (width + l_.sb_size - 1) / l_.sb_size;
        l_.sb_rows = (height + l_.sb_size - 1) / l_.sb_size;
        // Tiles on the superblock grid, as even as the superblocks allow.
        l_.tile_nums = 0;
        for (int tr = 0; tr < tile_rows; ++tr)
            for (int tc = 0; tc < tile_cols; ++tc) {
                svac2dec_tile& t = l_.tiles[l_.tile_nums++];
                t.mi_row_start = std::min(l_.mi_rows, (l_.sb_rows * tr / tile_rows) * l_.sb_mi);
                t.mi_row_end = std::min(l_.mi_rows, (l_.sb_rows * (tr + 1) / tile_rows) * l_.sb_mi);
                t.mi_col_start = std::min(l_.mi_cols, (l_.sb_cols * tc / tile_cols) * l_.sb_mi);
                t.mi_col_end = std::min(l_.mi_cols, (l_.sb_cols * (tc + 1) / tile_cols) * l_.sb_mi);
            }
        const size_t sbs = static_cast<size_t>(l_.sb_cols) * l_.sb_rows;
        for (int p = 0; p < 3; ++p) {
            flags_[p].resize(sbs);
            for (auto& f : flags_[p]) f = rng() % 4 != 0;
            l_.alf_flags[p] = flags_[p].data();
            sao_[p].resize(sbs);
            for (auto& r : sao_[p]) {
                std::memset(&r, 0, sizeof r);
                r.mode_idc = rng() % 5 ? 2 : 0;
                r.type = rng() % 5;
                for (auto& o : r.offsets) o = static_cast<int8_t>(static_cast<int>(rng() % 15) - 7);
            }
            l_.sao[p] = sao_[p].data();
            ctx->alf.alf_enable[p] = 1;
            ctx->hdr.sao_enable[p] = 1;
        }
        for (int set = 0; set < 18; ++set) {
            int32_t sum = 0;
            for (int i = 0; i < 9; ++i) {
                ctx->alf.coeffs[set][i] = static_cast<int32_t>(rng() % 13) - 6;
                sum += ctx->alf.coeffs[set][i];
            }
            ctx->alf.coeffs[set][9] = 64 - 2 * sum;
        }
        for (int k = 0; k < 16; ++k) ctx->alf.region_map[k] = static_cast<uint8_t>(k / 4);
        for (int p = 0; p < 3; ++p) {
            const int pw = p ? width >> 1 : width, ph = p ? height >> 1 : height;
            planes_[p].resize(static_cast<size_t>(pw) * ph);
            for (auto& v : planes_[p]) v = static_cast<uint8_t>(rng());
            frame_.plane[p] = planes_[p].data();
            frame_.stride[p] = pw;
        }
        l_.current = &frame_;
    }
    ~HandMadeLayer() {
        l_.current = saved_current_;
        for (int p = 0; p < 3; ++p) {
            l_.alf_flags[p] = saved_flags_[p];
            l_.sao[p] = saved_sao_[p];
        }
        l_.tile_nums = saved_tile_nums_;
    }
    HandMadeLayer(const HandMadeLayer&) = delete;
    HandMadeLayer& operator=(const HandMadeLayer&) = delete;

    svac2dec_layer& layer() { return l_; }
    std::vector<uint8_t>* planes() { return planes_; }

 private:
    SVAC2_Context* ctx_;
    svac2dec_layer& l_;
    SVAC2_FrameBuffer* saved_current_;
    uint8_t* saved_flags_[3];
    svac2dec_layer::sao_record* saved_sao_[3];
    int saved_tile_nums_;
    SVAC2_FrameBuffer frame_{};
    std::vector<uint8_t> planes_[3], flags_[3];
    std::vector<svac2dec_layer::sao_record> sao_[3];
};

// SAO and ALF in one pass (false when the picture does not take the fused pass).
bool runFused(SVAC2_Context* ctx, svac2dec_layer& l) {
    ctx->sps.sao_enabled = ctx->sps.alf_enabled = 1;
    const bool inside = svac2dec_sao_inside_alf(ctx, &l, 0);
    svac2dec_sao_picture(ctx, &l);
    svac2dec_alf_picture(ctx, &l);
    return inside;
}

// One pass after the other: each filter alone in the sequence when it runs.
void runOneAfterTheOther(SVAC2_Context* ctx, svac2dec_layer& l) {
    ctx->sps.sao_enabled = 1;
    ctx->sps.alf_enabled = 0;
    svac2dec_sao_picture(ctx, &l);
    ctx->sps.sao_enabled = 0;
    ctx->sps.alf_enabled = 1;
    svac2dec_alf_picture(ctx, &l);
}

}  // namespace

TEST(Svac2AlfPass, SaoInsideTheAlfPassEqualsTheTwoPasses) {
    struct Case {
        int width, height, sb128, tile_cols, tile_rows;
    };
    const Case cases[] = {{200, 150, 0, 1, 1}, {320, 260, 0, 2, 2}, {264, 330, 0, 1, 3},
                          {400, 300, 1, 2, 2}, {130, 72, 0, 2, 1},  {66, 136, 0, 1, 2}};
    for (const Case& c : cases) {
        ContextPtr owner = openDecoder();
        ASSERT_TRUE(owner);
        SVAC2_Context* ctx = owner.get();
        std::vector<uint8_t> expected[3];
        for (int fused = 0; fused < 2; ++fused) {
            std::mt19937 rng(9100 + c.width);
            HandMadeLayer hand(ctx, c.width, c.height, c.sb128, c.tile_cols, c.tile_rows, rng);
            svac2dec_layer& l = hand.layer();
            if (fused) {
                EXPECT_TRUE(runFused(ctx, l));
                for (int p = 0; p < 3; ++p)
                    EXPECT_EQ(hand.planes()[p], expected[p]) << c.width << "x" << c.height << " plane " << p;
            } else {
                runOneAfterTheOther(ctx, l);
                for (int p = 0; p < 3; ++p) expected[p] = hand.planes()[p];
            }
        }
    }
}

// The SAO bands inside the ALF pass switch between writing into the band copy (some superblock
// of the row filtered), the SAO pass's own band buffer (none filtered) and back, which hands the
// carried row above each band from one to the other; and the SAO output of unfiltered columns
// goes to the picture in runs that end at the picture's edges. Superblock rows of no, every,
// every other and random filtered superblocks, against the two passes one after the other.
TEST(Svac2AlfPass, SaoInsideTheAlfPassAcrossRowsOfEveryFlagPattern) {
    struct Case {
        int width, height, sb128, tile_cols, tile_rows;
    };
    // The last: rows of 66 superblocks, whose runs go on past the 64th.
    const Case cases[] = {{200, 330, 0, 1, 1}, {328, 264, 0, 2, 1}, {264, 330, 0, 1, 3}, {400, 520, 1, 2, 1},
                          {4200, 200, 0, 1, 1}};
    for (const Case& c : cases)
        for (int kernels = 0; kernels < 2; ++kernels) {
            ContextPtr owner = openDecoder();
            ASSERT_TRUE(owner);
            const ScopedKernelTables tables(kernels ? SVAC2DEC_CPU_SSE42 : 0);
            SVAC2_Context* ctx = owner.get();
            std::vector<uint8_t> expected[3];
            for (int fused = 0; fused < 2; ++fused) {
                std::mt19937 rng(9500 + c.width + kernels);
                HandMadeLayer hand(ctx, c.width, c.height, c.sb128, c.tile_cols, c.tile_rows, rng);
                svac2dec_layer& l = hand.layer();
                std::mt19937 pick(77 + c.height);
                for (int p = 0; p < 3; ++p)
                    for (int sby = 0; sby < l.sb_rows; ++sby)
                        for (int sbx = 0; sbx < l.sb_cols; ++sbx) {
                            const int kind = (sby + p) % 4;
                            l.alf_flags[p][sby * l.sb_cols + sbx] =
                                kind == 0 ? 0 : kind == 1 ? 1 : kind == 2 ? (sbx & 1) : static_cast<uint8_t>(pick() % 2);
                        }
                if (fused) {
                    ASSERT_TRUE(runFused(ctx, l));
                    for (int p = 0; p < 3; ++p)
                        EXPECT_EQ(hand.planes()[p], expected[p])
                            << c.width << "x" << c.height << " plane " << p << " kernels " << kernels;
                } else {
                    runOneAfterTheOther(ctx, l);
                    for (int p = 0; p < 3; ++p) expected[p] = hand.planes()[p];
                }
            }
        }
}

namespace {

// The SAO pass by its definition: each superblock with offsets filters its rectangle (four rows
// and columns up and left of the superblock inside its tile, except at the tile's top and left
// edges; the tile's bottom and right edges cut it) from the plane's deblocked samples with the
// portable kernel, one superblock at a time; an edge class leaves the samples whose neighbour
// lies across the tile's edge as they are.
void referenceSao(const svac2dec_layer& l, int p, const std::vector<uint8_t>& in, std::vector<uint8_t>& out, int pw,
                  int ph) {
    static const svac2dec_sao_fn kPortable[5] = {svac2dec_sao_edge_h_c, svac2dec_sao_edge_v_c, svac2dec_sao_edge_135_c,
                                                 svac2dec_sao_edge_45_c, svac2dec_sao_band_c};
    const int S = l.sb_mi, shift = p ? 1 : 0;
    for (int tix = 0; tix < l.tile_nums; ++tix) {
        const svac2dec_tile& t = l.tiles[tix];
        const int tx0 = (t.mi_col_start * 8) >> shift, tx1 = std::min((t.mi_col_end * 8) >> shift, pw);
        const int ty0 = (t.mi_row_start * 8) >> shift, ty1 = std::min((t.mi_row_end * 8) >> shift, ph);
        for (int mi_row = t.mi_row_start; mi_row < t.mi_row_end; mi_row += S)
            for (int mi_col = t.mi_col_start; mi_col < t.mi_col_end; mi_col += S) {
                const svac2dec_layer::sao_record& r = l.sao[p][(mi_row / S) * l.sb_cols + mi_col / S];
                if (r.mode_idc == 0) continue;
                const int x = (mi_col * 8) >> shift, y = (mi_row * 8) >> shift;
                int x0 = x > tx0 ? x - 4 : x, y0 = y > ty0 ? y - 4 : y;
                int x1 = mi_col + S < t.mi_col_end ? x + (S * 8 >> shift) - 4 : tx1;
                int y1 = mi_row + S < t.mi_row_end ? y + (S * 8 >> shift) - 4 : ty1;
                x1 = std::min(x1, tx1);
                y1 = std::min(y1, ty1);
                if (r.type != 4) {
                    if (r.type != 1 && x0 == tx0) ++x0;
                    if (r.type != 1 && x1 == tx1) --x1;
                    if (r.type != 0 && y0 == ty0) ++y0;
                    if (r.type != 0 && y1 == ty1) --y1;
                }
                if (x1 <= x0 || y1 <= y0) continue;
                const int w = x1 - x0, h = y1 - y0;
                const uint8_t* s = &in[static_cast<size_t>(y0) * pw + x0];
                uint8_t* d = &out[static_cast<size_t>(y0) * pw + x0];
                if (r.type == 1) kPortable[1](s, d, pw, pw, w, h, r.offsets, 0, h);
                else kPortable[r.type](s, d, pw, pw, w, h, r.offsets, 1, 1);
            }
    }
}

}  // namespace

// Superblocks side by side with the same offsets are filtered together, and offsets that are all
// 0 are passed over: the pass still gives each superblock's own filtering, with runs of equal
// offsets across tile edges, offsets that differ from the left one's in a single band (any of
// the 32), all-zero offsets of every class and offsets with a single band not zero, and both
// kernel sets. Band offsets
// are filtered in the picture in place beside edge classes read from the band copy.
TEST(Svac2AlfPass, SaoPassEqualsEachSuperblockAlone) {
    struct Case {
        int width, height, sb128, tile_cols, tile_rows;
    };
    const Case cases[] = {{200, 150, 0, 1, 1}, {320, 260, 0, 2, 2}, {520, 136, 0, 3, 1}, {400, 300, 1, 2, 2}, {130, 72, 0, 2, 1}};
    for (const Case& c : cases)
        for (int kernels = 0; kernels < 2; ++kernels) {
            ContextPtr owner = openDecoder();
            ASSERT_TRUE(owner);
            const ScopedKernelTables tables(kernels ? SVAC2DEC_CPU_SSE42 : 0);
            SVAC2_Context* ctx = owner.get();
            std::mt19937 rng(9300 + c.width + kernels);
            HandMadeLayer hand(ctx, c.width, c.height, c.sb128, c.tile_cols, c.tile_rows, rng);
            svac2dec_layer& l = hand.layer();
            const size_t sbs = static_cast<size_t>(l.sb_cols) * l.sb_rows;
            for (int p = 0; p < 3; ++p)
                for (size_t i = 0; i < sbs; ++i) {
                    svac2dec_layer::sao_record& r = l.sao[p][i];
                    const int pick = static_cast<int>(rng() % 6);
                    if (pick < 3 && i > 0) r = l.sao[p][i - 1];  // the left one's offsets
                    if (pick == 2) {
                        int8_t& o = r.offsets[rng() % 32];  // but for one band
                        o = static_cast<int8_t>(o == 7 ? -7 : o + 1);
                    }
                    if (pick == 3 || pick == 4) std::memset(r.offsets, 0, sizeof r.offsets);
                    if (pick == 4) r.offsets[rng() % 32] = static_cast<int8_t>(rng() % 2 ? 3 : -3);
                }
            std::vector<uint8_t> expected[3];
            for (int p = 0; p < 3; ++p) {
                const int pw = c.width >> (p ? 1 : 0), ph = c.height >> (p ? 1 : 0);
                expected[p] = hand.planes()[p];
                referenceSao(l, p, hand.planes()[p], expected[p], pw, ph);
            }
            ctx->sps.sao_enabled = 1;
            ctx->sps.alf_enabled = 0;
            // The band buffers (from the layer's reused copy buffer) start with samples no
            // picture row holds: the pass copies only the columns the edge classes read.
            const int bytes = 8 * c.width * 64;
            uint8_t* buf = svac2dec_post_copy(&l, bytes, 1);
            ASSERT_NE(buf, nullptr);
            std::memset(buf, 0xA5, static_cast<size_t>(bytes));
            svac2dec_sao_picture(ctx, &l);
            for (int p = 0; p < 3; ++p)
                EXPECT_EQ(hand.planes()[p], expected[p]) << c.width << "x" << c.height << " plane " << p << " kernels " << kernels;
        }
}

// The band copy of the fused pass holds only the columns the filtered runs read, and the
// deblocked samples go into it only where no SAO rectangle over all the band's rows writes: the
// samples beside each run come from the picture, the SAO output or the repeated edge columns,
// never from what the band buffer held before. The buffer starts filled with 0x00 or 0xFF; the
// SAO records change nothing, change everything by band offsets, or take edge classes (whose
// rectangles lose the picture's first and last rows), superblock by superblock in patterns
// beside filtered runs; widths leave last superblock columns narrower than the four repeated
// columns. Against the two passes one after the other.
TEST(Svac2AlfPass, BandCopyOfOnlyTheColumnsTheFilterReads) {
    struct Case {
        int width, height, sb128, tile_cols;
    };
    const Case cases[] = {{130, 140, 0, 1}, {262, 200, 0, 1}, {324, 150, 0, 2}, {388, 264, 1, 1}, {66, 72, 0, 1}};
    for (const Case& c : cases)
        for (int kernels = 0; kernels < 2; ++kernels)
            for (int poison : {0x00, 0xFF}) {
                ContextPtr owner = openDecoder();
                ASSERT_TRUE(owner);
                const ScopedKernelTables tables(kernels ? SVAC2DEC_CPU_SSE42 : 0);
                SVAC2_Context* ctx = owner.get();
                std::vector<uint8_t> expected[3];
                for (int fused = 0; fused < 2; ++fused) {
                    std::mt19937 rng(9700 + c.width + kernels);
                    HandMadeLayer hand(ctx, c.width, c.height, c.sb128, c.tile_cols, 1, rng);
                    svac2dec_layer& l = hand.layer();
                    std::mt19937 pick(31 + c.width);
                    for (int p = 0; p < 3; ++p)
                        for (int sby = 0; sby < l.sb_rows; ++sby)
                            for (int sbx = 0; sbx < l.sb_cols; ++sbx) {
                                const int i = sby * l.sb_cols + sbx;
                                const int kind = (sby + 2 * p) % 5;
                                l.alf_flags[p][i] = kind == 4 ? static_cast<uint8_t>(pick() % 2) : static_cast<uint8_t>((sbx + kind) % 3 != 0);
                                svac2dec_layer::sao_record& r = l.sao[p][i];
                                r.mode_idc = 2;
                                const int sao_kind = (sbx + sby + p) % 4;
                                if (sao_kind == 0) {
                                    std::memset(r.offsets, 0, sizeof r.offsets);  // changes nothing
                                } else if (sao_kind == 1) {
                                    r.type = 4;
                                    for (int b = 0; b < 32; ++b) r.offsets[b] = static_cast<int8_t>(b % 7 - 3);
                                } else if (sao_kind == 2) {
                                    r.type = static_cast<int32_t>(pick() % 4);
                                }
                            }
                    if (fused) {
                        // The band buffers come from the layer's reused copy buffer.
                        const int bytes = 8 * c.width * 64;
                        uint8_t* buf = svac2dec_post_copy(&l, bytes, 1);
                        ASSERT_NE(buf, nullptr);
                        std::memset(buf, poison, static_cast<size_t>(bytes));
                        ASSERT_TRUE(runFused(ctx, l));
                        for (int p = 0; p < 3; ++p)
                            EXPECT_EQ(hand.planes()[p], expected[p]) << c.width << "x" << c.height << " plane " << p
                                                                     << " kernels " << kernels << " poison " << poison;
                    } else {
                        runOneAfterTheOther(ctx, l);
                        for (int p = 0; p < 3; ++p) expected[p] = hand.planes()[p];
                    }
                }
            }
}
}  // namespace Svac2AlfPassTest_cpp
