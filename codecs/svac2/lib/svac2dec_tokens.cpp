// The coefficient token loop of SVAC 2.0 transform blocks (see svac2dec_tokens.h).
#include "svac2dec_tokens.h"

#include <cstring>

#include "svac2dec_context.h"

namespace {

enum CoefForm { kFormTable = 0, kFormLzcnt = 1, kFormLzcntBmi2 = 2 };

// Context of a position from its two neighbours' energies (each 0-5): (1 + sum) / 2, as the
// offset of its 11 probabilities.
constexpr uint8_t kCtxOffset[16] = {0, 11, 11, 22, 22, 33, 33, 44, 44, 55, 55};

const uint8_t kCat1[] = {159};
const uint8_t kCat2[] = {165, 145};
const uint8_t kCat3[] = {173, 148, 140};
const uint8_t kCat4[] = {176, 155, 140, 135};
const uint8_t kCat5[] = {180, 157, 141, 134, 130};
const uint8_t kCat6[] = {254, 254, 254, 252, 249, 243, 230, 196, 177, 153, 140, 133, 130, 129};

// Loads more bytes into a working copy when its count has run out: svac2dec_bool_fill's whole
// load in line while eight bytes remain (the state then stays in registers: through the record
// and a call, the next decision waited for its stores and loads), else the call.
//
// kNeed: the bits past the decision window that must be held on return (0 for the next
// decision alone). A decision takes at most 7 bits (its range is 1 or more before the shift), so
// with 7 * k held the next k + 1 decisions need no check of their own. A load fills to 48 bits
// or more; only the stream's end leaves fewer, and past it the value shifts in zeros, the same
// bits a decision would read after svac2dec_bool_fill's reset of the count.
template <int kNeed = 0>
__attribute__((always_inline)) inline void refill(svac2dec_bool_local& b) {
    static_assert(kNeed >= 0 && kNeed <= 40, "a load holds 48 bits at least");
    if (b.count < kNeed) {
        bool_decoder* const d = b.d;
        const uint8_t* const buf = d->buffer;
        if (__builtin_expect(d->buffer_end - buf >= 8, 1)) {
            const int shift = 48 - b.count;  // where the next byte goes
            const int bits = (shift & ~7) + 8;
            uint64_t be;
            std::memcpy(&be, buf, 8);
            be = __builtin_bswap64(be);
            b.value |= (be >> (64 - bits)) << (shift & 7);
            d->buffer = buf + (bits >> 3);
            b.count += bits;
        } else {
            b.store();
            svac2dec_bool_fill(d);
            b.value = d->value;
            b.count = d->count;
        }
    }
}

// 255, in memory for the bmi form's andn (no register held for it).
const uint32_t kByteMask = 255;

// The normalising shift of a range of 1-255. The lzcnt forms count without the clearing of
// the destination the compiler puts first (for processors before 2015 whose count waited for
// the destination's old value), an instruction on every decision.
template <int kForm>
__attribute__((always_inline)) inline uint32_t tok_norm(uint32_t range) {
    if constexpr (kForm == kFormTable) {
        return svac2dec_norm[range];
    } else {
#if defined(__x86_64__)
        uint32_t n;
        __asm__("lzcnt %1, %0" : "=r"(n) : "r"(range));
        return n - 24;
#else
        return static_cast<uint32_t>(__builtin_clz(range) - 24);
#endif
    }
}

// One decision of the loop. The split is range * p + (256 - p) >> 8, the same as
// (range - 1) * p + 256 >> 8, with the correction worked out from the probability alone: the
// chain from one range to the next then has the multiplication without a subtraction before
// it.
template <int kForm, bool kCheck = true>
__attribute__((always_inline)) inline int tok_read(svac2dec_bool_local& b, uint32_t p) {
    if constexpr (kCheck) refill(b);
#if defined(__x86_64__)
    if constexpr (kForm == kFormLzcntBmi2) {
        // 255 - p by one andn (processors with bmi2 have bmi); the 1 joins the sum.
        uint32_t bias;
        __asm__("andn %[mask], %[p], %[bias]" : [bias] "=r"(bias) : [p] "r"(p), [mask] "m"(kByteMask));
        uint32_t t = b.range * p + bias + 1;
        // The decision compares the value's top 16 bits, their low 8 set, with the sum t
        // (256-65279): they are at least t exactly when the value's top byte is at least the
        // split t >> 8. The branch then waits for the multiplication and one addition alone,
        // not for the split's move to the value's top as well: when it was mispredicted (a
        // third of the zero decisions even by their probabilities), the right path starts two
        // cycles sooner.
        uint64_t v;
        __asm__("rorx $48, %1, %0\n\torl $255, %k0" : "=r"(v) : "r"(b.value) : "cc");
        int bit;
        __asm__("cmpw %w[t], %w[v]" : "=@ccae"(bit) : [t] "r"(t), [v] "r"(v));
        uint32_t s;
        if (bit) {
            __asm__("shrl $8, %0" : "+r"(t) : : "cc");
            b.range -= t;
            b.value -= static_cast<uint64_t>(t) << 56;
            s = tok_norm<kForm>(b.range);
        } else {
            // The shift after a 0 from the sum t before its division by 256: t has 8 more
            // leading zeros in 32 bits than the split t >> 8, so the count need not wait for the
            // division (a cycle off the chain of dependent decisions).
            __asm__("lzcnt %1, %0\n\tsubl $16, %0\n\tshrl $8, %1" : "=&r"(s), "+r"(t) : : "cc");
            b.range = t;
        }
        b.value <<= s;
        b.range <<= s;
        b.count -= static_cast<int32_t>(s);
        return bit;
    }
#endif
    uint32_t bias = 256 - p;
    // Keeps the compiler from folding it back into a subtraction from the range.
    __asm__("" : "+r"(bias));
    const uint32_t split = (b.range * p + bias) >> 8;
    const uint64_t big = static_cast<uint64_t>(split) << 56;
    int bit;
    if (b.value >= big) {
        bit = 1;
        b.value -= big;
        b.range -= split;
    } else {
        bit = 0;
        b.range = split;
    }
    const uint32_t s = tok_norm<kForm>(b.range);
    b.value <<= s;
    b.range <<= s;
    b.count -= static_cast<int32_t>(s);
    return bit;
}

// A token's sign, a decision of probability 1/2. It always follows decisions of the loop, and
// a decision never leaves a range of 255 (the split after a 0 is at most 254 and, shifted, even;
// what remains after a 1 is at most 254 and, shifted, even), so the range is 128-254 here: the
// split (range + 1) / 2 is 64-127 and either outcome's range takes one shift by one, to
// (range + 1) & ~1 after a 0 and range & ~1 after a 1. No leading-zero count then lies between
// one decision and the next, and the outcome only selects (a branch on it would be
// mispredicted half the time). Returns the outcome as a mask: all ones for a 1 (a negative
// coefficient), else 0.
template <bool kCheck = true>
__attribute__((always_inline)) inline uint32_t tok_read_sign(svac2dec_bool_local& b) {
    if constexpr (kCheck) refill(b);
    const uint32_t r = b.range;
    const uint32_t split = (r + 1) >> 1;
    const uint64_t big = static_cast<uint64_t>(split) << 56;
    const uint32_t r1 = r & ~1u;
    const uint64_t v1 = b.value - big;
    uint64_t v = b.value;
    uint32_t range = (r + 1) & ~1u;
    uint32_t keep;  // all ones for a 0
#if defined(__x86_64__)
    // The selects as conditional moves: as choices, the compiler makes them a branch.
    __asm__("cmpq %[big], %[v]\n\t"
            "cmovaeq %[v1], %[v]\n\t"
            "cmovael %[r1], %[range]\n\t"
            "sbbl %[keep], %[keep]"
            : [v] "+r"(v), [range] "+r"(range), [keep] "=r"(keep)
            : [big] "r"(big), [v1] "r"(v1), [r1] "r"(r1)
            : "cc");
#else
    keep = 0u - static_cast<uint32_t>(v < big);
    const uint64_t keep64 = 0 - static_cast<uint64_t>(keep & 1);
    v = (v & keep64) | (v1 & ~keep64);
    range = (range & keep) | (r1 & ~keep);
#endif
    b.value = v << 1;
    b.range = range;
    b.count -= 1;
    return ~keep;
}

// Inline: a call would take the decoder copy's address and keep its state in memory.
template <bool kLz>
__attribute__((always_inline)) inline uint32_t read_extra(svac2dec_bool_local& b, const uint8_t* probs, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | static_cast<uint32_t>(b.read_select<kLz>(probs[i]));
    return v;
}

// A token of value 5 or more (its node 3 read as 1). One copy for every transform size. Its
// energy follows from the value: 4 for 5-10, 5 from 11 on.
template <bool kLz>
__attribute__((always_inline)) inline uint32_t read_large_token_body(bool_decoder* d, const uint8_t* P) {
    svac2dec_bool_local b(d);
    uint32_t value;
    if (!b.read<kLz>(P[6])) {
        if (!b.read<kLz>(P[7]))
            value = 5 + read_extra<kLz>(b, kCat1, 1);
        else
            value = 7 + read_extra<kLz>(b, kCat2, 2);
    } else {
        if (!b.read<kLz>(P[8])) {
            if (!b.read<kLz>(P[9]))
                value = 11 + read_extra<kLz>(b, kCat3, 3);
            else
                value = 19 + read_extra<kLz>(b, kCat4, 4);
        } else if (!b.read<kLz>(P[10])) {
            value = 35 + read_extra<kLz>(b, kCat5, 5);
        } else {
            value = 67 + read_extra<kLz>(b, kCat6, 14);  // 8-bit samples: 14 extra bits
        }
    }
    b.store();
    return value;
}

__attribute__((noinline)) uint32_t read_large_token(bool_decoder* d, const uint8_t* P) {
    return read_large_token_body<false>(d, P);
}

#if defined(__x86_64__)
__attribute__((noinline, target("lzcnt"))) uint32_t read_large_token_lzcnt(bool_decoder* d, const uint8_t* P) {
    return read_large_token_body<true>(d, P);
}
__attribute__((noinline, target("lzcnt,bmi2"))) uint32_t read_large_token_bmi2(bool_decoder* d, const uint8_t* P) {
    return read_large_token_body<true>(d, P);
}
#endif

// The probabilities of a position from its step and the energies read so far.
__attribute__((always_inline)) inline const uint8_t* context_of(const svac2dec_scan_step& s, const uint8_t* cache,
                                                               const uint8_t* const* ctx_probs) {
    size_t sum = static_cast<size_t>(cache[s.nb[0]]) + cache[s.nb[1]];
    // One register for the sum: the table's address is then the frame's plus the sum.
    __asm__("" : "+r"(sum));
    return ctx_probs[sum] + s.band;
}

// Reads one transform block's tokens into coeffs (raster order); returns the eob. One copy per
// transform size (and form of the normalising shift): the size's limits and scaling are
// constants in each. The energies of the positions read so far are kept by scan index.
template <int tx_size, int kForm>
__attribute__((always_inline)) inline int decode_coefs_body(bool_decoder* d, uint64_t value, uint32_t range, int32_t count,
                                                            int16_t* coeffs, const svac2dec_coef_args* a) {
    constexpr bool kLz = kForm != kFormTable;
    svac2dec_bool_local b(d, value, range, count);
    constexpr int max_eob = 16 << (2 * tx_size);
    const uint8_t* const probs = a->probs;
    const svac2dec_scan_step* const steps = a->steps;
    // The energies of the smaller sizes are cleared here, in whole vectors, so that a zero token
    // stores nothing; a 32x32 block (about 30 positions read of 1024) clears each as it goes.
    constexpr bool kCleared = tx_size < SVAC2_TX_32X32;
    alignas(16) uint8_t cache[max_eob];
    if constexpr (kCleared) {
        typedef uint8_t Bytes16 __attribute__((vector_size(16)));
        const Bytes16 zero = {};
        for (int i = 0; i < max_eob; i += 16) std::memcpy(cache + i, &zero, 16);
    }
    // Each context's probabilities of band 0, in the frame: read by the stack pointer, they
    // take no register, and the probabilities' base needs none either.
    alignas(16) const uint8_t* ctx_probs[12];
    for (int i = 0; i < 12; ++i) ctx_probs[i] = probs + kCtxOffset[i];
    // The dequantisation factor of position c: the DC one until the first position is read.
    int32_t dq = a->dq[0];
    const int32_t dq_ac = a->dq[1];
    int c = 0;
    // The probabilities of position c: its band's and its context's (position 0: band 0).
    const uint8_t* P = a->first;
    const uint8_t* Pz;
    if (!a->first_read && !tok_read<kForm>(b, P[0])) {
        b.store();
        return 0;
    }
    do {
        for (;;) {
            // The next position's probabilities should this token be a zero, worked out before
            // the decision: when the decision's branch is mispredicted (nearly half the time),
            // the next decision need not wait for this chain of loads after the restart. A
            // non-zero token overwrites its entry.
            if constexpr (!kCleared) cache[c] = 0;
            Pz = context_of(steps[c + 1], cache, ctx_probs);
            // Keeps the compiler from moving the work into the zero token's path.
            __asm__ volatile("" : "+r"(Pz));
            if (tok_read<kForm>(b, P[1])) break;
            dq = dq_ac;
            if (++c >= max_eob) {
                b.store();
                return max_eob;
            }
            P = Pz;
        }
        uint32_t value, energy;
        // One check of the bits held for the token's decisions up to the next position's first:
        // at most four for its value (7 bits each), one for its sign (1 bit); it is taken at one
        // token in five.
        refill<29>(b);
        if (!tok_read<kForm, false>(b, P[2])) {
            value = 1;
            energy = 1;
        } else {
            if (!tok_read<kForm, false>(b, P[3])) {
                if (!tok_read<kForm, false>(b, P[4])) {
                    value = 2;
                    energy = 2;
                } else {
                    value = 3 + svac2dec_bool_step_select<kLz>(b.value, b.range, b.count, P[5]);
                    energy = 3;
                }
            } else {
                // Values of 5 and up (rare): out of line, through the decoder's record.
                b.store();
#if defined(__x86_64__)
                if constexpr (kForm == kFormLzcntBmi2)
                    value = read_large_token_bmi2(b.d, P);
                else if constexpr (kForm == kFormLzcnt)
                    value = read_large_token_lzcnt(b.d, P);
                else
#endif
                    value = read_large_token(b.d, P);
                energy = value >= 11 ? 5 : 4;
                b.value = b.d->value;
                b.range = b.d->range;
                b.count = b.d->count;
                // The sign's bit and the next decision's window.
                refill<1>(b);
            }
        }
        cache[c] = static_cast<uint8_t>(energy);
        const uint32_t m = tok_read_sign<false>(b);
        // |dq| <= 32768 and value <= 67 + 2^14 - 1: the product is exact in 32 bits, so this is
        // svac2dec_dequant_coef's value.
        int32_t v = static_cast<int32_t>(value) * dq;
        dq = dq_ac;
        if constexpr (tx_size == SVAC2_TX_32X32) v >>= 1;
        // The sign applied by arithmetic: as a choice the compiler makes it a branch on the sign,
        // mispredicted half the time.
        coeffs[steps[c].pos] = static_cast<int16_t>(static_cast<uint16_t>((static_cast<uint32_t>(v) ^ m) - m));
        if (++c >= max_eob) break;
        // The next position's probabilities as worked out before this token: right unless this
        // position is one of its neighbours (a few positions of the default scans), and then the
        // later of the two (nb[1]). The next decision then need not wait for the loads after the
        // token's mispredicted branches.
        const svac2dec_scan_step& s = steps[c];
        if (__builtin_expect(s.nb[1] == c - 1, 0))
            P = context_of(s, cache, ctx_probs);
        else
            P = Pz;
    } while (tok_read<kForm, false>(b, P[0]));
    b.store();
    return c;
}

}  // namespace

template <int tx_size>
int svac2dec_coefs_rest(bool_decoder* d, uint64_t value, uint32_t range, int32_t count,
                                                int16_t* coeffs, const svac2dec_coef_args* a) {
    return decode_coefs_body<tx_size, kFormTable>(d, value, range, count, coeffs, a);
}

#if defined(__x86_64__)
// The same with the normalising shift by the leading-zero count: the table load it replaces
// lies on the chain of dependent decisions.
template <int tx_size>
__attribute__((target("lzcnt"))) int svac2dec_coefs_rest_lzcnt(bool_decoder* d, uint64_t value, uint32_t range,
                                                                       int32_t count, int16_t* coeffs, const svac2dec_coef_args* a) {
    return decode_coefs_body<tx_size, kFormLzcnt>(d, value, range, count, coeffs, a);
}

// And with the bmi2 shifts as well (the normalisation's shifts of the value and the range lie
// on the same chain).
template <int tx_size>
__attribute__((target("lzcnt,bmi2"))) int svac2dec_coefs_rest_bmi2(bool_decoder* d, uint64_t value,
                                                                           uint32_t range, int32_t count, int16_t* coeffs,
                                                                           const svac2dec_coef_args* a) {
    return decode_coefs_body<tx_size, kFormLzcntBmi2>(d, value, range, count, coeffs, a);
}

#endif


template int svac2dec_coefs_rest<0>(bool_decoder*, uint64_t, uint32_t, int32_t, int16_t*, const svac2dec_coef_args*);
template int svac2dec_coefs_rest<1>(bool_decoder*, uint64_t, uint32_t, int32_t, int16_t*, const svac2dec_coef_args*);
template int svac2dec_coefs_rest<2>(bool_decoder*, uint64_t, uint32_t, int32_t, int16_t*, const svac2dec_coef_args*);
template int svac2dec_coefs_rest<3>(bool_decoder*, uint64_t, uint32_t, int32_t, int16_t*, const svac2dec_coef_args*);
#if defined(__x86_64__)
template int svac2dec_coefs_rest_lzcnt<0>(bool_decoder*, uint64_t, uint32_t, int32_t, int16_t*, const svac2dec_coef_args*);
template int svac2dec_coefs_rest_lzcnt<1>(bool_decoder*, uint64_t, uint32_t, int32_t, int16_t*, const svac2dec_coef_args*);
template int svac2dec_coefs_rest_lzcnt<2>(bool_decoder*, uint64_t, uint32_t, int32_t, int16_t*, const svac2dec_coef_args*);
template int svac2dec_coefs_rest_lzcnt<3>(bool_decoder*, uint64_t, uint32_t, int32_t, int16_t*, const svac2dec_coef_args*);
template int svac2dec_coefs_rest_bmi2<0>(bool_decoder*, uint64_t, uint32_t, int32_t, int16_t*, const svac2dec_coef_args*);
template int svac2dec_coefs_rest_bmi2<1>(bool_decoder*, uint64_t, uint32_t, int32_t, int16_t*, const svac2dec_coef_args*);
template int svac2dec_coefs_rest_bmi2<2>(bool_decoder*, uint64_t, uint32_t, int32_t, int16_t*, const svac2dec_coef_args*);
template int svac2dec_coefs_rest_bmi2<3>(bool_decoder*, uint64_t, uint32_t, int32_t, int16_t*, const svac2dec_coef_args*);
#endif
