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

// One rectangle of an SAO band: the plane's samples [x0, x1) x [y0, y1) take the offsets of r.
struct svac2dec_sao_rect {
    int x0, x1, y0, y1;
    const svac2dec_layer::sao_record* r;
};

// One plane's banded SAO state.
struct svac2dec_sao_plane {
    int p, ssx, ssy, pw, ph, stride;
    int max_rects;               // room in rects (one per superblock column)
    svac2dec_sao_rect* rects;    // the rectangles of the band being filtered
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

// Whether the SAO bands of the ALF pass are its own bands of rows (the tiles span the picture's
// height): then a band's SAO output can go straight into the ALF band copy.
bool svac2dec_sao_bands_are_alf_bands(const svac2dec_layer* l);
// The SAO band of superblock row sby written into a band copy instead of into the picture, in
// two steps. First the band's rows [*top, *bottom) and the rectangles that change samples (at
// most one per superblock column, left to right) into s->rects: returns how many, or -1 when the
// band has no rows. Then svac2dec_sao_rects_into filters those rectangles into out (the band's
// first row, rows out_stride apart) and writes no other sample of it: the samples are read from
// the picture, which must still hold the deblocked rows from the band's first to one below its
// last, and the deblocked row above the band from the plane's carry, which takes the band's last
// deblocked row for the next band (the picture's row above the band holds the carry while the
// rectangles are filtered, and its own samples again when the call returns). A band without
// rows skips the second step.
int svac2dec_sao_band_rects(const svac2dec_layer* l, svac2dec_sao_plane* s, int sby, int* top, int* bottom);
void svac2dec_sao_rects_into(const svac2dec_layer* l, svac2dec_sao_plane* s, int top, int bottom, int n, uint8_t* out,
                             ptrdiff_t out_stride);

// The SAO and ALF passes of a picture decoded in one tile, in order, with its deblocking done
// superblock by superblock as it is decoded: each superblock row's bands run as soon as the row
// is decoded and deblocked, while its samples are still in the cache. This gives the samples of
// the picture passes because the deblocking changes at most three rows above an edge and reads
// four: a row's bands start four rows up in the row above (whose last rows its own deblocking
// changed) and end four rows above the next row, reading one row further; the next row's
// deblocking reads that row but neither changes it nor reads the rows the bands wrote.
struct svac2dec_post_plane {
    int mode;  // 0: no pass, 1: SAO alone, 2: ALF (with the plane's SAO bands inside it when with_sao)
    int p, pw, ph, sbw, sbh, stride, with_sao, sao_bands_are_alf_bands;
    ptrdiff_t bs;   // row pitch of the ALF band copy
    uint8_t* band;  // the ALF band copy's sample (first_row, 0)
    size_t band_bytes;  // of the band copy, at the start of the plane's buffer
    int* runs;      // room for a row's runs of filtered superblocks, after the band copy
    svac2dec_sao_plane sao;
};
struct svac2dec_post_rows {
    svac2dec_post_plane plane[3];
    int next;  // the first superblock row whose bands have not run
};
// Sets up the passes of the picture being decoded (SAO when sao_on, ALF when alf_on): 0, or -1
// when the buffers cannot be had.
int svac2dec_post_rows_begin(SVAC2_Context* ctx, svac2dec_layer* l, bool sao_on, bool alf_on, svac2dec_post_rows* s);
// Runs the bands of the superblock rows from s->next to end (exclusive).
void svac2dec_post_rows_run(SVAC2_Context* ctx, svac2dec_layer* l, svac2dec_post_rows* s, int end);
