// The decoder's arithmetic engines against the bit-at-a-time reference engine: the
// record's functions and the register copy used by the decoding loops must give the same
// bins and leave the same registers, bit position, models and exhaustion, on encoder
// output, on arbitrary bytes, near the end of the data and across long zero runs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "CabacEncoder.h"
#include "CabacReference.h"
#include "cabac.h"

// This file's own names, apart from the other test sources built with it.
namespace CabacRegisterEngineTest_cpp {
namespace {

enum Kind { kBin, kMixed, kFixed, kTerminate, kUnary };

// Bins until a 1 (model a first, then b), at most cap, counted with the 1: the loop the
// coefficient decoder runs on its register copy, written out over single bins.
template <class Engine, class BinFn>
int unary_by_bins(Engine& engine, BinFn bin, bool (*exhausted)(const Engine&), int cap)
{
    int n = 1;
    if (bin(true))
        return n;
    while (!exhausted(engine) && n < cap) {
        ++n;
        if (bin(false))
            break;
    }
    return n;
}

constexpr int kUnaryCap = 6;

struct Op {
    Kind kind;
    uint16_t a, b;
    uint16_t cap = kUnaryCap; // runs: at most this many bins
};

// Exactly sized copy: a read past the data shows under the address sanitizer.
std::unique_ptr<uint8_t[]> exact_copy(const std::vector<uint8_t>& v)
{
    std::unique_ptr<uint8_t[]> p(new uint8_t[v.empty() ? 1 : v.size()]);
    if (!v.empty())
        std::memcpy(p.get(), v.data(), v.size());
    return p;
}

void expect_same_state(const SVAC_Aec& e, const CabacReference& ref, size_t len, const char* what, size_t step)
{
    const SVAC_AecFields f = svac_aec_fields(&e);
    ASSERT_EQ(f.s1, ref.s1) << what << " step " << step;
    ASSERT_EQ(f.t1, ref.t1) << what << " step " << step;
    ASSERT_EQ(f.value_s, ref.value_s) << what << " step " << step;
    ASSERT_EQ(f.value_t, ref.value_t) << what << " step " << step;
    ASSERT_EQ(f.read_pos, ref.read_pos()) << what << " step " << step;
    ASSERT_EQ(f.bits_left, ref.bits_left()) << what << " step " << step;
    ASSERT_EQ(svac_aec_exhausted(&e), ref.exhausted || len == 0) << what << " step " << step;
    ASSERT_EQ(std::memcmp(e.contexts, ref.contexts, sizeof e.contexts), 0) << what << " step " << step;
}

// Runs ops on the record's functions and, in runs of random length between flushes, on
// the register copy (terminating bins go to the record, as in the decoder); both must
// match the reference at every step.
void run_all_engines(const std::vector<uint8_t>& data, const std::vector<Op>& ops, std::mt19937& rng)
{
    auto buf1 = exact_copy(data);
    auto buf2 = exact_copy(data);
    auto rec = std::make_unique<SVAC_Aec>();
    auto reg = std::make_unique<SVAC_Aec>();
    svac_aec_start(rec.get(), buf1.get(), data.size());
    svac_aec_start(reg.get(), buf2.get(), data.size());
    CabacReference ref1(data), ref2(data);
    expect_same_state(*rec, ref1, data.size(), "start", 0);

    for (size_t i = 0; i < ops.size(); ++i) {
        const Op& op = ops[i];
        int want = 0, got = 0;
        switch (op.kind) {
        case kBin:
            want = ref1.bin(&ref1.contexts[op.a]);
            got = svac_aec_decode_bin(rec.get(), &rec->contexts[op.a]);
            break;
        case kMixed:
            want = ref1.mixed(&ref1.contexts[op.a], &ref1.contexts[op.b]);
            got = svac_aec_decode_bin_mixed(rec.get(), &rec->contexts[op.a], &rec->contexts[op.b]);
            break;
        case kFixed:
            want = ref1.fixed();
            got = svac_aec_decode_fixed(rec.get());
            break;
        case kTerminate:
            want = ref1.terminate();
            got = svac_aec_decode_terminate(rec.get());
            break;
        case kUnary: {
            want = unary_by_bins(
                ref1, [&](bool first) { return ref1.bin(&ref1.contexts[first ? op.a : op.b]); },
                +[](const CabacReference& r) { return r.exhausted; }, op.cap);
            SVAC_Aec* e = rec.get();
            got = unary_by_bins(
                *e, [&](bool first) { return svac_aec_decode_bin(e, &e->contexts[first ? op.a : op.b]); },
                +[](const SVAC_Aec& a) { return svac_aec_exhausted(&a); }, op.cap);
            break;
        }
        }
        ASSERT_EQ(got, want) << "record, step " << i;
        expect_same_state(*rec, ref1, data.size(), "record", i);
        if (::testing::Test::HasFatalFailure())
            return;
    }

    size_t i = 0;
    while (i < ops.size()) {
        if (ops[i].kind == kTerminate) {
            ASSERT_EQ(svac_aec_decode_terminate(reg.get()), ref2.terminate()) << "terminate, step " << i;
            ++i;
            continue;
        }
        SVAC_AecRegs r(reg.get());
        const size_t run = 1 + rng() % 200;
        for (size_t n = 0; n < run && i < ops.size() && ops[i].kind != kTerminate; ++n, ++i) {
            const Op& op = ops[i];
            int want = 0, got = 0;
            switch (op.kind) {
            case kBin:
                want = ref2.bin(&ref2.contexts[op.a]);
                got = r.bin(&reg->contexts[op.a]);
                break;
            case kMixed:
                want = ref2.mixed(&ref2.contexts[op.a], &ref2.contexts[op.b]);
                got = r.mixed(&reg->contexts[op.a], &reg->contexts[op.b]);
                break;
            case kUnary:
                want = unary_by_bins(
                    ref2, [&](bool first) { return ref2.bin(&ref2.contexts[first ? op.a : op.b]); },
                    +[](const CabacReference& c) { return c.exhausted; }, op.cap);
                got = r.unary(&reg->contexts[op.a], &reg->contexts[op.b], op.cap);
                break;
            default:
                want = ref2.fixed();
                got = r.fixed();
                break;
            }
            ASSERT_EQ(got, want) << "registers, step " << i;
            ASSERT_EQ(r.exhausted(), ref2.exhausted || data.empty()) << "registers, step " << i;
        }
        r.flush();
        expect_same_state(*reg, ref2, data.size(), "registers", i);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

std::vector<Op> random_ops(std::mt19937& rng, size_t n, bool terminate)
{
    std::vector<Op> ops(n);
    for (Op& op : ops) {
        const uint32_t r = rng() % 100;
        op.kind = r < 60 ? kBin : (r < 70 ? kUnary : (r < 85 ? kMixed : (r < 98 || !terminate ? kFixed : kTerminate)));
        // A few models only, so that they adapt far (and the mixed pair may be one model;
        // a run's two models differ).
        op.a = uint16_t(rng() % 12);
        op.b = uint16_t(rng() % 12);
        if (op.kind == kUnary && op.b == op.a)
            op.b = uint16_t((op.a + 1) % 12);
        // Runs capped short, at a few bins and not at all in practice (the coefficients').
        static constexpr uint16_t kCaps[] = {1, 2, 4, 5, kUnaryCap, 9, 40, 0x7FFF};
        op.cap = kCaps[rng() % 8];
    }
    return ops;
}

// Encoder output: every bin decodes as it was coded, up to the end of the slice.
TEST(CabacRegisters, EncodedSlicesMatchTheReference)
{
    std::mt19937 rng(91);
    for (int slice = 0; slice < 6; ++slice) {
        CabacEncoder enc;
        std::vector<Op> ops;
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        const double skew = 0.05 + 0.15 * slice; // from nearly certain bins to even ones
        for (int i = 0; i < 60000; ++i) {
            Op op{};
            const double u = unit(rng);
            op.kind = u < 0.7 ? kBin : (u < 0.85 ? kMixed : (u < 0.99 ? kFixed : kTerminate));
            op.a = uint16_t(rng() % 40);
            op.b = uint16_t(40 + rng() % 40);
            const int bin = unit(rng) < skew;
            switch (op.kind) {
            case kBin: enc.encode(op.a, enc.contexts[op.a].mps ^ bin); break;
            case kMixed: enc.encode_mixed(&enc.contexts[op.a], &enc.contexts[op.b], bin); break;
            case kFixed: enc.encode_fixed(bin); break;
            case kTerminate: enc.encode_continue(); break;
            case kUnary: break;
            }
            ops.push_back(op);
        }
        ops.push_back({kTerminate, 0, 0});
        run_all_engines(enc.finish(), ops, rng);
        if (HasFatalFailure())
            return;
    }
}

// Arbitrary bytes of many lengths (short data ends inside the first window; longer data
// crosses from the window path to the end-of-data path), dense and sparse bits.
TEST(CabacRegisters, ArbitraryDataMatchesTheReference)
{
    std::mt19937 rng(17);
    for (size_t len : {size_t(0), size_t(1), size_t(2), size_t(5), size_t(8), size_t(9), size_t(15), size_t(16),
                       size_t(31), size_t(64), size_t(200), size_t(3000)}) {
        for (int density : {1, 4, 8}) { // bits set per 8
            std::vector<uint8_t> data(len);
            for (uint8_t& b : data) {
                uint8_t v = 0;
                for (int bit = 0; bit < 8; ++bit)
                    if (int(rng() % 8) < density)
                        v = uint8_t(v | (1 << bit));
                b = v;
            }
            run_all_engines(data, random_ops(rng, 40 * len + 200, true), rng);
            if (HasFatalFailure())
                return;
        }
    }
}

// Zero runs of every length from short to longer than a window, placed at every bit
// alignment: the offset gathers them in one step, through the window, or bit by bit.
TEST(CabacRegisters, ZeroRunsMatchTheReference)
{
    std::mt19937 rng(5);
    for (int run = 1; run <= 90; run += (run < 70 ? 1 : 7)) {
        std::vector<uint8_t> data(64);
        for (uint8_t& b : data)
            b = uint8_t(rng());
        // Zeros from a random bit on, repeated three times in the data.
        for (int copy = 0; copy < 3; ++copy) {
            const int start = copy * 160 + int(rng() % 40);
            for (int bit = start; bit < start + run && bit < 512; ++bit)
                data[size_t(bit / 8)] &= uint8_t(~(0x80 >> (bit % 8)));
        }
        run_all_engines(data, random_ops(rng, 3000, false), rng);
        if (HasFatalFailure())
            return;
    }
}

// Runs as the coefficient blocks code them: a first bin on one model, then bins on a
// second model until a 1, of every length from 1 to past 60 (the later bins taken four
// at a time, ending at every place in a group of four or going on to the next), on
// models that have adapted far towards 0 and on even ones, up to the slice's end (where
// a run may find the data used up in the middle of a group).
TEST(CabacRegisters, EncodedRunsMatchTheReference)
{
    std::mt19937 rng(23);
    for (int slice = 0; slice < 8; ++slice) {
        CabacEncoder enc;
        std::vector<Op> ops;
        const int longest = slice < 4 ? 12 : 70;
        for (int i = 0; i < 8000; ++i) {
            Op op{};
            if (rng() % 4 == 0) {
                op.kind = kFixed;
                enc.encode_fixed(int(rng() & 1));
                ops.push_back(op);
                continue;
            }
            op.kind = kUnary;
            op.a = uint16_t(2 * (rng() % 3));
            op.b = uint16_t(op.a + 1);
            const int length = 1 + int(rng() % uint32_t(rng() % 4 == 0 ? longest : 5));
            op.cap = rng() % 8 == 0 ? uint16_t(1 + rng() % 8) : uint16_t(0x7FFF);
            // The bins the decoder reads: a 1 ends the run, as does the cap.
            for (int n = 1; n <= op.cap; ++n) {
                const int bin = n == length;
                enc.encode(n == 1 ? op.a : op.b, bin);
                if (bin)
                    break;
            }
            ops.push_back(op);
        }
        std::vector<uint8_t> data = enc.finish();
        // The last slices cut short: the runs there find the data used up.
        if (slice % 2 == 1)
            data.resize(data.size() * 3 / 4);
        run_all_engines(data, ops, rng);
        if (HasFatalFailure())
            return;
    }
}

} // namespace

// Both model updates over every state a model can reach (stage 0 to 3, probability below
// 1024, either more probable value) against the reference's rule.
TEST(CabacRegisters, ModelUpdatesMatchTheReferenceInEveryState)
{
    for (int lps = 0; lps < 2; ++lps)
        for (uint8_t mps = 0; mps < 2; ++mps)
            for (uint8_t cyc = 0; cyc < 4; ++cyc)
                for (uint16_t lg = 0; lg < 1024; ++lg) {
                    SVAC_BinContext got{mps, cyc, lg}, by_kind{mps, cyc, lg}, want{mps, cyc, lg};
                    if (lps)
                        svac_aec_update_lps(&got);
                    else
                        svac_aec_update_mps(&got);
                    svac_aec_update(&by_kind, uint32_t(lps));
                    CabacReference::update(&want, lps);
                    ASSERT_TRUE(got.mps == want.mps && got.cycno == want.cycno && got.lg_pmps == want.lg_pmps)
                        << "lps " << lps << " mps " << int(mps) << " stage " << int(cyc) << " lg " << lg;
                    ASSERT_TRUE(by_kind.mps == want.mps && by_kind.cycno == want.cycno && by_kind.lg_pmps == want.lg_pmps)
                        << "by kind: lps " << lps << " mps " << int(mps) << " stage " << int(cyc) << " lg " << lg;
                }
}
}  // namespace CabacRegisterEngineTest_cpp
