// Boolean arithmetic decoder of the SVAC 2.0 pictures (the VP8/VP9 kind) and the
// element readers that need nothing but their probabilities.
#pragma once

#include <cstddef>
#include <cstdint>

// The value holds up to 64 bits of the stream (its top byte is the decision window); count
// is the number of bits in it below the window's 8, negative when a load is due.
struct bool_decoder {
    uint64_t value = 0;
    uint32_t range = 255;
    int32_t count = -8;
    const uint8_t* buffer = nullptr;
    const uint8_t* buffer_end = nullptr;
};

using svac2dec_tree_index = int8_t;

extern const uint8_t svac2dec_norm[256];

// Trees: pairs of signed bytes; a value above 0 is the next node, 0 or below ends the
// walk with the negated value as the symbol.
extern const svac2dec_tree_index svac2dec_partition_tree[6];
extern const svac2dec_tree_index svac2dec_segment_tree[14];
extern const svac2dec_tree_index svac2dec_inter_mode_tree[6];
extern const svac2dec_tree_index svac2dec_switchable_interp_tree[6];
extern const svac2dec_tree_index svac2dec_delta_q_tree[14];
extern const svac2dec_tree_index svac2dec_mv_joint_tree[6];
extern const svac2dec_tree_index svac2dec_mv_joint_reduced_tree[4];
extern const svac2dec_tree_index svac2dec_mv_class_tree[20];
extern const svac2dec_tree_index svac2dec_mv_class0_tree[2];
extern const svac2dec_tree_index svac2dec_mv_fp_tree[6];

// Starts the decoder on size bytes; -2 when data is null with a non-zero size, otherwise
// the marker decision (1 means a corrupt unit).
int svac2dec_bool_init(bool_decoder* d, const uint8_t* data, size_t size);
// Loads more bytes into the value (past the end, zeros).
void svac2dec_bool_fill(bool_decoder* d);
// The normalising shift of a range of 1-255 (its top bit to bit 7): from the table (one load;
// the bit scan is several micro-operations with a longer latency on some processors), or with
// kLzcnt by the leading-zero count, one single-cycle instruction, in callers compiled for a
// processor that has it (target "lzcnt").
template <bool kLzcnt>
__attribute__((always_inline)) inline int svac2dec_norm_shift(uint32_t range) {
    if constexpr (kLzcnt)
        return __builtin_clz(range) - 24;
    else
        return svac2dec_norm[range];
}
// The decision with probability p / 256 of 0 on a state held in the caller's variables.
template <bool kLzcnt = false>
inline int svac2dec_bool_step(uint64_t& value, uint32_t& range, int32_t& count, int p) {
    // With p = 128 (signs, literal bits) the split is (range + 1) / 2: two instructions.
    const uint32_t split = (__builtin_constant_p(p) && p == 128) ? (range + 1) >> 1
                                                                 : (static_cast<uint32_t>(p) * (range - 1) + 256) >> 8;
    const uint64_t bigsplit = static_cast<uint64_t>(split) << 56;
    int bit;
    if (value >= bigsplit) {
        bit = 1;
        value -= bigsplit;
        range -= split;
    } else {
        bit = 0;
        range = split;
    }
    // range is 1-255 here: the shift brings its top bit to bit 7.
    const int s = svac2dec_norm_shift<kLzcnt>(range);
    value <<= s;
    range <<= s;
    count -= s;
    return bit;
}
// The same decision without a branch on its outcome: both outcomes are worked out and the
// decision picks one. For decisions as unpredictable as a coin (signs, literal bits), where a
// branch would be mispredicted half the time.
template <bool kLzcnt = false>
inline int svac2dec_bool_step_select(uint64_t& value, uint32_t& range, int32_t& count, int p) {
    const uint32_t split = (__builtin_constant_p(p) && p == 128) ? (range + 1) >> 1
                                                                 : (static_cast<uint32_t>(p) * (range - 1) + 256) >> 8;
    const uint64_t bigsplit = static_cast<uint64_t>(split) << 56;
    int bit = value >= bigsplit;
    // Hide where the bit came from: otherwise the compiler may turn what the caller does with
    // it (a negation by the sign, say) back into a branch on the comparison.
    __asm__("" : "+r"(bit));
    const uint64_t mask = 0 - static_cast<uint64_t>(bit);
    value -= bigsplit & mask;
    if (__builtin_constant_p(p) && p == 128)
        range = (range + 1 - static_cast<uint32_t>(bit)) >> 1;  // split, or range - split = range / 2
    else
        range = split + ((range - 2 * split) & static_cast<uint32_t>(mask));
    const int s = svac2dec_norm_shift<kLzcnt>(range);
    value <<= s;
    range <<= s;
    count -= s;
    return bit;
}
// One decision whose probability of 0 is p / 256. Inline: it is the decoder's hottest call.
inline int svac2dec_read_bool(bool_decoder* d, int p) {
    if (d->count < 0) svac2dec_bool_fill(d);
    return svac2dec_bool_step(d->value, d->range, d->count, p);
}
// A working copy of a decoder for hot loops: its state lives in locals (registers), which
// stores through byte pointers in the loop cannot force back to memory. store() hands the
// state back before anything else reads the decoder.
struct svac2dec_bool_local {
    bool_decoder* d;
    uint64_t value;
    uint32_t range;
    int32_t count;
    explicit svac2dec_bool_local(bool_decoder* dec) : d(dec), value(dec->value), range(dec->range), count(dec->count) {}
    // A copy whose state the caller already holds (in registers) ahead of the decoder's record.
    svac2dec_bool_local(bool_decoder* dec, uint64_t v, uint32_t r, int32_t c) : d(dec), value(v), range(r), count(c) {}
    void store() const {
        d->value = value;
        d->range = range;
        d->count = count;
    }
    template <bool kLzcnt = false>
    int read(int p) {
        if (count < 0) {
            store();
            svac2dec_bool_fill(d);
            value = d->value;
            count = d->count;
        }
        return svac2dec_bool_step<kLzcnt>(value, range, count, p);
    }
    // A decision as unpredictable as a coin, read without a branch on its outcome.
    template <bool kLzcnt = false>
    int read_select(int p) {
        if (count < 0) {
            store();
            svac2dec_bool_fill(d);
            value = d->value;
            count = d->count;
        }
        return svac2dec_bool_step_select<kLzcnt>(value, range, count, p);
    }
};
inline int svac2dec_read_bit(bool_decoder* d) { return svac2dec_read_bool(d, 128); }
int svac2dec_read_literal(bool_decoder* d, int n);
inline int svac2dec_read_tree(bool_decoder* d, const svac2dec_tree_index* tree, const uint8_t* probs) {
    // The decoder's state stays in registers along the walk.
    svac2dec_bool_local b(d);
    int i = 0;
    while ((i = tree[i + b.read(probs[i >> 1])]) > 0) {
    }
    b.store();
    return -i;
}
// Exp-Golomb of the tile index; the escape is capped so damaged data stay in 32 bits.
int svac2dec_read_exp_golomb(bool_decoder* d);

// Motion-vector probabilities of one picture context.
struct svac2dec_mv_component_probs {
    uint8_t sign;
    uint8_t classes[10];
    uint8_t class0[1];
    uint8_t bits[10];
    uint8_t class0_fp[2][3];
    uint8_t fp[3];
    uint8_t class0_hp;
    uint8_t hp;
};
struct svac2dec_mv_probs {
    uint8_t joints[3];
    svac2dec_mv_component_probs comps[2];
};

void svac2dec_read_mv_prob_updates(bool_decoder* d, svac2dec_mv_probs* mv, int allow_high_precision_mv);

// One motion-vector component in eighth samples.
int svac2dec_read_mv_component(bool_decoder* d, const svac2dec_mv_component_probs* c, int use_hp);
// Joint and components; reduced joint tree for non-compound blocks of 8x8 and above.
void svac2dec_read_mv_diff(bool_decoder* d, const svac2dec_mv_probs* mv, int* row_out, int* col_out,
                           int use_hp, int reduced_joint);

// Delta quantiser index with its 7 magnitude probabilities.
int svac2dec_read_delta_qindex(bool_decoder* d, const uint8_t probs[7]);

// Chroma intra mode given the luma mode.
int svac2dec_read_intra_chroma_mode(bool_decoder* d, int luma_mode);
// The same on a working copy of the decoder: the luma mode, else one of a list of four (the
// luma mode's place in it taken by mode 1).
inline int svac2dec_intra_chroma_mode_local(svac2dec_bool_local& b, int luma_mode) {
    if (!b.read(175)) return luma_mode;
    int idx = b.read_select(128) << 1;
    idx |= b.read_select(128);
    static constexpr int kList[4] = {0, 2, 13, 27};
    const int m = kList[idx];
    return m == luma_mode ? 1 : m;
}

// Intra-picture partition probabilities, by context 0-19.
extern const uint8_t svac2dec_kf_partition_probs[20][3];
