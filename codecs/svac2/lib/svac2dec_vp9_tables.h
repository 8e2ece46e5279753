// Tables the SVAC 2.0 decoder shares with VP9 (transcribed by tools/vp9_tables.py).
#pragma once

#include <cstdint>

// Default coefficient probabilities: [plane type][reference type][band][context][node];
// band 0 uses contexts 0-2 only.
extern const uint8_t svac2dec_vp9_coef_probs_4x4[2][2][6][6][3];
extern const uint8_t svac2dec_vp9_coef_probs_8x8[2][2][6][6][3];
extern const uint8_t svac2dec_vp9_coef_probs_16x16[2][2][6][6][3];
extern const uint8_t svac2dec_vp9_coef_probs_32x32[2][2][6][6][3];
// Partition probabilities of the contexts 0-15 (8x8 up to 64x64 blocks).
extern const uint8_t svac2dec_vp9_partition_probs[16][3];
// The remaining eight node probabilities from the model's pivot probability p (row p - 1).
extern const uint8_t svac2dec_vp9_pareto8_full[255][8];
// Inverse map of the forward probability update (indices 0-253 are used).
extern const uint8_t svac2dec_vp9_inv_map_table[255];

// Scans (coefficient positions in raster order) and their neighbours (two per position,
// one more pair at the end).
extern const int16_t svac2dec_default_scan_4x4[16], svac2dec_col_scan_4x4[16], svac2dec_row_scan_4x4[16];
extern const int16_t svac2dec_default_scan_8x8[64], svac2dec_col_scan_8x8[64], svac2dec_row_scan_8x8[64];
extern const int16_t svac2dec_default_scan_16x16[256], svac2dec_col_scan_16x16[256], svac2dec_row_scan_16x16[256];
extern const int16_t svac2dec_default_scan_32x32[1024];
extern const int16_t svac2dec_default_scan_4x4_neighbors[34], svac2dec_col_scan_4x4_neighbors[34],
    svac2dec_row_scan_4x4_neighbors[34];
extern const int16_t svac2dec_default_scan_8x8_neighbors[130], svac2dec_col_scan_8x8_neighbors[130],
    svac2dec_row_scan_8x8_neighbors[130];
extern const int16_t svac2dec_default_scan_16x16_neighbors[514], svac2dec_col_scan_16x16_neighbors[514],
    svac2dec_row_scan_16x16_neighbors[514];
extern const int16_t svac2dec_default_scan_32x32_neighbors[2050];
