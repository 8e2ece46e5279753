/*
 * Turns the arithmetic-coded bytes of a picture into syntax elements: literals, Exp-Golomb
 * numbers, motion-vector differences, probability updates and quantiser deltas. Bytes move from
 * the buffer into the top-aligned 64-bit value, binary decisions consume it from the top, and a
 * refill follows once count goes negative. svac2dec_bool_init must come first, and the readers
 * must then run in stream order: they share one decoder, so a single decision too many or too few
 * changes the meaning of all that follows. The constant trees map decisions to symbols, and the
 * shift table renormalises the range after each decision.
 */
#include "svac2dec_cabac.h"

#include <climits>
#include <cstring>

// Indexed by the range: 37 gives 2, and 37 << 2 = 148 has bit 7 set again.
const uint8_t svac2dec_norm[256] = {
    0, 7, 6, 6, 5, 5, 5, 5, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

const svac2dec_tree_index svac2dec_partition_tree[6] = {0, 2, -1, 4, -2, -3};
// A balanced tree, so a symbol takes three decisions: 1, 0, 1 walks through entries 4 and 10 to
// -5, symbol 5. The node at index i uses probability i >> 1.
const svac2dec_tree_index svac2dec_segment_tree[14] = {2, 4, 6, 8, 10, 12, 0, -1, -2, -3, -4, -5, -6, -7};
const svac2dec_tree_index svac2dec_inter_mode_tree[6] = {-2, 2, 0, 4, -1, -3};
const svac2dec_tree_index svac2dec_switchable_interp_tree[6] = {0, 2, 4, -2, -1, -3};
const svac2dec_tree_index svac2dec_delta_q_tree[14] = {0, 2, -1, 4, -2, 6, -3, 8, -4, 10, -5, 12, -6, -7};
const svac2dec_tree_index svac2dec_mv_joint_tree[6] = {0, 2, -1, 4, -2, -3};
const svac2dec_tree_index svac2dec_mv_joint_reduced_tree[4] = {0, 2, -1, -2};
const svac2dec_tree_index svac2dec_mv_class_tree[20] = {0, 2, -1, 4, 6, 8, -2, -3, 10, 12,
                                                         -4, -5, -6, 14, 16, 18, -7, -8, -9, -10};
const svac2dec_tree_index svac2dec_mv_class0_tree[2] = {0, -1};
const svac2dec_tree_index svac2dec_mv_fp_tree[6] = {0, 2, -1, 4, -2, -3};

const uint8_t svac2dec_kf_partition_probs[20][3] = {
    {158, 97, 94}, {93, 24, 99}, {85, 119, 44}, {62, 59, 67}, {149, 53, 53},
    {94, 20, 48},  {83, 53, 24}, {52, 18, 18},  {150, 40, 39}, {78, 12, 26},
    {67, 33, 11},  {24, 7, 5},   {174, 35, 49}, {68, 11, 27},  {57, 15, 9},
    {12, 3, 3},    {160, 32, 45}, {65, 10, 23}, {54, 12, 8},   {11, 2, 2}};

void svac2dec_bool_fill(bool_decoder* d) {
    int shift = 48 - d->count;  // where the next byte goes
    const ptrdiff_t bytes_left = d->buffer_end - d->buffer;
    if (bytes_left >= 8) {
        // Whole bytes that fit below the bits still held, in one big-endian load.
        const int bits = (shift & ~7) + 8;
        uint64_t be;
        std::memcpy(&be, d->buffer, 8);
        be = __builtin_bswap64(be);
        // With count = -3, five bits are still held at the top, shift is 51 and bits is 56: seven
        // bytes land in bits 3 to 58, right below the held ones, and count becomes 53.
        d->value |= (be >> (64 - bits)) << (shift & 7);
        d->buffer += bits >> 3;
        d->count += bits;
        return;
    }
    // With fewer than 8 bytes left the wide load would read past buffer_end, so bytes go in singly
    // until the value is full or the data ends.
    const ptrdiff_t bits_left = bytes_left * 8;
    int limit = bits_left >= shift ? 0 : static_cast<int>(shift - bits_left);
    if (limit < 0) limit = 0;
    while (shift >= limit && shift >= 0) {
        if (d->buffer >= d->buffer_end) break;
        d->value |= static_cast<uint64_t>(*d->buffer++) << shift;
        shift -= 8;
        d->count += 8;
    }
    // Past the end the value only shifts zeros in; keep the count valid so decisions go on.
    if (d->count < 0) d->count = 0x4000;
}

int svac2dec_bool_init(bool_decoder* d, const uint8_t* data, size_t size) {
    if (size && !data) return -2;
    d->buffer = data;
    d->buffer_end = data ? data + size : data;
    d->value = 0;
    // -8 says that even the 8-bit window is empty, which makes the first fill place its first byte
    // at bit 56.
    d->count = -8;
    d->range = 255;
    svac2dec_bool_fill(d);
    // With size 0 the value stays zero, so this decision yields 0, the same result as a good
    // marker.
    return svac2dec_read_bit(d);
}


namespace {
// n equiprobable bits, first the highest, on a working copy of the decoder.
inline int literal_local(svac2dec_bool_local& b, int n) {
    int v = 0;
    for (int i = n - 1; i >= 0; --i) v |= b.read_select(128) << i;
    return v;
}
}  // namespace

// The bit readers keep the decoder's state in registers from bit to bit (through memory, each
// decision would wait for the previous one's stores).
int svac2dec_read_literal(bool_decoder* d, int n) {
    svac2dec_bool_local b(d);
    const int v = literal_local(b, n);
    b.store();
    return v;
}

int svac2dec_read_exp_golomb(bool_decoder* d) {
    svac2dec_bool_local b(d);
    int v = 0;
    if (!b.read(128)) {
        int k = 1;
        // At most 30 more zeros keep 2^k - 1 + literal(k) within 31 bits.
        while (!b.read(128) && k < 30) ++k;
        // Decisions 0, 0, 1 give k = 2; literal bits 1, 0 then give 2 + 4 - 1 = 5. A first
        // decision of 1 codes 0 by itself.
        v = literal_local(b, k) + (1 << k) - 1;
    }
    b.store();
    return v;
}

namespace {
inline void update_mv_prob(bool_decoder* d, uint8_t* p) {
    // The forced low bit keeps a new probability odd, within 1-255 and so never 0: a literal of 64
    // becomes 129.
    if (svac2dec_read_bool(d, 252)) *p = static_cast<uint8_t>((svac2dec_read_literal(d, 7) << 1) | 1);
}
}  // namespace

void svac2dec_read_mv_prob_updates(bool_decoder* d, svac2dec_mv_probs* mv, int allow_high_precision_mv) {
    for (auto& p : mv->joints) update_mv_prob(d, &p);
    for (auto& c : mv->comps) {
        update_mv_prob(d, &c.sign);
        for (auto& p : c.classes) update_mv_prob(d, &p);
        for (auto& p : c.class0) update_mv_prob(d, &p);
        for (auto& p : c.bits) update_mv_prob(d, &p);
    }
    // The fraction probabilities follow the sign, class and bit probabilities of both components,
    // so this loop can't be merged into the one above without reading the stream out of order.
    for (auto& c : mv->comps) {
        for (auto& row : c.class0_fp)
            for (auto& p : row) update_mv_prob(d, &p);
        for (auto& p : c.fp) update_mv_prob(d, &p);
    }
    if (allow_high_precision_mv) {
        for (auto& c : mv->comps) {
            update_mv_prob(d, &c.class0_hp);
            update_mv_prob(d, &c.hp);
        }
    }
}

// The result is never 0; a zero component is signalled by the joint instead. Without use_hp, h is
// fixed at 1, which makes the magnitude even, a whole number of quarter samples.
int svac2dec_read_mv_component(bool_decoder* d, const svac2dec_mv_component_probs* c, int use_hp) {
    const int sign = svac2dec_read_bool(d, c->sign);
    const int mv_class = svac2dec_read_tree(d, svac2dec_mv_class_tree, c->classes);
    const bool class0 = mv_class == 0;
    int i;
    const uint8_t* fp_probs;
    if (class0) {
        i = svac2dec_read_tree(d, svac2dec_mv_class0_tree, c->class0);
        fp_probs = c->class0_fp[i];
    } else {
        i = 0;
        // The integer bits come lowest first, as many as the class number, unlike
        // svac2dec_read_literal.
        for (int j = 0; j < mv_class; ++j) i |= svac2dec_read_bool(d, c->bits[j]) << j;
        fp_probs = c->fp;
    }
    const int f = svac2dec_read_tree(d, svac2dec_mv_fp_tree, fp_probs);
    const int h = use_hp ? svac2dec_read_bool(d, class0 ? c->class0_hp : c->hp) : 1;
    int mag = ((i << 3) | (f << 1) | h) + 1;
    // The offset makes the classes adjoin: class 0 covers 1-16, class 1 covers 17-32, class 2
    // covers 33-64. Class 2 with i = 1, f = 2, h = 1 gives 14 + 32 = 46.
    if (!class0) mag += 2 << (mv_class + 2);
    return sign ? -mag : mag;
}

void svac2dec_read_mv_diff(bool_decoder* d, const svac2dec_mv_probs* mv, int* row_out, int* col_out,
                           int use_hp, int reduced_joint) {
    *row_out = 0;
    *col_out = 0;
    const int joint = svac2dec_read_tree(
        d, reduced_joint ? svac2dec_mv_joint_reduced_tree : svac2dec_mv_joint_tree, mv->joints);
    // Joint 0 codes both components, 1 the column only, 2 the row only and 3 neither, leaving the
    // zeros set above. The reduced tree has no symbol 3, so there at least one component is
    // non-zero. The row is read before the column.
    if (joint == 0 || joint == 2) *row_out = svac2dec_read_mv_component(d, &mv->comps[0], use_hp);
    if (joint == 0 || joint == 1) *col_out = svac2dec_read_mv_component(d, &mv->comps[1], use_hp);
}

int svac2dec_read_delta_qindex(bool_decoder* d, const uint8_t probs[7]) {
    int v = svac2dec_read_tree(d, svac2dec_delta_q_tree, probs);
    if (v == 7) {
        int k = 0;
        // The escape length is capped: 2^k - 1 + literal(k) must stay far below INT_MAX.
        while (svac2dec_read_bit(d) && k < 16) ++k;
        // Symbols 0-6 stand for themselves and 7 opens the escape: k = 2 with literal 3 gives 7 +
        // 3 + 3 = 13.
        v += (1 << k) - 1 + svac2dec_read_literal(d, k);
    }
    if (v != 0) {
        // A sign bit of 0 means negative here, the reverse of the motion-vector sign; a zero delta
        // has no sign bit.
        if (!svac2dec_read_literal(d, 1)) v = -v;
    }
    return v;
}

// If the luma mode is 13 and the list index read is 2, the list entry equals the luma mode, so the
// result is 1.
int svac2dec_read_intra_chroma_mode(bool_decoder* d, int luma_mode) {
    svac2dec_bool_local b(d);
    const int mode = svac2dec_intra_chroma_mode_local(b, luma_mode);
    b.store();
    return mode;
}
