// The transform blocks' token loop (every copy, every transform size and scan) against a plain
// reader that keeps the energies by raster position and works out each context only once the
// previous token is known. The loop forms the next position's context ahead of the current
// token wherever the current position is not one of the next one's neighbours; the row and
// column scans, where the previous position is a neighbour at most positions, and dense blocks
// (tokens up to the last position) check that choice at every kind of position.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "svac2dec_cabac.h"
#include "svac2dec_cpu.h"
#include "svac2dec_dsp.h"
#include "svac2dec_tokens.h"
#include "svac2dec_vp9_tables.h"
#include "Svac2StreamWriter.h"

// This file's own names, apart from the other test sources built with it.
namespace Svac2TokenLoopTest_cpp {
namespace {

constexpr int kBandStride = 6 * 11;

int band_of(int n, int c) {
    static const int bands4[16] = {0, 1, 1, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 5, 5, 5};
    if (n == 16) return bands4[c];
    if (c == 0) return 0;
    if (c < 3) return 1;
    if (c < 6) return 2;
    if (c < 10) return 3;
    if (c < 21) return 4;
    return 5;
}

struct Scan {
    int tx;
    const int16_t* scan;
    const int16_t* nb;  // raster positions, two per scan position
    const char* name;
};

const Scan kScans[] = {
    {SVAC2_TX_4X4, svac2dec_default_scan_4x4, svac2dec_default_scan_4x4_neighbors, "4x4 default"},
    {SVAC2_TX_4X4, svac2dec_row_scan_4x4, svac2dec_row_scan_4x4_neighbors, "4x4 row"},
    {SVAC2_TX_4X4, svac2dec_col_scan_4x4, svac2dec_col_scan_4x4_neighbors, "4x4 col"},
    {SVAC2_TX_8X8, svac2dec_default_scan_8x8, svac2dec_default_scan_8x8_neighbors, "8x8 default"},
    {SVAC2_TX_8X8, svac2dec_row_scan_8x8, svac2dec_row_scan_8x8_neighbors, "8x8 row"},
    {SVAC2_TX_8X8, svac2dec_col_scan_8x8, svac2dec_col_scan_8x8_neighbors, "8x8 col"},
    {SVAC2_TX_16X16, svac2dec_default_scan_16x16, svac2dec_default_scan_16x16_neighbors, "16x16 default"},
    {SVAC2_TX_16X16, svac2dec_row_scan_16x16, svac2dec_row_scan_16x16_neighbors, "16x16 row"},
    {SVAC2_TX_16X16, svac2dec_col_scan_16x16, svac2dec_col_scan_16x16_neighbors, "16x16 col"},
    {SVAC2_TX_32X32, svac2dec_default_scan_32x32, svac2dec_default_scan_32x32_neighbors, "32x32 default"},
};

// Whether the loop left its decoder where the plain reader left its own: the same range and
// the same stream ahead. The loop may hold more of the bytes ahead loaded (it checks for bits
// once per token, for all of its decisions): then its buffer is that many bytes further on, its
// count that many bits larger, and the bits both hold agree. Past the stream's end the count
// means nothing (the value shifts in zeros). Then both must read the same decisions for a
// stretch further on, over the end of the bytes if the stream ends.
::testing::AssertionResult same_place(bool_decoder got, bool_decoder want, uint32_t seed) {
    if (got.range != want.range)
        return ::testing::AssertionFailure() << "range " << got.range << " != " << want.range;
    const bool past_end = got.count >= 0x1000 || want.count >= 0x1000;
    if (!past_end) {
        // more: the one with more bytes loaded (either may be, as either may have filled last).
        const bool got_more = got.buffer >= want.buffer;
        const bool_decoder& more = got_more ? got : want;
        const bool_decoder& less = got_more ? want : got;
        const ptrdiff_t extra = more.buffer - less.buffer;
        if (more.count - less.count != 8 * extra)
            return ::testing::AssertionFailure() << "position: buffer " << (got.buffer - want.buffer) << " bytes on, count "
                                                 << got.count << " against " << want.count;
        const int held = less.count + 8;  // bits of the stream in less's value
        const uint64_t mask = held <= 0 ? 0 : held >= 64 ? ~uint64_t{0} : ~uint64_t{0} << (64 - held);
        if ((more.value & mask) != less.value || (less.value & ~mask) != 0)
            return ::testing::AssertionFailure() << "held bits differ";
    }
    std::mt19937 rng(seed);
    for (int i = 0; i < 256; ++i) {
        const int p = 1 + static_cast<int>(rng() % 255);
        const int a = svac2dec_read_bool(&got, p), b = svac2dec_read_bool(&want, p);
        if (a != b) return ::testing::AssertionFailure() << "decision " << i << " after the block differs";
    }
    if (got.range != want.range) return ::testing::AssertionFailure() << "range differs after the stretch";
    return ::testing::AssertionSuccess();
}

// The loop's steps of a scan, with the zero entry past the last position.
std::vector<svac2dec_scan_step> steps_of(const Scan& s) {
    const int n = 16 << (2 * s.tx);
    std::vector<int> iscan(n, -1);
    for (int c = 0; c < n; ++c) iscan[s.scan[c]] = c;
    std::vector<svac2dec_scan_step> steps(n + 1, svac2dec_scan_step{0, 0, {0, 0}});
    for (int c = 0; c < n; ++c) {
        steps[c].band = static_cast<uint16_t>(band_of(n, c) * kBandStride);
        steps[c].pos = static_cast<uint16_t>(s.scan[c]);
        for (int k = 0; k < 2; ++k) steps[c].nb[k] = static_cast<uint16_t>(c ? iscan[s.nb[2 * c + k]] : 0);
        // The later neighbour second, as the decoder's tables have it.
        if (steps[c].nb[0] > steps[c].nb[1]) std::swap(steps[c].nb[0], steps[c].nb[1]);
    }
    return steps;
}

uint32_t read_bits(bool_decoder* d, const uint8_t* probs, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | static_cast<uint32_t>(svac2dec_read_bool(d, probs[i]));
    return v;
}

// One transform block's tokens read one decision at a time; returns the eob.
int plain_tokens(bool_decoder* d, const Scan& s, const uint8_t* probs, int ctx0, const int16_t dq[2],
                 int16_t* out) {
    static const uint8_t cat1[] = {159}, cat2[] = {165, 145}, cat3[] = {173, 148, 140}, cat4[] = {176, 155, 140, 135},
                         cat5[] = {180, 157, 141, 134, 130},
                         cat6[] = {254, 254, 254, 252, 249, 243, 230, 196, 177, 153, 140, 133, 130, 129};
    const int n = 16 << (2 * s.tx);
    std::vector<uint8_t> energy(n, 0);
    auto probs_at = [&](int c) {
        const int ctx = c ? (1 + energy[s.nb[2 * c]] + energy[s.nb[2 * c + 1]]) >> 1 : ctx0;
        return probs + band_of(n, c) * kBandStride + ctx * 11;
    };
    int c = 0;
    while (c < n) {
        const uint8_t* P = probs_at(c);
        if (!svac2dec_read_bool(d, P[0])) break;
        while (!svac2dec_read_bool(d, P[1])) {
            energy[s.scan[c]] = 0;
            if (++c == n) return n;
            P = probs_at(c);
        }
        uint32_t value;
        if (!svac2dec_read_bool(d, P[2])) {
            value = 1;
        } else if (!svac2dec_read_bool(d, P[3])) {
            value = !svac2dec_read_bool(d, P[4]) ? 2 : 3 + svac2dec_read_bool(d, P[5]);
        } else if (!svac2dec_read_bool(d, P[6])) {
            value = !svac2dec_read_bool(d, P[7]) ? 5 + read_bits(d, cat1, 1) : 7 + read_bits(d, cat2, 2);
        } else if (!svac2dec_read_bool(d, P[8])) {
            value = !svac2dec_read_bool(d, P[9]) ? 11 + read_bits(d, cat3, 3) : 19 + read_bits(d, cat4, 4);
        } else {
            value = !svac2dec_read_bool(d, P[10]) ? 35 + read_bits(d, cat5, 5) : 67 + read_bits(d, cat6, 14);
        }
        energy[s.scan[c]] = value == 1 ? 1 : value == 2 ? 2 : value <= 4 ? 3 : value <= 10 ? 4 : 5;
        const bool negative = svac2dec_read_bool(d, 128);
        int32_t v = static_cast<int32_t>(value) * dq[c ? 1 : 0];
        if (s.tx == SVAC2_TX_32X32) v /= 2;
        out[s.scan[c]] = static_cast<int16_t>(negative ? -v : v);
        ++c;
    }
    return c;
}

using RestFn = int (*)(bool_decoder*, uint64_t, uint32_t, int32_t, int16_t*, const svac2dec_coef_args*);

struct Form {
    const char* name;
    RestFn fn[4];
    bool usable;
};

std::vector<Form> forms() {
    std::vector<Form> f;
    f.push_back({"table",
                 {svac2dec_coefs_rest<0>, svac2dec_coefs_rest<1>, svac2dec_coefs_rest<2>, svac2dec_coefs_rest<3>},
                 true});
#if defined(__x86_64__)
    f.push_back({"lzcnt",
                 {svac2dec_coefs_rest_lzcnt<0>, svac2dec_coefs_rest_lzcnt<1>, svac2dec_coefs_rest_lzcnt<2>,
                  svac2dec_coefs_rest_lzcnt<3>},
                 (svac2dec_detect_cpu() & SVAC2_CPU_LZCNT) != 0});
    f.push_back({"bmi2",
                 {svac2dec_coefs_rest_bmi2<0>, svac2dec_coefs_rest_bmi2<1>, svac2dec_coefs_rest_bmi2<2>,
                  svac2dec_coefs_rest_bmi2<3>},
                 (svac2dec_detect_cpu() & (SVAC2_CPU_LZCNT | SVAC2_CPU_BMI1 | SVAC2_CPU_BMI2)) ==
                     (SVAC2_CPU_LZCNT | SVAC2_CPU_BMI1 | SVAC2_CPU_BMI2)});
#endif
    return f;
}

}  // namespace

TEST(Svac2TokenLoop, EveryCopyAndScanEqualsThePlainReader) {
    std::mt19937 rng(20261215);
    std::vector<uint8_t> data(1 << 14);
    const auto all_forms = forms();
    for (const Scan& s : kScans) {
        const int n = 16 << (2 * s.tx);
        const auto steps = steps_of(s);
        for (int c = 1; c < n; ++c)
            ASSERT_TRUE(steps[c].nb[0] < c && steps[c].nb[1] < c) << s.name << " position " << c;
        int dense_blocks = 0;
        for (int trial = 0; trial < 300; ++trial) {
            // Random probabilities (of a 0 decision). Most trials make "more tokens" likely and
            // some zero tokens rare, others frequent, so that the blocks run far into the scan
            // with non-zero tokens at every kind of position.
            uint8_t probs[6 * 6 * 11];
            const int kind = trial % 4;
            for (int i = 0; i < 6 * 6 * 11; ++i) {
                int p = 1 + static_cast<int>(rng() % 255);
                if (kind != 0 && i % 11 == 0) p = 1 + static_cast<int>(rng() % 4);
                if (kind == 2 && i % 11 == 1) p = 1 + static_cast<int>(rng() % 40);
                if (kind == 3 && i % 11 == 1) p = 200 + static_cast<int>(rng() % 56);
                probs[i] = static_cast<uint8_t>(p);
            }
            for (auto& b : data) b = static_cast<uint8_t>(rng());
            const int ctx0 = static_cast<int>(rng() % 3);
            const int16_t dq[2] = {static_cast<int16_t>(1 + rng() % 1828), static_cast<int16_t>(1 + rng() % 1828)};

            bool_decoder ref;
            svac2dec_bool_init(&ref, data.data(), data.size());  // its marker bit: data, either way
            std::vector<int16_t> want(n, 0);
            const int want_eob = plain_tokens(&ref, s, probs, ctx0, dq, want.data());
            if (want_eob >= n / 2) ++dense_blocks;

            for (const Form& f : all_forms) {
                if (!f.usable) continue;
                bool_decoder d;
                svac2dec_bool_init(&d, data.data(), data.size());
                const uint8_t* first = probs + 11 * ctx0;
                // Half the time the caller reads position 0's first decision, as the reader
                // does when the decoder holds enough bits.
                int first_read = 0;
                if (trial & 1) {
                    if (!svac2dec_read_bool(&d, first[0])) {
                        EXPECT_EQ(want_eob, 0) << s.name << " " << f.name << " trial " << trial;
                        continue;
                    }
                    first_read = 1;
                }
                const svac2dec_coef_args a{probs, steps.data(), first, dq, first_read};
                std::vector<int16_t> got(n, 0);
                const int eob = f.fn[s.tx](&d, d.value, d.range, d.count, got.data(), &a);
                ASSERT_EQ(eob, want_eob) << s.name << " " << f.name << " trial " << trial;
                ASSERT_EQ(got, want) << s.name << " " << f.name << " trial " << trial;
                // The decoder is left where the plain reader stops.
                ASSERT_TRUE(same_place(d, ref, static_cast<uint32_t>(trial))) << s.name << " " << f.name << " trial " << trial;
            }
        }
        // The dense trials did reach the scans' far positions.
        EXPECT_GT(dense_blocks, 10) << s.name;
    }
}

// The loop loads the next bytes itself while eight remain and leaves the rest to the
// decoder's fill: buffers that end within a block (the bytes past the end read as zeros, every
// load inside the buffer; each buffer is its own allocation of exactly its size, so that an
// address checker sees any read past it) give what the plain reader gives.
TEST(Svac2TokenLoop, BlocksRunningPastTheEndOfTheirBytesEqualThePlainReader) {
    std::mt19937 rng(777);
    const auto all_forms = forms();
    const Scan& s = kScans[3];  // 8x8 default
    const int n = 16 << (2 * s.tx);
    const auto steps = steps_of(s);
    for (const size_t size : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{15}, size_t{16},
                              size_t{23}, size_t{40}}) {
        for (int trial = 0; trial < 200; ++trial) {
            uint8_t probs[6 * 6 * 11];
            for (int i = 0; i < 6 * 6 * 11; ++i) {
                int p = 1 + static_cast<int>(rng() % 255);
                if (i % 11 == 0) p = 1 + static_cast<int>(rng() % 8);  // long blocks
                probs[i] = static_cast<uint8_t>(p);
            }
            std::vector<uint8_t> data(size);
            for (auto& b : data) b = static_cast<uint8_t>(rng());
            const uint8_t* bytes = size ? data.data() : nullptr;
            const int16_t dq[2] = {static_cast<int16_t>(1 + rng() % 1828), static_cast<int16_t>(1 + rng() % 1828)};
            bool_decoder ref;
            svac2dec_bool_init(&ref, bytes, size);
            // Start part-way into the bytes, as a block inside a tile does.
            const int skip = static_cast<int>(rng() % 24);
            for (int i = 0; i < skip; ++i) svac2dec_read_bool(&ref, 1 + static_cast<int>(rng() % 255));
            const bool_decoder start = ref;
            std::vector<int16_t> want(n, 0);
            const int want_eob = plain_tokens(&ref, s, probs, 0, dq, want.data());
            for (const Form& f : all_forms) {
                if (!f.usable) continue;
                bool_decoder d = start;
                const svac2dec_coef_args a{probs, steps.data(), probs, dq, 0};
                std::vector<int16_t> got(n, 0);
                const int eob = f.fn[s.tx](&d, d.value, d.range, d.count, got.data(), &a);
                ASSERT_EQ(eob, want_eob) << f.name << " size " << size << " trial " << trial;
                ASSERT_EQ(got, want) << f.name << " size " << size << " trial " << trial;
                ASSERT_TRUE(same_place(d, ref, static_cast<uint32_t>(trial))) << f.name << " size " << size << " trial " << trial;
            }
        }
    }
}

// The token loop reads a sign on the range left by the decisions before it, taking it to be
// 128-254 (a normalised range other than 255). Every decision from every normalised range, with
// either outcome, leaves such a range: branching and selecting steps, both normalising shifts.
TEST(Svac2TokenLoop, NoDecisionLeavesARangeOf255) {
    for (uint32_t r = 128; r <= 255; ++r)
        for (int p = 1; p <= 255; ++p)
            for (int outcome = 0; outcome < 2; ++outcome) {
                // A value below the split gives a 0; the largest value below the range a 1.
                const uint64_t v0 = outcome ? (static_cast<uint64_t>(r) << 56) - 1 : 0;
                const auto check = [&](const char* form, uint32_t range, int bit) {
                    ASSERT_EQ(bit, outcome) << form << " r " << r << " p " << p;
                    ASSERT_GE(range, 128u) << form << " r " << r << " p " << p << " outcome " << outcome;
                    ASSERT_LE(range, 254u) << form << " r " << r << " p " << p << " outcome " << outcome;
                };
                {
                    uint64_t v = v0;
                    uint32_t range = r;
                    int32_t count = 40;
                    const int bit = svac2dec_bool_step<false>(v, range, count, p);
                    check("branching", range, bit);
                }
                {
                    uint64_t v = v0;
                    uint32_t range = r;
                    int32_t count = 40;
                    const int bit = svac2dec_bool_step_select<false>(v, range, count, p);
                    check("selecting", range, bit);
                }
            }
}

// Tokens whose value decisions all go the improbable way take the most bits a token can: each
// leaves a range of 1 or 2 (a shift of 6 or 7) and the sign one more, about 29 bits between one
// position's "more tokens" decision and the next. The loop checks its bits once per token for all
// of them: blocks of such tokens, at every bit offset of the stream, read as the plain reader
// reads them, values and signs as written.
TEST(Svac2TokenLoop, TokensTakingTheMostBitsReadAsWritten) {
    std::mt19937 rng(2024);
    const auto all_forms = forms();
    // Every band and context alike: "not zero" all but sure, then 1 ("not one"), 0, 1 and 0
    // against probabilities of 255 and 1 (a value of 3).
    // "More tokens" takes any probability: the decision after a token of 5 or more must see
    // every bit of its window. One per band, so that the writer need not follow the contexts.
    uint8_t more[6];
    for (auto& m : more) m = static_cast<uint8_t>(1 + rng() % 255);
    uint8_t probs[6 * 6 * 11];
    for (int i = 0; i < 6 * 6; ++i) {
        const uint8_t node[11] = {1, 1, 255, 1, 255, 1, 128, 128, 128, 128, 128};
        std::memcpy(probs + 11 * i, node, 11);
        probs[11 * i] = more[i / 6];
    }
    const int16_t dq[2] = {5, 7};
    int checked = 0;
    for (const Scan& s : kScans) {
        const int n = 16 << (2 * s.tx);
        const auto steps = steps_of(s);
        for (int lead = 0; lead < 64; ++lead) {
            const int eob = 1 + static_cast<int>(rng() % static_cast<uint32_t>(n));
            svac2test::BoolEncoder w;
            w.putBit(0);  // the decoder's first bit, read by its set-up
            // Decisions ahead of the block move it to another bit offset.
            for (int i = 0; i < lead; ++i) w.put(static_cast<int>(rng() & 1), 128);
            std::vector<int16_t> written(n, 0);
            for (int c = 0; c < eob; ++c) {
                w.put(1, more[band_of(n, c)]);  // more tokens
                w.put(1, 1);  // not zero
                w.put(1, 255);
                int value = 3;
                if (rng() % 4) {
                    w.put(0, 1);
                    w.put(1, 255);
                    w.put(0, 1);
                } else if (rng() & 1) {
                    // Now and then a value of 5 or more, read out of the loop: the sign and the
                    // next decision then follow whatever bits that reader left.
                    w.put(1, 1);
                    w.put(0, 128);
                    w.put(0, 128);
                    const int extra = static_cast<int>(rng() & 1);
                    w.put(extra, 159);
                    value = 5 + extra;
                } else {
                    // The longest: 67 and 14 bits more, whose probabilities of 0 are mostly high
                    // (a 1 there takes up to 7 bits).
                    static const uint8_t cat6[] = {254, 254, 254, 252, 249, 243, 230, 196, 177, 153, 140, 133, 130, 129};
                    w.put(1, 1);
                    w.put(1, 128);
                    w.put(1, 128);
                    w.put(1, 128);
                    int extra = 0;
                    for (int i = 0; i < 14; ++i) {
                        const int bit = static_cast<int>(rng() % 3 == 0);
                        w.put(bit, cat6[i]);
                        extra = 2 * extra + bit;
                    }
                    value = 67 + extra;
                }
                const int negative = static_cast<int>(rng() & 1);
                w.put(negative, 128);
                int32_t v = value * dq[c ? 1 : 0];
                if (s.tx == SVAC2_TX_32X32) v /= 2;
                written[s.scan[c]] = static_cast<int16_t>(negative ? -v : v);
            }
            if (eob < n) w.put(0, more[band_of(n, eob)]);  // no more tokens
            const std::vector<uint8_t> data = w.finish();
            bool_decoder ref;
            svac2dec_bool_init(&ref, data.data(), data.size());
            for (int i = 0; i < lead; ++i) svac2dec_read_bool(&ref, 128);
            const bool_decoder start = ref;
            std::vector<int16_t> want(n, 0);
            ASSERT_EQ(plain_tokens(&ref, s, probs, 0, dq, want.data()), eob) << s.name << " lead " << lead;
            ASSERT_EQ(want, written) << s.name << " lead " << lead;
            for (const Form& f : all_forms) {
                if (!f.usable) continue;
                bool_decoder d = start;
                const svac2dec_coef_args a{probs, steps.data(), probs, dq, 0};
                std::vector<int16_t> got(n, 0);
                ASSERT_EQ(f.fn[s.tx](&d, d.value, d.range, d.count, got.data(), &a), eob)
                    << s.name << " " << f.name << " lead " << lead;
                ASSERT_EQ(got, written) << s.name << " " << f.name << " lead " << lead;
                ASSERT_TRUE(same_place(d, ref, static_cast<uint32_t>(lead))) << s.name << " " << f.name << " lead " << lead;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 0);
}
}  // namespace Svac2TokenLoopTest_cpp
