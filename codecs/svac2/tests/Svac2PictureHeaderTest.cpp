// Picture headers: numbering, references, loop-filter and quantiser fields, segmentation,
// adaptive-loop-filter parameters, tiles and the compressed header.
#include <gtest/gtest.h>

#include <set>

#include "Svac2StreamWriter.h"
#include "Svac2TestSupport.h"

// This file's own names, apart from the other test sources built with it.
namespace Svac2PictureHeaderTest_cpp {
using namespace svac2test;
namespace {

// One decoder context per test, opened and given its sequence header before the test sends
// anything else. Members are initialised before the constructor body runs, so run() already has
// ctx and ext when the type 7 unit goes in. The same sps is kept for writing headers:
// headerPayload() picks the optional fields by its flags, so changing sps after construction would
// make the writer and the decoder disagree about the syntax.
struct Decoder {
    explicit Decoder(SpsFields s = {}) : sps(s) {
        auto bytes = nalUnit(7, spsPayload(sps));
        EXPECT_EQ(run(bytes), static_cast<int>(bytes.size()));
    }
    int run(const std::vector<uint8_t>& bytes) { return decode(ctx.get(), bytes, &ext); }
    // Decodes a header; 0 on success, else the status.
    int header(const HeaderFields& h) {
        // Success means that the decoder consumed the whole unit. A shorter positive count comes
        // back unchanged, so a test expecting 0 fails on it just as it does on a negative status.
        auto bytes = nalUnit(8, headerPayload(h, sps));
        const int r = run(bytes);
        return r == static_cast<int>(bytes.size()) ? 0 : r;
    }
    // Puts a picture with number poc into reference slot s.
    void slot(int s, int poc, int w = 64, int h = 64) {
        // The old picture is released before its pointer is overwritten, otherwise the slot's hold
        // on it would be lost. Nothing is painted into the new picture: the header tests depend on
        // its size and number, not its samples.
        auto& sl = ctx->slots[s];
        svac2dec_frame_release(&sl.picture);
        sl.picture = svac2dec_pool_get(&ctx->layers[9].pool, w, h, 2);
        sl.poc = poc;
        sl.used = 1;
    }
    SpsFields sps;
    ContextPtr ctx = openDecoder();
    SVAC2_ExtInfo ext{};
};

HeaderFields intra(int frame_num = 0) {
    HeaderFields h;
    h.frame_num = frame_num;
    return h;
}

// Each delta is subtracted from the full picture number, not from the 8-bit frame_num. The list
// needs one entry per num_ref_frames of the sequence, because the writer sends exactly what it is
// given and a short list would shift every later field.
HeaderFields inter(int frame_num, std::vector<int> deltas) {
    HeaderFields h;
    h.frame_num = frame_num;
    h.frame_type = 1;
    h.deltas = std::move(deltas);
    return h;
}

TEST(Svac2PictureHeader, PictureNumbers) {
    SpsFields s;
    // With one reference, each inter header below carries one delta, which must land on a number
    // already put into a slot.
    s.num_ref_frames = 1;
    Decoder d(s);
    ASSERT_EQ(d.header(intra(250)), 0);
    EXPECT_EQ(d.ctx->poc, 250);
    d.slot(0, 250);
    // 256 + 3 = 259, and 259 - 9 = 250 finds the picture in slot 0. A wrong high part would make
    // the reference lookup miss as well as give a wrong number.
    ASSERT_EQ(d.header(inter(3, {9})), 0);  // 3 after 250: the high part goes up by 256
    EXPECT_EQ(d.ctx->poc, 259);
    d.slot(1, 259);
    ASSERT_EQ(d.header(inter(5, {2})), 0);
    EXPECT_EQ(d.ctx->poc, 261);
    // This has to be in place before the next header, whose delta of 1 leads from 250 to 249.
    d.slot(2, 249);
    ASSERT_EQ(d.header(inter(250, {1})), 0);  // 250 after 5: back down by 256
    EXPECT_EQ(d.ctx->poc, 250);
    ASSERT_EQ(d.header(intra(7)), 0);  // an intra picture resets the high part
    EXPECT_EQ(d.ctx->poc, 7);
    EXPECT_EQ(d.ctx->frame_num_high, 0);
    EXPECT_EQ(d.ctx->prev_frame_type, 1);
    EXPECT_EQ(d.ctx->frame_type, 0);
}

TEST(Svac2PictureHeader, ReferencesFromSlots) {
    SpsFields s;
    s.num_ref_frames = 3;
    Decoder d(s);
    ASSERT_EQ(d.header(intra(10)), 0);
    // The slots are deliberately neither adjacent nor starting at 0, so a reference index mistaken
    // for a slot index shows up. Current number 10 with deltas 1, 2 and -2 gives 9, 8 and 12.
    d.slot(3, 9);
    d.slot(5, 8);
    d.slot(6, 12);  // after the current picture in number order
    // Explicit deltas: the third may be negative.
    ASSERT_EQ(d.header(inter(10, {1, 2, -2})), 0);
    // A reference into the context, not a copy: the checks after each later header see that
    // header's values.
    const auto& l = d.ctx->layers[0];
    EXPECT_EQ(l.ref_slot[0], 3);
    EXPECT_EQ(l.ref_slot[1], 5);
    EXPECT_EQ(l.ref_slot[2], 6);
    EXPECT_EQ(l.ref_poc[2], 12);
    // The sign bias is indexed one higher than ref_slot and ref_poc, as entry 0 belongs to intra.
    // Entry 3 is therefore the third reference, number 12, which follows picture 10; entry 1 is
    // number 9, which precedes it.
    EXPECT_EQ(l.ref_sign_bias[3], 1);
    EXPECT_EQ(l.ref_sign_bias[1], 0);
    // The same template without explicit deltas reuses them.
    HeaderFields again = inter(10, {});
    again.explicit_deltas = 0;
    ASSERT_EQ(d.header(again), 0);
    EXPECT_EQ(l.ref_slot[0], 3);
    EXPECT_EQ(l.ref_slot[2], 6);
    // A stored delta of 0 beyond the first falls back to the first delta.
    HeaderFields zero = inter(10, {1, 0, 0});
    // A different template index, so this header stores its deltas apart from those the two
    // headers above used. All three references become 10 - 1 = 9, which is in slot 3.
    zero.rps_idx = 5;
    ASSERT_EQ(d.header(zero), 0);
    EXPECT_EQ(l.ref_slot[1], 3);
    EXPECT_EQ(l.ref_slot[2], 3);
    // A number no slot holds.
    Messages m;
    // 10 - 4 = 6 is in no slot, while the other two deltas find number 9, so only the first
    // reference can cause the failure.
    EXPECT_EQ(d.header(inter(10, {4, 1, 1})), -1);
    EXPECT_NE(m.all().find("not found"), std::string::npos);
}

TEST(Svac2PictureHeader, ScaleFactorsPerReference) {
    // Two references of different sizes: each keeps its own scaling.
    SpsFields s;
    s.num_ref_frames = 2;
    s.width = 64;
    s.height = 64;
    Decoder d(s);
    ASSERT_EQ(d.header(intra(4)), 0);
    d.slot(0, 3, 64, 64);
    d.slot(1, 2, 128, 128);
    ASSERT_EQ(d.header(inter(4, {1, 2})), 0);
    const auto& l = d.ctx->layers[0];
    // Steps are in sixteenths of a sample: 16 for equal sizes, and 16 x 128 / 64 = 32 for a
    // reference twice as wide.
    EXPECT_EQ(l.sf[0].x_step_q4, 16);
    EXPECT_EQ(l.sf[1].x_step_q4, 32);
    EXPECT_EQ(l.sf[0].x_scale_fp, SVAC2DEC_REF_NO_SCALE);
    EXPECT_NE(l.sf[1].x_scale_fp, l.sf[0].x_scale_fp);
}

TEST(Svac2PictureHeader, TooManyReferencesAndDropsAreRefused) {
    SpsFields s;
    s.num_ref_frames = 5;
    Decoder d(s);
    ASSERT_EQ(d.header(intra(20)), 0);
    // Slots 0 to 4 hold 19 down to 15, matching deltas 1 to 5 from picture 20, so the references
    // themselves always resolve and only the drops decide the result.
    for (int i = 0; i < 5; ++i) d.slot(i, 19 - i);
    HeaderFields h = inter(20, {1, 2, 3, 4, 5});
    h.extra_drops = {6, 7, 8};
    EXPECT_EQ(d.header(h), 0);
    // m counts the extra drops alone. Their numbers follow the five references in poc[], so the
    // last of eight entries is 20 - 8 = 12.
    EXPECT_EQ(d.ctx->rps[0].m, 3);
    EXPECT_EQ(d.ctx->rps[0].poc[7], 12);
    h.extra_drops = {6, 7, 8, 9};  // 5 + 4 numbers do not fit the template's eight
    Messages m;
    EXPECT_EQ(d.header(h), -3);
    EXPECT_NE(m.all().find("too many references"), std::string::npos);
}

TEST(Svac2PictureHeader, InterpolationFilterCodes) {
    SpsFields s;
    Decoder d(s);
    ASSERT_EQ(d.header(intra(1)), 0);
    d.slot(0, 1);
    // When switchable is 1 the writer sends no code and the decoder must report 5. Otherwise codes
    // 0 and 1 map crosswise to filters 1 and 0, 2 and 3 map to themselves, and 4 to 7 are refused.
    // The -1 filters are placeholders that are not compared.
    struct Case {
        int switchable, code, result, filter;
    } cases[] = {{1, 0, 0, 5}, {0, 0, 0, 1}, {0, 1, 0, 0}, {0, 2, 0, 2}, {0, 3, 0, 3},
                 {0, 4, -3, -1}, {0, 5, -3, -1}, {0, 6, -3, -1}, {0, 7, -3, -1}};
    for (auto c : cases) {
        HeaderFields h = inter(2, {1});
        h.switchable = c.switchable;
        h.filter_code = c.code;
        Messages m;
        EXPECT_EQ(d.header(h), c.result) << c.code;
        if (c.result == 0) {
            EXPECT_EQ(d.ctx->hdr.interp_filter, c.filter);
        }
    }
}

TEST(Svac2PictureHeader, LoopFilterFieldsAndLevels) {
    Decoder d;
    HeaderFields h = intra(0);
    h.filter_level = 40;
    h.sharpness = 3;
    h.mode_ref_delta_enabled = 1;
    h.mode_ref_delta_update = 1;
    // Indices 0 to 5 are the reference deltas and 6 and 7 the two mode deltas. Entries must be in
    // rising index order, since the writer walks the indices once and matches only the next
    // pending entry.
    h.delta_updates = {{0, 1}, {1, -2}, {3, 5}, {6, -1}, {7, 2}};
    ASSERT_EQ(d.header(h), 0);
    const auto& hd = d.ctx->hdr;
    EXPECT_EQ(hd.ref_deltas[0], 1);
    EXPECT_EQ(hd.ref_deltas[1], -2);
    EXPECT_EQ(hd.ref_deltas[3], 5);
    EXPECT_EQ(hd.mode_deltas[0], -1);
    EXPECT_EQ(hd.mode_deltas[1], 2);
    const auto& l = d.ctx->layers[0];
    EXPECT_EQ(l.last_sharpness, 3);
    // scale = 1 << (40 >> 5) = 2: intra 40 + 2; ref 1 mode 1: 40 + (-2 + 2) x 2; ref 3 mode 0: 40 + 4 x 2.
    EXPECT_EQ(l.lf_levels[0][0], 42);
    // The second index is 2 x reference + mode, so entry 3 is reference 1 with mode 1.
    EXPECT_EQ(l.lf_levels[0][3], 40);
    EXPECT_EQ(l.lf_levels[0][6], 48);
    // Entry 11 is reference 5 with mode 1. That reference got no delta, so only the mode delta
    // counts: 40 + 2 x 2 = 44.
    EXPECT_EQ(l.lf_levels[0][11], 44);
    // Thresholds for sharpness 3: limit = l >> 1, at most 6, at least 1.
    EXPECT_EQ(l.lfthr[40].lim[0], 6);
    // The block-edge limit is 2 x (level + 2) plus the inner limit, here 84 + 6 = 90. The inner
    // limit is 40 >> 1 = 20 cut to 6.
    EXPECT_EQ(l.lfthr[40].mblim[0], 2 * 42 + 6);
    EXPECT_EQ(l.lfthr[40].hev_thr[0], 2);
    // The deltas persist; sharpness changes wait for a non-zero level.
    HeaderFields off = intra(1);
    off.sharpness = 0;
    ASSERT_EQ(d.header(off), 0);
    EXPECT_EQ(l.last_sharpness, 3);
    // This header has mode_ref_delta_enabled at 0 and is an intra picture, and neither may clear
    // the deltas stored earlier.
    EXPECT_EQ(d.ctx->hdr.ref_deltas[3], 5);
    HeaderFields on = intra(2);
    on.filter_level = 63;
    on.sharpness = 0;
    ASSERT_EQ(d.header(on), 0);
    EXPECT_EQ(l.last_sharpness, 0);
    // Sharpness 0 neither shifts nor caps the limit, so it equals the level. The old value 3 would
    // have given 6, which proves that the table was rebuilt.
    EXPECT_EQ(l.lfthr[63].lim[0], 63);
    EXPECT_EQ(l.lf_levels[0][6], 63) << "clamped";
}

TEST(Svac2PictureHeader, QuantiserAndLossless) {
    Decoder d;
    HeaderFields h = intra();
    h.base_q_idx = 200;
    // The header carries these as a flag, a 4-bit magnitude and a sign, so 15 is the largest that
    // fits. The order is luma DC, chroma DC, chroma AC; the middle one stays 0 to test an absent
    // delta.
    h.dq[0] = -15;
    h.dq[2] = 7;
    ASSERT_EQ(d.header(h), 0);
    EXPECT_EQ(d.ctx->hdr.base_q_idx, 200);
    EXPECT_EQ(d.ctx->hdr.delta_q_y_dc, -15);
    EXPECT_EQ(d.ctx->hdr.delta_q_uv_dc, 0);
    EXPECT_EQ(d.ctx->hdr.delta_q_uv_ac, 7);
    EXPECT_EQ(d.ctx->hdr.lossless, 0);
    HeaderFields z = intra(1);
    // Lossless needs the base index and all three deltas at 0, so z leaves dq at its defaults.
    z.base_q_idx = 0;
    z.tx_mode = 3;  // not read for lossless pictures
    ASSERT_EQ(d.header(z), 0);
    EXPECT_EQ(d.ctx->hdr.lossless, 1);
    EXPECT_EQ(d.ctx->hdr.tx_mode, 0);
}

TEST(Svac2PictureHeader, DeltaQuantiserUnit) {
    // The accepted sizes fit 12 - 3 x unit without sb_128 and 15 - 3 x unit with it: unit 3 gives
    // 3 and 6. The size of a refused case is not compared. The flag belongs to the sequence
    // header, so each case needs a new Decoder.
    struct Case {
        int sb128, unit, result, size;
    } cases[] = {{0, 0, 0, 12}, {0, 3, 0, 3}, {1, 0, 0, 15}, {1, 3, 0, 6}, {0, 4, -3, 0}, {1, 7, -3, 0}};
    for (auto c : cases) {
        SpsFields s;
        s.sb_128 = c.sb128;
        Decoder d(s);
        HeaderFields h = intra();
        h.delta_q_present = 1;
        h.delta_q_unit = c.unit;
        Messages m;
        EXPECT_EQ(d.header(h), c.result);
        if (c.result == 0) {
            EXPECT_EQ(d.ctx->hdr.delta_q_unit, c.size);
        }
    }
}

TEST(Svac2PictureHeader, TransformModes) {
    for (int mode = 0; mode <= 4; ++mode) {
        Decoder d;
        HeaderFields h = intra();
        // Modes 3 and 4 share the 2-bit code 3 and are told apart by one more bit. Mode 4 also
        // brings twelve probability update flags, so the header must still parse with those
        // present.
        h.tx_mode = mode;
        ASSERT_EQ(d.header(h), 0);
        EXPECT_EQ(d.ctx->hdr.tx_mode, mode);
    }
}

TEST(Svac2PictureHeader, SetMarkerIsACorruptUnit) {
    Decoder d;
    HeaderFields h = intra();
    // The marker is the first bit of the compressed header, so everything in the uncompressed part
    // has been parsed by then. The status differs from the -3 that bad field values give.
    h.marker = true;
    EXPECT_EQ(d.header(h), -2);
}

TEST(Svac2PictureHeader, PictureBufferAndGeometry) {
    SpsFields s;
    s.width = 200;
    s.height = 100;
    Decoder d(s);
    ASSERT_EQ(d.header(intra()), 0);
    const auto& l = d.ctx->layers[0];
    // Fatal on failure, because the next lines dereference the picture.
    ASSERT_NE(l.current, nullptr);
    EXPECT_EQ(l.current->width, 200);
    EXPECT_EQ(l.current->format, 2);
    EXPECT_EQ(l.mi_cols, 25);
    // Sizes round up to whole units: 100 / 8 gives 13, and 13 units of 8 samples need 2
    // superblocks of 64. The 25 columns need 4, hence 4 x 2 = 8 superblocks remaining.
    EXPECT_EQ(l.mi_rows, 13);
    EXPECT_EQ(l.sb_cols, 4);
    EXPECT_EQ(l.sb_rows, 2);
    EXPECT_EQ(l.remaining_sb, 8);
    EXPECT_EQ(l.tile_nums, 1);
    EXPECT_EQ(l.tiles[0].mi_col_end, 25);
    // A repeated header of the unfinished picture keeps its buffer.
    SVAC2_FrameBuffer* first = l.current;
    ASSERT_EQ(d.header(intra()), 0);
    EXPECT_EQ(l.current, first);
}

TEST(Svac2PictureHeader, SpatialLayersDecodeAtTheirSize) {
    SpsFields s;
    s.width = 1920;
    s.height = 1080;
    // Needed even though the test is about spatial layers: the writer sends the layer field only
    // when t_svc is set.
    s.t_svc = 1;
    s.s_svc = 1;
    s.svc_ratio = 1;
    Decoder d(s);
    HeaderFields base = intra();
    base.layer = 0;
    ASSERT_EQ(d.header(base), 0);
    EXPECT_EQ(d.ctx->layers[0].current->width, 960);
    HeaderFields full = intra(1);
    full.layer = 5;
    ASSERT_EQ(d.header(full), 0);
    EXPECT_EQ(d.ctx->cur_layer, 5);
    EXPECT_EQ(d.ctx->layers[5].current->width, 1920);
}

TEST(Svac2PictureHeader, Segmentation) {
    SpsFields s;
    s.seg_enabled = 1;
    Decoder d(s);
    HeaderFields h = intra();
    // The writer sends this flag directly before tile_bits and has no fields for the rest of the
    // segmentation syntax. The test therefore builds those bits by hand and passes them through
    // tile_bits; tiles are off in this sequence, so no tile syntax follows.
    h.seg_enabled = 1;
    BitWriter w;
    w.put(1, 1);  // update_map
    // Seven tree probabilities, each a flag and then 8 bits if the flag is set. Only entry 2 is
    // sent; the others must read as 255.
    for (int i = 0; i < 7; ++i) {
        w.put(i == 2, 1);
        if (i == 2) w.put(77, 8);
    }
    w.put(1, 1);  // temporal_update
    w.put(0, 1);
    w.put(1, 1);
    w.put(33, 8);
    w.put(0, 1);
    w.put(1, 1);  // update_data
    w.put(1, 1);  // abs_delta
    for (int seg = 0; seg < 8; ++seg) {
        for (int f = 0; f < 4; ++f) {
            // Each feature is switched on in a different segment, so a mixed-up segment or feature
            // index cannot go unnoticed. The mask has one bit per feature: feature 0 in segment 1
            // gives 1, feature 3 in segment 7 gives 8.
            const bool on = (seg == 1 && f == 0) || (seg == 2 && f == 1) || (seg == 3 && f == 2) || (seg == 7 && f == 3);
            w.put(on, 1);
            if (!on) continue;
            // Features 0 and 1 end with a sign bit, so 200 followed by 1 is read as -200. Feature
            // 2 is unsigned, and feature 3 has no data beyond its flag.
            if (f == 0) { w.put(200, 8); w.put(1, 1); }
            if (f == 1) { w.put(63, 6); w.put(0, 1); }
            if (f == 2) w.put(3, 2);
        }
    }
    const auto bits = w.bytes();
    const size_t nbits = w.bits();
    // Copied bit by bit up to the exact count. Taking whole bytes would add the padding of the
    // last one, and extra bits can push the compressed header to a later byte.
    for (size_t i = 0; i < nbits; ++i) h.tile_bits.push_back({(bits[i / 8] >> (7 - i % 8)) & 1u, 1});
    ASSERT_EQ(d.header(h), 0);
    const auto& seg = d.ctx->seg;
    EXPECT_EQ(seg.enabled, 1);
    EXPECT_EQ(seg.tree_probs[2], 77);
    EXPECT_EQ(seg.tree_probs[0], 255);
    EXPECT_EQ(seg.pred_probs[1], 33);
    EXPECT_EQ(seg.abs_delta, 1);
    EXPECT_EQ(seg.feature_mask[1], 1);
    EXPECT_EQ(seg.feature_data[1][0], -200);
    EXPECT_EQ(seg.feature_data[2][1], 63);
    EXPECT_EQ(seg.feature_data[3][2], 3);
    EXPECT_EQ(seg.feature_mask[7], 8);
}

// ALF parameter bits: enables, count, steps and coefficient codes.
struct AlfBits {
    // v and n run in parallel, value and width. They must stay equally long, because the header
    // writer indexes the widths by the position in the values.
    std::vector<uint32_t> v;
    std::vector<int> n;
    void put(uint32_t value, int width) {
        v.push_back(value);
        n.push_back(width);
    }
    // The code's length depends on the value, so it is written to a scratch writer and copied as
    // one-bit entries: -2 becomes 00101, five entries.
    void se(int x) {
        BitWriter w;
        w.putSe(x);
        const auto b = w.bytes();
        for (size_t i = 0; i < w.bits(); ++i) put((b[i / 8] >> (7 - i % 8)) & 1u, 1);
    }
    void coeffs(const int c[10]) {
        for (int k = 0; k < 10; ++k) se(c[k]);
    }
};

TEST(Svac2PictureHeader, AdaptiveLoopFilterParameters) {
    SpsFields s;
    s.alf_enabled = 1;
    const int zero[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The first nine sum to 3, so the tenth coefficient becomes 5 - 2 x 3 + 64 = 63. An all-zero
    // set gives 64 there.
    const int some[10] = {1, -2, 3, 0, 0, 1, 0, 0, 0, 5};
    struct Case {
        int filters;
        // One step for each filter after the first, counted from the previous filter's start
        // region. Steps 2 and 3 start filter 1 at region 2 and filter 2 at region 5. Steps 15 and
        // 15 put filter 2 at 30, beyond the map, so no region uses it.
        std::vector<int> steps;
        int expected_map[16];
    } cases[] = {
        {16, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {2, {5}, {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {1, {}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {3, {2, 3}, {0, 0, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
        {3, {15, 15}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},  // a step past region 15
    };
    for (const auto& c : cases) {
        Decoder d(s);
        AlfBits a;
        a.put(1, 1);
        a.put(1, 1);
        // The third plane is off, so no coefficients are written for it after those of U.
        a.put(0, 1);
        a.put(c.filters - 1, 4);
        for (int i = 0; i < c.filters; ++i) {
            // With 16 filters each region has its own, and the steps are left out of the syntax.
            // Otherwise a step comes right before its filter's coefficients.
            if (i > 0 && c.filters != 16) a.put(c.steps[i - 1], 4);
            a.coeffs(i == 0 ? some : zero);
        }
        a.coeffs(zero);  // U
        HeaderFields h = intra();
        h.alf_bits = a.v;
        h.alf_widths = a.n;
        ASSERT_EQ(d.header(h), 0);
        const auto& alf = d.ctx->alf;
        EXPECT_EQ(alf.alf_filter_num, c.filters);
        for (int k = 0; k < 16; ++k) EXPECT_EQ(alf.region_map[k], c.expected_map[k]) << c.filters << " region " << k;
        // c9 = se - 2 x (sum of c0..c8) + 64
        EXPECT_EQ(alf.coeffs[0][9], 5 - 2 * 3 + 64);
        EXPECT_EQ(alf.coeffs[0][1], -2);
        if (c.filters > 1) {
            EXPECT_EQ(alf.coeffs[1][9], 64);
        }
        // The U filter has a fixed place after the 16 possible luma filters, however few of those
        // were sent.
        EXPECT_EQ(alf.coeffs[16][9], 64);
        EXPECT_EQ(alf.alf_enable[2], 0);
    }
}

std::vector<std::pair<uint32_t, int>> seBits(std::vector<int> values, int uniform = 0) {
    // The leading bit selects explicit spans when 0; the signed codes follow, split into single
    // bits.
    std::vector<std::pair<uint32_t, int>> out = {{static_cast<uint32_t>(uniform), 1}};
    for (int v : values) {
        BitWriter w;
        w.putSe(v);
        const auto b = w.bytes();
        for (size_t i = 0; i < w.bits(); ++i) out.push_back({(b[i / 8] >> (7 - i % 8)) & 1u, 1});
    }
    return out;
}

TEST(Svac2PictureHeader, UniformTiles) {
    SpsFields s;
    s.tile_enabled = 1;
    s.width = 1920;
    s.height = 1080;
    Decoder d(s);
    // 30 superblock columns: log2 columns 0..3; read 1, 1, 0 (stops at 2), rows 1 then 0.
    HeaderFields h = intra();
    h.tile_bits = {{1, 1} /* uniform */, {1, 1}, {1, 1}, {0, 1}, {1, 1}, {0, 1}};
    ASSERT_EQ(d.header(h), 0);
    const auto& l = d.ctx->layers[0];
    EXPECT_EQ(l.tile_cols, 4);
    EXPECT_EQ(l.tile_rows, 2);
    // sb_cols 30: column starts (30 c >> 2) x 8 = 0, 56, 120, 176; rows: sb_rows 17: 0, 64.
    const int col_starts[4] = {0, 56, 120, 176};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(l.tiles[c].mi_col_start, col_starts[c]);
    EXPECT_EQ(l.tiles[3].mi_col_end, 240);
    // Tiles are numbered row by row, so with four columns tile 4 opens the second row, at (17 >>
    // 1) x 8 = 64.
    EXPECT_EQ(l.tiles[4].mi_row_start, 64);
    // The last row ends at the picture's 135 units, not at the 136 that 17 superblock rows would
    // cover.
    EXPECT_EQ(l.tiles[7].mi_row_end, 135);
}

TEST(Svac2PictureHeader, UniformTilesOfASmallPicture) {
    SpsFields s;
    s.tile_enabled = 1;
    s.width = 64;
    s.height = 64;
    Decoder d(s);
    HeaderFields h = intra();
    h.tile_bits = {{1, 1}, {1, 1}, {1, 1}};  // no column bits (one superblock); rows 2 + 1
    ASSERT_EQ(d.header(h), 0);
    const auto& l = d.ctx->layers[0];
    EXPECT_EQ(l.tile_cols, 1);
    // Tile row r starts at (r >> 2) x 8, which is 0 for all four rows, so the first three tiles
    // span nothing and the last takes all 8 units.
    EXPECT_EQ(l.tile_rows, 4);
    // One superblock row: every tile row but the last is empty or the whole.
    EXPECT_EQ(l.tiles[3].mi_row_end, 8);
}

TEST(Svac2PictureHeader, ExplicitTiles) {
    SpsFields s;
    s.tile_enabled = 1;
    s.width = 320;  // 40 mi
    s.height = 160; // 20 mi
    struct Case {
        // The last column and last row have no coded span; they take what is left and must not be
        // empty. Spans count units of 8 samples, not superblocks. The 8 x 8 case has seven columns
        // of 5 and seven rows of 2, leaving 5 and 6.
        std::vector<int> bits;  // cols - 1, rows - 1, widths - 1, heights - 1
        int result;
    } cases[] = {
        {{2, 1, 9, 19, 4}, 0},       // 10 + 20 + 10 columns, 5 + 15 rows
        {{8, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -3},   // nine columns
        {{0, 8}, -3},                // nine rows
        {{1, 0, 39}, -3},            // the first column takes all: the last has none
        {{1, 0, 50}, -3},            // past the picture
        {{1, 0, -2}, -3},            // a negative span
        {{-3, 0}, -3},               // no columns
        {{7, 7, 4, 4, 4, 4, 4, 4, 4, 1, 1, 1, 1, 1, 1, 1}, 0},  // 8 x 8
    };
    for (const auto& c : cases) {
        Decoder d(s);
        HeaderFields h = intra();
        h.tile_bits = seBits(c.bits);
        Messages m;
        EXPECT_EQ(d.header(h), c.result) << c.bits[0] << "," << c.bits[1];
        if (c.result == 0 && c.bits[0] == 2) {
            const auto& l = d.ctx->layers[0];
            EXPECT_EQ(l.tile_nums, 6);
            EXPECT_EQ(l.tiles[1].mi_col_start, 10);
            EXPECT_EQ(l.tiles[1].mi_col_end, 30);
            EXPECT_EQ(l.tiles[2].mi_col_end, 40);
            EXPECT_EQ(l.tiles[3].mi_row_start, 5);
            EXPECT_EQ(l.tiles[5].mi_row_end, 20);
        }
    }
}

TEST(Svac2PictureHeader, ProbabilityUpdateCoversEveryValueOnce) {
    // For each old probability p, the 254 deltas reach every other probability exactly once.
    for (int p = 1; p <= 255; ++p) {
        // There are 255 possible values and 254 deltas. If the results are in range, all different
        // and never p, they are exactly the other values. Keeping p needs no delta, as a cleared
        // update flag does that.
        std::set<int> seen;
        for (int d = 0; d < 254; ++d) {
            const int q = svac2dec_inv_remap_prob(d, p);
            ASSERT_GE(q, 1);
            ASSERT_LE(q, 255);
            seen.insert(q);
        }
        EXPECT_EQ(seen.size(), 254u) << p;
        EXPECT_EQ(seen.count(p), 0u) << p;
    }
    // Worked by hand from VP9's definition: inv_map_table[0] = 7, m = 127, 7 is odd:
    // 1 + (127 - (7 + 1) / 2) = 124. Near 255 the mirror form: p = 250, d = 20 (entry 1):
    // 255 - (4 - 1) = 252... entry 20 is 1: 255 - inv_recenter(1, 5) = 255 - (5 - 1) = 251.
    EXPECT_EQ(svac2dec_inv_remap_prob(0, 128), 124);
    EXPECT_EQ(svac2dec_inv_remap_prob(20, 250), 251);
}

// The sub-exponential code of a delta d (VP9's encoder form).
void putSubexp(BoolEncoder& e, int d) {
    if (d < 16) {
        e.putBit(0);
        e.putLiteral(d, 4);
    } else if (d < 32) {
        e.putBit(1);
        e.putBit(0);
        e.putLiteral(d - 16, 4);
    } else if (d < 64) {
        e.putBit(1);
        e.putBit(1);
        e.putBit(0);
        e.putLiteral(d - 32, 5);
    } else {
        e.putBit(1);
        e.putBit(1);
        e.putBit(1);
        // Offsets 0 to 64 fit in 7 bits. Larger ones are moved up by 65 so that their first 7 bits
        // are at least 65, which tells the reader to take one more bit. For d = 129, v = 65 and x
        // = 130: 65 is written, then 0. The largest, d = 253, gives x = 254.
        const int v = d - 64;
        if (v < 65) {
            e.putLiteral(v, 7);
        } else {
            const int x = v + 65;  // (x >> 1) in 7 bits, then x & 1
            e.putLiteral(x >> 1, 7);
            e.putBit(x & 1);
        }
    }
}

TEST(Svac2PictureHeader, ProbabilityDiffUpdateForEveryPair) {
    for (int p = 1; p <= 255; ++p) {
        BoolEncoder e;
        // The marker bit, consumed when the decoder is initialised, so the first update flag is
        // the next bit read.
        e.putBit(0);
        for (int d = 0; d < 254; ++d) {
            e.put(1, 252);
            putSubexp(e, d);
        }
        // A closing "no update" flag, which must leave the probability as it was. It also shows
        // that the reader is still in step after all 254 codes.
        e.put(0, 252);
        auto bytes = e.finish();
        bool_decoder bd;
        ASSERT_EQ(svac2dec_bool_init(&bd, bytes.data(), bytes.size()), 0);
        for (int d = 0; d < 254; ++d) {
            // Restarted from p each time, so every delta is tested against the same old value and
            // not against the previous result.
            uint8_t q = static_cast<uint8_t>(p);
            svac2dec_diff_update_prob(&bd, &q);
            ASSERT_EQ(q, svac2dec_inv_remap_prob(d, p)) << p << " " << d;
        }
        uint8_t same = static_cast<uint8_t>(p);
        svac2dec_diff_update_prob(&bd, &same);
        EXPECT_EQ(same, p);
    }
}

TEST(Svac2PictureHeader, DefaultProbabilities) {
    // Left uncleared on purpose of the checks below: the zero expected in the unused context of
    // band 0 has to be written by the loader.
    svac2dec_frame_context fc;
    svac2dec_load_default_probs(&fc);
    // Spot values of VP9's defaults and of the groups of this format.
    EXPECT_EQ(fc.partition_probs[0][0], 199);
    EXPECT_EQ(fc.partition_probs[15][2], 6);
    EXPECT_EQ(fc.partition_probs[16][0], 220);
    EXPECT_EQ(fc.partition_probs[19][2], 6);
    EXPECT_EQ(fc.coef_probs[0][0][0][0][0][0], 195);
    EXPECT_EQ(fc.coef_probs[0][0][0][0][3][0], 0) << "band 0 has three contexts";
    EXPECT_EQ(fc.coef_probs[0][0][0][1][0][0], 31);
    EXPECT_EQ(fc.mv.comps[1].classes[0], 216);
    EXPECT_EQ(fc.mv.comps[0].class0[0], 216);
    // The two components differ here, so filling both from one set would be caught.
    EXPECT_EQ(fc.mv.comps[1].class0[0], 208);
    EXPECT_EQ(fc.delta_q_probs[1][6], 50);
    EXPECT_EQ(fc.tx_probs_8x8[1][0], 66);
}

}  // namespace
}  // namespace Svac2PictureHeaderTest_cpp
