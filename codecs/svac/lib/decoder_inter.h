// Internal interfaces of inter prediction: P and B macroblocks, motion-vector
// prediction and storage, block motion compensation.
#pragma once

#include <cstdint>
#include <cstring>

#include "decoder_internal.h"

// Prediction directions of svac_predict_mv.
enum : int {
    SVAC_MVP_MEDIAN = 0,
    SVAC_MVP_LEFT = 1,
    SVAC_MVP_UPPER = 2,
    SVAC_MVP_UPPER_RIGHT = 3,
    SVAC_MVP_SKIP = 4,
    SVAC_MVP_DIRECT = 5,
};

// Copy modes of svac_predict_mv: where the finished entry X is copied.
enum : int {
    SVAC_MVP_COPY_ALL = 0,   // X + 1, X + 4, X + 5
    SVAC_MVP_COPY_RIGHT = 1, // X + 1
    SVAC_MVP_COPY_BELOW = 2, // X + 4
    SVAC_MVP_COPY_NONE = 3,
};

// Sub-macroblock types of B_8X8.
enum : int { SVAC_B_SUB_DIRECT = 0, SVAC_B_SUB_FWD = 1, SVAC_B_SUB_BWD = 2, SVAC_B_SUB_SYM = 3 };

// Partition shape and list usage of each internal macroblock type 0..30.
extern const uint8_t svac_partition_table[31];

// 32-bit arithmetic that wraps like the two's-complement hardware it was designed on.
inline int32_t svac_wrap_mul(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) * uint32_t(b));
}
inline int32_t svac_wrap_add(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) + uint32_t(b));
}
inline int32_t svac_wrap_neg(int32_t a)
{
    return int32_t(0u - uint32_t(a));
}
inline int16_t svac_to_i16(int32_t v)
{
    return int16_t(uint16_t(uint32_t(v)));
}

// Motion-cache entries are written as two stores, the first eight bytes (vector,
// distance, reference) and the last four (the differences), never field by field or
// straddled by a wider copy: the deblocking filter, the co-located copy and the entry
// copies read each entry's first eight bytes with one load soon after, and a load the
// store buffer cannot answer from one store waits until those stores reach the cache.
inline uint64_t svac_mv_head(int16_t mv_x, int16_t mv_y, int16_t distance, int16_t ref_idx)
{
    return uint64_t(uint16_t(mv_x)) | (uint64_t(uint16_t(mv_y)) << 16) | (uint64_t(uint16_t(distance)) << 32) |
           (uint64_t(uint16_t(ref_idx)) << 48);
}
inline uint32_t svac_mv_tail(int16_t mvd_x, int16_t mvd_y)
{
    return uint32_t(uint16_t(mvd_x)) | (uint32_t(uint16_t(mvd_y)) << 16);
}
inline void svac_put_entry(SVAC_MvEntry* e, uint64_t head, uint32_t tail)
{
    std::memcpy(&e->mv_x, &head, 8);
    std::memcpy(&e->mvd_x, &tail, 4);
}
// A whole entry, read and written in the same two parts.
inline void svac_copy_entry(SVAC_MvEntry* dst, const SVAC_MvEntry* src)
{
    uint64_t head;
    uint32_t tail;
    std::memcpy(&head, &src->mv_x, 8);
    std::memcpy(&tail, &src->mvd_x, 4);
    svac_put_entry(dst, head, tail);
}

// The co-located motion a P picture leaves for the B pictures of its layer: the type of
// each macroblock in type_map (0 intra), and its motion by the kind of macroblock. Those
// predicted whole (P_16X16, P_SKIP, nearly all of them) keep one entry's first eight bytes
// (svac_mv_head) in a dense array of eight bytes per address, one cache line for eight
// macroblocks; it runs downwards from col_motion (address a at byte -8 (a + 1), laid out
// by the row allocation). The others keep four entries at col_motion + 4 a, of which only
// the first eight bytes of each are read.
inline bool svac_col_whole_type(int type)
{
    return type == SVAC_MB_P16x16 || type == SVAC_MB_P_SKIP;
}
inline uint8_t* svac_col_whole(SVAC_MbLayerState* st, int addr)
{
    return reinterpret_cast<uint8_t*>(st->col_motion) - 8 * (ptrdiff_t(addr) + 1);
}
// The entry of a whole macroblock's motion (the differences zero: nobody reads them).
inline SVAC_MvEntry svac_col_whole_entry(SVAC_MbLayerState* st, int addr)
{
    SVAC_MvEntry e{};
    std::memcpy(&e.mv_x, svac_col_whole(st, addr), 8);
    return e;
}

// The directions' left column moves on: the left neighbour's right column (avail bit 0)
// or none.
inline void svac_b_direction_start(int32_t* dir, int avail)
{
    if (avail & 1) {
        dir[0] = dir[2];
        dir[3] = dir[5];
    } else {
        dir[0] = dir[3] = -1;
    }
}

// The start of a P (BothLists false) or B macroblock, inlined in the macroblock decoders:
// the motion of the neighbours, the pattern cleared. Unlike svac_macroblock_start it
// leaves the intra mode caches, which inter macroblocks overwrite without reading, and in
// P slices the second list and the B directions, which they never use.
template <bool BothLists>
inline void svac_inter_mb_start(SVAC_Context* ctx)
{
    constexpr bool both_lists = BothLists;
    constexpr SVAC_MvEntry kUnavailable{0, 0, 1, -1, 0, 0};
    SVAC_MbLayer* mb = &ctx->mb;
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    // The 4x4 patterns and the base-layer flag are intra macroblocks' own (each clears
    // them in svac_macroblock_start); an inter one leaves them.
    mb->cbp = 0;
    const int x = st->mb_x, a = st->avail;
    SVAC_MvEntry* const cache = st->mv_cache;
    const int lists = both_lists ? 2 : 1;
    if ((a & 15) == 15) {
        // Every neighbour there: the row above; the left column stays.
        for (int list = 0; list < lists; ++list) {
            SVAC_MvEntry* m = cache + 12 * list;
            // Three neighbouring entries in one copy.
            std::memcpy(m + 1, st->mv_line[list] + 2 * x, 3 * sizeof(SVAC_MvEntry));
        }
    } else {
        for (int list = 0; list < lists; ++list) {
            SVAC_MvEntry* m = cache + 12 * list;
            const SVAC_MvEntry* line = st->mv_line[list] + 2 * x;
            m[1] = (a & 2) ? line[0] : kUnavailable;
            m[2] = (a & 2) ? line[1] : kUnavailable;
            m[3] = (a & 4) ? line[2] : kUnavailable;
            if (!(a & 8))
                m[0] = kUnavailable;
            else if (!(a & 1))
                m[0] = line[-1];
            if (!(a & 1))
                m[4] = m[8] = kUnavailable;
        }
    }
    if constexpr (both_lists)
        svac_b_direction_start(st->b_direction, a);
}

// A vector's two components in one 32-bit value (x in the low half), handed on in a
// register: a vector read back from the motion cache right after its store would wait
// for the store buffer.
inline uint32_t svac_mv_pack(int16_t x, int16_t y)
{
    return uint32_t(uint16_t(x)) | (uint32_t(uint16_t(y)) << 16);
}
inline int16_t svac_mv_x(uint32_t mv)
{
    return int16_t(uint16_t(mv));
}
inline int16_t svac_mv_y(uint32_t mv)
{
    return int16_t(uint16_t(mv >> 16));
}

// Motion-vector prediction (decoder_mvpred.cpp).
void svac_predict_mv(SVAC_Context* ctx, int block, int c, int direction, int copy, int ref_idx);
// The same for the whole macroblock of a P slice with a coded difference: block 5 from
// neighbour C at 3, median, copied to the four blocks; returns the vector it stored,
// packed by svac_mv_pack. (Reference 0, the skipped form and the B 16x16 forms are
// predicted inline through decoder_mvpred.h.)
uint32_t svac_predict_mv_p16x16(SVAC_Context* ctx, int ref_idx);
int svac_decode_mvd_aec(SVAC_Context* ctx, int component);
// Both components of a difference (x, then y) in one read.
void svac_decode_mvd_pair_aec(SVAC_Context* ctx, int32_t* dx, int32_t* dy);
void svac_direct_temporal(SVAC_Context* ctx, int block, const SVAC_MvEntry* col);
void svac_derive_sym_mv(SVAC_Context* ctx, int block, int c, int direction, int copy, int ref_idx);
// Scaled neighbour component of the median rule.
int32_t svac_scale_mv(int32_t v, int32_t distance, int32_t scale);
// The temporal-direct components from co-located component m with scale s and distance d.
int32_t svac_direct_forward(int32_t m, int32_t s, int32_t d);
int32_t svac_direct_backward(int32_t m, int32_t s, int32_t d);
// The symmetric backward component of forward component f with scale k.
int32_t svac_symmetric_backward(int32_t f, int32_t k);

// Block motion compensation (decoder_mc.cpp): the slice's set-up (references, kernel
// tables, sizes), made at the slice start once the plane pointers are set, then one
// call per inter macroblock.
void svac_mc_slice_start(SVAC_Context* ctx);
int svac_mc_macroblock(SVAC_Context* ctx, int mb_type);
// The same for a P macroblock predicted whole (P_16X16, P_SKIP) whose block 5 was just
// given reference ref_idx and the vector mv (svac_mv_pack), handed on in registers.
int svac_mc_p_whole(SVAC_Context* ctx, int mb_type, int ref_idx, uint32_t mv);
// The same for a B macroblock whose blocks carry one vector and reference in each list
// (entries 5 and 17 stand for all).
int svac_mc_b_whole(SVAC_Context* ctx, int mb_type);

// What a variable-length slice loop knows of the macroblock after the one it hands to
// the calls below (`ahead`): the skipped macroblocks still to come (1 or more: the next
// one is skipped), 0 when the next one is coded and its type is the first code after
// this one's data, SVAC_NEXT_RUN when a skip run is; SVAC_NEXT_UNKNOWN elsewhere
// (arithmetic slices, background skipping, calls from outside the loop). Only an intra
// macroblock reads the unfiltered right column of the one before it: when the codes
// show that the next one is not intra, that column is not saved.
enum : int { SVAC_NEXT_RUN = -1, SVAC_NEXT_UNKNOWN = -2 };

// P and B macroblocks (decoder_inter.cpp).
int svac_read_ref_idx(SVAC_Context* ctx, int block);
int svac_read_inter_cbp(SVAC_Context* ctx);
int svac_decode_b_sub_type_aec(SVAC_Context* ctx);
int svac_decode_p_macroblock(SVAC_Context* ctx, int mb_type, int ahead = SVAC_NEXT_UNKNOWN);
int svac_decode_b_macroblock(SVAC_Context* ctx, int mb_type, int ahead = SVAC_NEXT_UNKNOWN);
// The skipped macroblocks (P_SKIP, B_SKIP), the same as the calls above with those types.
int svac_decode_p_skip(SVAC_Context* ctx, int ahead = SVAC_NEXT_UNKNOWN);
int svac_decode_b_skip(SVAC_Context* ctx, int ahead = SVAC_NEXT_UNKNOWN);
// The common layout (svac_common_layout): the same as the calls above, without the tests
// of the layout.
int svac_decode_p_macroblock_common(SVAC_Context* ctx, int mb_type, int ahead);
int svac_decode_p_skip_common(SVAC_Context* ctx, int ahead);
int svac_decode_b_macroblock_common(SVAC_Context* ctx, int mb_type, int ahead);
int svac_decode_b_skip_common(SVAC_Context* ctx, int ahead);
// Variable-length coding, 4:2:0 chroma planes and one-byte samples: the layout the
// *_common decoders take as given.
inline bool svac_common_layout(SVAC_Context* ctx)
{
    return !svac_aec_mode(ctx) && svac_chroma_format(ctx) == 1 && svac_sample_size(ctx) == 1 &&
           svac_mb_state(ctx)->mb_cb != nullptr;
}
// Whether the next macroblock of a slice may be intra (see `ahead` above): false only
// when the codes at the reader's position show it skipped or of a type below
// inter_types (4 in P slices, 23 in B slices), as the slice loop will read them.
inline bool svac_next_may_be_intra(const SVAC_Bitstream* bs, int ahead, int inter_types)
{
    if (ahead < SVAC_NEXT_RUN)
        return true;
    if (ahead > 0)
        return false;
    // Short codes only, starting inside the valid bits; anything else counts as intra.
    // The window comes from the payload's start (the reader's data pointer moves to the
    // end once it runs out).
    const int32_t pos = bs->position;
    if (pos < 0 || bs->size - pos < 2)
        return true;
    uint64_t v;
    std::memcpy(&v, bs->buf + (uint32_t(pos) >> 3), 8);
    v = __builtin_bswap64(v) << (pos & 7);
    // Branches on the zero-run bit: a branch-free form would only move the mispredictions to
    // the slice loop's test of the same run.
    if (ahead == SVAC_NEXT_RUN) {
        if (v < SVAC_BS_SHORT_CODE)
            return true;
        // A run of one or more starts with 0: the next macroblock is skipped. A zero run
        // (the single bit 1) is followed by the type.
        if (!(v >> 63))
            return false;
        v <<= 1;
    }
    return v < SVAC_BS_SHORT_CODE || svac_golomb_ue[v >> 55] >= inter_types;
}

// Dispatch of the slice loop: P types 2..6 and B types 7..30 (and out-of-range B types).
int svac_decode_inter_macroblock(SVAC_Context* ctx, int mb_type);
