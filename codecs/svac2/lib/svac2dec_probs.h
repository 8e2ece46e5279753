// Probability context of SVAC 2.0 pictures: its groups, their defaults and the compressed
// header that updates them.
#pragma once

#include <cstdint>

#include "svac2dec_cabac.h"

struct svac2dec_frame_context {
    uint8_t partition_probs[20][3];
    // Per entry: bytes 0-2 the model probabilities, 3-10 the node probabilities past them
    // (filled with the defaults and by every picture header).
    uint8_t coef_expanded[4][2][2][6][6][11];
    uint8_t coef_probs[4][2][2][6][6][3];
    uint8_t switchable_interp_probs[5][3];
    uint8_t inter_mode_probs[7][3];
    uint8_t intra_inter_probs[4];
    uint8_t comp_inter_probs[5];
    uint8_t single_ref_probs[5][4];
    uint8_t comp_ref_probs[5][3];
    uint8_t tx_probs_32x32[2][3];
    uint8_t tx_probs_16x16[2][2];
    uint8_t tx_probs_8x8[2][1];
    uint8_t skip_probs[3];
    uint8_t alf_flag_probs[3][4];
    uint8_t delta_q_probs[2][7];
    svac2dec_mv_probs mv;
};

// Writes the defaults into fc.
void svac2dec_load_default_probs(svac2dec_frame_context* fc);

// The forward update of one probability: a 252 flag, then a sub-exponential delta
// re-centred on the old value.
void svac2dec_diff_update_prob(bool_decoder* d, uint8_t* p);
// The re-centring alone (d limited to 0-253).
int svac2dec_inv_remap_prob(int d, int p);

// Inputs and results of the compressed header.
struct svac2dec_compressed_header {
    // in
    int lossless;
    int intra_only;          // intra picture
    int alf_enabled;         // sequence
    int alf_enable[3];       // picture
    int interp_filter;       // 5 = switchable
    int sign_bias[6];        // of reference frames 1-5 (index 1-5)
    int allow_high_precision_mv;
    // out
    int tx_mode;
    int reference_mode;
};

void svac2dec_read_compressed_header(bool_decoder* d, svac2dec_frame_context* fc, svac2dec_compressed_header* h);
