// The SAO pass in superblock-row bands, one row at a time, so that the ALF pass can run each
// band's SAO just before it filters the band, while the band's samples are in the cache.
//
// A band of rows covers [top, bottom) of its superblock row (four rows up from the superblock
// row's, except at tile-row edges) and reads one deblocked row above and one below it: the
// band's deblocked rows are copied just before it is filtered (the rows below it are still
// untouched), and its last deblocked row is kept for the next band. The ALF band of a
// superblock row ends at or above its SAO band, and the next SAO band starts at or below
// that, so the ALF output never reaches rows the next SAO band still reads from the picture.
#pragma once

#include <cstddef>
#include <cstdint>

#include "svac2dec_context.h"

// Whether the SAO of plane p runs inside the ALF pass (both filters on for the plane, the
// banded schedule possible): then the SAO pass leaves the plane alone.
bool svac2dec_sao_inside_alf(const SVAC2_Context* ctx, const svac2dec_layer* l, int p);

// One plane's banded SAO state.
struct svac2dec_sao_plane {
    int p, ssx, ssy, pw, ph, stride;
    uint8_t* carry;  // the last deblocked row of the band before
    uint8_t* band;   // row `top - 1` of the band first
};

// Bytes of the banded SAO buffer of plane p.
size_t svac2dec_sao_plane_bytes(const SVAC2_Context* ctx, const svac2dec_layer* l, int p);
// Sets up plane p with buf (svac2dec_sao_plane_bytes bytes).
void svac2dec_sao_plane_begin(const SVAC2_Context* ctx, svac2dec_layer* l, int p, uint8_t* buf,
                              svac2dec_sao_plane* s);
// Filters the band of superblock row sby (bands in order from the top).
void svac2dec_sao_plane_row(svac2dec_layer* l, svac2dec_sao_plane* s, int sby);
