/*
 * Sets up the probability tables used by the boolean decoder and changes them by the updates coded
 * in a picture's compressed header. The defaults are loaded first, or a saved context is copied in
 * by the caller, and the header's updates then modify that context in place. An update is a flag
 * followed by a variable-length index, which a table and a recentring step turn into a new
 * probability relative to the old one. Both entry points rebuild the expanded token tables after
 * touching the coefficient probabilities. Reads follow the order of the stream, so no step can
 * move without desynchronising the decoder.
 */
#include "svac2dec_probs.h"

#include <cstring>

#include "svac2dec_vp9_tables.h"

namespace {
// The token reader's tables from the model probabilities: every size's, all eleven
// probabilities of each (the node probabilities past the third from the model's row), so that
// the reader never meets a table still to be filled. Sizes the picture's transform mode does
// not allow get tables too, though no block reads them.
void expand_coef_probs(svac2dec_frame_context* fc) {
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                for (int band = 0; band < 6; ++band)
                    for (int ctx = 0; ctx < 6; ++ctx) {
                        uint8_t* e = fc->coef_expanded[t][i][j][band][ctx];
                        const uint8_t* src = fc->coef_probs[t][i][j][band][ctx];
                        std::memcpy(e, src, 3);
                        // The third model probability picks the row of the other eight, value 1
                        // taking row 0. A 0 would index row -1, so it takes row 0 as well.
                        std::memcpy(e + 3, svac2dec_vp9_pareto8_full[src[2] ? src[2] - 1 : 0], 8);
                    }
}
}  // namespace

void svac2dec_load_default_probs(svac2dec_frame_context* fc) {
    // Entries that get no default below stay 0.
    std::memset(fc, 0, sizeof *fc);
    std::memcpy(fc->partition_probs, svac2dec_vp9_partition_probs, sizeof svac2dec_vp9_partition_probs);
    static const uint8_t big[4][3] = {{220, 33, 28}, {70, 15, 43}, {57, 31, 11}, {9, 6, 6}};
    // The four rows after the sixteen partition contexts of VP9.
    std::memcpy(fc->partition_probs[16], big, sizeof big);
    std::memcpy(fc->coef_probs[0], svac2dec_vp9_coef_probs_4x4, sizeof fc->coef_probs[0]);
    std::memcpy(fc->coef_probs[1], svac2dec_vp9_coef_probs_8x8, sizeof fc->coef_probs[1]);
    std::memcpy(fc->coef_probs[2], svac2dec_vp9_coef_probs_16x16, sizeof fc->coef_probs[2]);
    std::memcpy(fc->coef_probs[3], svac2dec_vp9_coef_probs_32x32, sizeof fc->coef_probs[3]);
    static const uint8_t interp[5][3] = {{235, 192, 128}, {36, 243, 208}, {34, 16, 128}, {36, 243, 48}, {149, 160, 128}};
    std::memcpy(fc->switchable_interp_probs, interp, sizeof interp);
    static const uint8_t inter_mode[7][3] = {{2, 173, 34}, {7, 145, 85}, {7, 166, 63}, {7, 94, 66},
                                             {8, 64, 46},  {17, 81, 31}, {25, 29, 30}};
    std::memcpy(fc->inter_mode_probs, inter_mode, sizeof inter_mode);
    static const uint8_t intra_inter[4] = {9, 102, 187, 225};
    std::memcpy(fc->intra_inter_probs, intra_inter, sizeof intra_inter);
    static const uint8_t comp_inter[5] = {239, 183, 119, 96, 41};
    std::memcpy(fc->comp_inter_probs, comp_inter, sizeof comp_inter);
    static const uint8_t single_ref[5][4] = {{33, 16, 16, 16}, {77, 74, 74, 74}, {142, 142, 142, 142},
                                             {172, 170, 170, 170}, {238, 247, 247, 247}};
    std::memcpy(fc->single_ref_probs, single_ref, sizeof single_ref);
    static const uint8_t comp_ref[5][3] = {{50, 50, 50}, {126, 126, 126}, {123, 123, 123}, {221, 221, 221}, {226, 226, 226}};
    std::memcpy(fc->comp_ref_probs, comp_ref, sizeof comp_ref);
    static const uint8_t tx32[2][3] = {{3, 136, 37}, {5, 52, 13}};
    static const uint8_t tx16[2][2] = {{20, 152}, {15, 101}};
    static const uint8_t tx8[2][1] = {{100}, {66}};
    std::memcpy(fc->tx_probs_32x32, tx32, sizeof tx32);
    std::memcpy(fc->tx_probs_16x16, tx16, sizeof tx16);
    std::memcpy(fc->tx_probs_8x8, tx8, sizeof tx8);
    static const uint8_t skip[3] = {192, 128, 64};
    std::memcpy(fc->skip_probs, skip, sizeof skip);
    for (auto& plane : fc->alf_flag_probs) {
        static const uint8_t alf[4] = {229, 115, 25, 9};
        std::memcpy(plane, alf, sizeof alf);
    }
    static const uint8_t dq[2][7] = {{180, 190, 161, 144, 138, 124, 79}, {121, 133, 161, 107, 80, 100, 50}};
    std::memcpy(fc->delta_q_probs, dq, sizeof dq);
    svac2dec_mv_probs& mv = fc->mv;
    mv.joints[0] = 190;
    mv.joints[1] = 155;
    mv.joints[2] = 212;
    static const uint8_t classes[2][10] = {{224, 144, 192, 168, 192, 176, 192, 198, 198, 245},
                                           {216, 128, 176, 160, 176, 176, 192, 198, 198, 208}};
    static const uint8_t bits[10] = {136, 140, 148, 160, 176, 192, 224, 234, 234, 240};
    static const uint8_t class0[2] = {216, 208};
    // The two vector components differ in their class and class0 probabilities and share the rest.
    for (int c = 0; c < 2; ++c) {
        auto& k = mv.comps[c];
        k.sign = 128;
        std::memcpy(k.classes, classes[c], 10);
        k.class0[0] = class0[c];
        std::memcpy(k.bits, bits, 10);
        static const uint8_t c0fp[2][3] = {{128, 128, 64}, {96, 112, 64}};
        std::memcpy(k.class0_fp, c0fp, sizeof c0fp);
        k.fp[0] = 64;
        k.fp[1] = 96;
        k.fp[2] = 64;
        k.class0_hp = 160;
        k.hp = 128;
    }
    // Has to follow the coefficient tables above, since it derives the reader's tables from them.
    expand_coef_probs(fc);
}

namespace {

// Undoes a folding of values around m: odd v steps down, even v steps up, and v above 2 * m stands
// for itself. With m = 10, v = 1, 2, 3 give 9, 11, 8, while 21 stays 21.
int inv_recenter_nonneg(int v, int m) {
    if (v > 2 * m) return v;
    return (v & 1) ? m - ((v + 1) >> 1) : m + (v >> 1);
}

// Small indexes take fewer bits: 0-15, 16-31 and 32-63 have their own prefixes. The last group
// reads 7 bits: below 65 they give 64-128, and from 65 up one more bit is added, so 65 gives 129
// or 130 and 127 gives 253 or 254.
int decode_term_subexp(bool_decoder* d) {
    if (!svac2dec_read_bit(d)) return svac2dec_read_literal(d, 4);
    if (!svac2dec_read_bit(d)) return svac2dec_read_literal(d, 4) + 16;
    if (!svac2dec_read_bit(d)) return svac2dec_read_literal(d, 5) + 32;
    const int v = svac2dec_read_literal(d, 7);
    if (v < 65) return v + 64;
    return (v << 1) - 65 + svac2dec_read_bit(d) + 64;
}

template <size_t N>
void update_all(bool_decoder* d, uint8_t (&a)[N]) {
    for (auto& p : a) svac2dec_diff_update_prob(d, &p);
}
// Goes row by row, which is the order of the updates in the stream.
template <size_t N, size_t M>
void update_all(bool_decoder* d, uint8_t (&a)[N][M]) {
    for (auto& row : a) update_all(d, row);
}

}  // namespace

int svac2dec_inv_remap_prob(int d, int p) {
    if (d < 0) d = 0;
    // The index decoder can return 254, one past the last index allowed here.
    if (d > 253) d = 253;
    const int v = svac2dec_vp9_inv_map_table[d];
    const int m = p - 1;
    // Recentring works from the nearer end of the range, so upper probabilities are mirrored. For
    // p = 100, v = 1 and 2 give 99 and 101; for p = 200, m becomes 254 - 199 = 55 and they give
    // 201 and 199.
    if ((m << 1) <= 255) return 1 + inv_recenter_nonneg(v, m);
    return 255 - inv_recenter_nonneg(v, 255 - 1 - m);
}

// Without the flag the old value stays, so the result depends on the context the picture started
// from.
void svac2dec_diff_update_prob(bool_decoder* d, uint8_t* p) {
    if (svac2dec_read_bool(d, 252)) *p = static_cast<uint8_t>(svac2dec_inv_remap_prob(decode_term_subexp(d), *p));
}

// The caller fills in the switches, filter and sign biases of h; tx_mode and reference_mode are
// the results.
void svac2dec_read_compressed_header(bool_decoder* d, svac2dec_frame_context* fc, svac2dec_compressed_header* h) {
    // Transform mode.
    if (h->lossless) {
        h->tx_mode = 0;
    } else {
        h->tx_mode = svac2dec_read_literal(d, 2);
        // Two bits give modes 0 to 3, and a 3 is followed by one more bit that can make it 4. Only
        // mode 4 needs the transform size probabilities.
        if (h->tx_mode == 3) h->tx_mode += svac2dec_read_bit(d);
    }
    if (h->tx_mode == 4) {
        update_all(d, fc->tx_probs_8x8);
        update_all(d, fc->tx_probs_16x16);
        update_all(d, fc->tx_probs_32x32);
    }
    // Coefficient probabilities of every size the mode allows.
    static const int max_tx[5] = {0, 1, 2, 3, 3};
    // Modes 3 and 4 both reach size 3, while mode 1 covers sizes 0 and 1. Each size has its own
    // flag, and band 0 has three contexts instead of six.
    for (int t = 0; t <= max_tx[h->tx_mode]; ++t) {
        if (svac2dec_read_bit(d)) {
            for (auto& plane : fc->coef_probs[t])
                for (auto& ref : plane)
                    for (int band = 0; band < 6; ++band)
                        for (int ctx = 0; ctx < (band == 0 ? 3 : 6); ++ctx)
                            for (auto& p : ref[band][ctx]) svac2dec_diff_update_prob(d, &p);
        }
    }
    // Done even if no update came, and before any block is read, so the token tables match
    // coef_probs.
    expand_coef_probs(fc);
    update_all(d, fc->skip_probs);
    if (h->alf_enabled)
        for (int plane = 0; plane < 3; ++plane)
            if (h->alf_enable[plane]) update_all(d, fc->alf_flag_probs[plane]);
    h->reference_mode = 0;
    if (!h->intra_only) {
        update_all(d, fc->inter_mode_probs);
        if (h->interp_filter == 5) update_all(d, fc->switchable_interp_probs);
        update_all(d, fc->intra_inter_probs);
        // With equal sign biases on references 1 to 5 no mode bits are in the stream and the mode
        // stays 0. Otherwise 0 gives mode 0, 10 gives mode 1 and 11 gives mode 2.
        bool all_same = true;
        for (int r = 2; r <= 5; ++r) all_same = all_same && h->sign_bias[r] == h->sign_bias[1];
        if (!all_same) {
            if (svac2dec_read_bit(d)) h->reference_mode = svac2dec_read_bit(d) ? 2 : 1;
        }
        // Mode 2 updates all three tables, mode 0 the single-reference one and mode 1 the compound
        // one.
        if (h->reference_mode == 2) update_all(d, fc->comp_inter_probs);
        if (h->reference_mode != 1) update_all(d, fc->single_ref_probs);
        if (h->reference_mode != 0) update_all(d, fc->comp_ref_probs);
        // Intra pictures get no updates for partitions or quantiser deltas and use the values
        // already in the context.
        update_all(d, fc->partition_probs);
        update_all(d, fc->delta_q_probs);
        svac2dec_read_mv_prob_updates(d, &fc->mv, h->allow_high_precision_mv);
    }
}
