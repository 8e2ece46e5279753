// P and B syntax in both entropy modes: the contexts of a backward difference next to a
// symmetric partition, reference indices, residuals, and the same syntax written in
// variable-length and arithmetic coding decoding to the same pictures.
#include <gtest/gtest.h>

#include <random>

#include "InterTestUtil.h"

// This file's own names, apart from the other test sources built with it.
namespace InterCodingTest_cpp {
using namespace svac_test;
namespace {

class InterCoding : public InterPicture {
protected:
    // The B picture of a stream I0 (distance 0), P (distance 2), B (distance 1), P (3):
    // both distances are 2, so a symmetric backward vector is the negated forward one.
    std::vector<Planes> decode_b(const SpsValues& sps, const PpsValues& pps, const MbFill& fill,
                                 Mv p_vector = Mv{12, -4})
    {
        std::vector<std::vector<uint8_t>> s{headers(sps, pps)};
        s.push_back(i_picture(sps, pps, 0, 101));
        s.push_back(inter_picture(sps, pps, 2, 2, uniform(SVAC_MB_P16x16, p_vector)));
        s.push_back(inter_picture(sps, pps, 1, 3, fill));
        s.push_back(inter_picture(sps, pps, 3, 2, all_skip()));
        return decode_all(s);
    }
};

} // namespace

// A backward macroblock right after a symmetric one: in arithmetic coding the first bin
// of each backward difference takes its context from the symmetric neighbour's derived
// backward difference (its derived vector minus its predictor), not from zero. Three
// macroblocks in a row: symmetric with forward f (no neighbours: predictors 0, derived
// backward -f), backward with g (predicted from the left -f), backward with h.
TEST_F(InterCoding, BackwardAfterSymmetric)
{
    const Mv f{8, -20}, g{-3, 6}, h{17, 2};
    for (const Config& c : kConfigs) {
        SpsValues sps = make_sps(c, 3, 1);
        PpsValues pps = make_pps(c);
        pps.loop_filter_disable = true; // the model leaves out the edges' filtering
        const std::vector<Planes> out = decode_b(sps, pps, [&](InterSliceWriter& w, BitWriter& bw, int a, bool last) {
            InterMb m;
            if (a == 0) {
                m.type = 10;
                m.mvd[0] = f;
                m.derived = {Mv{-f.x, -f.y}};
            } else {
                m.type = 9;
                m.mvd[1] = a == 1 ? g : h;
            }
            w.coded(bw, m, last);
        });
        ASSERT_EQ(out.size(), 3u) << name(c);
        const Planes& i0 = out[0];
        const Planes& p = out[2];
        const Mv b1{g.x - f.x, g.y - f.y}, b2{b1.x + h.x, b1.y + h.y};
        Planes model = average(predict(i0, f), predict(p, Mv{-f.x, -f.y}));
        paste(model, predict(p, b1), 16, 0, 16, 16);
        paste(model, predict(p, b2), 32, 0, 16, 16);
        EXPECT_PLANES_EQ(out[1], model, name(c));
    }
}

// The writer refuses to code a backward difference whose context needs a derived
// difference it was not given, rather than write a stream the decoder reads otherwise.
TEST_F(InterCoding, WriterRefusesAnUnknownDerivedContext)
{
    InterSliceWriter w(2, 1, true, 3, false, false);
    BitWriter bw;
    InterMb sym;
    sym.type = 10;
    sym.mvd[0] = Mv{4, 4};
    w.coded(bw, sym);
    InterMb bwd;
    bwd.type = 9;
    EXPECT_THROW(w.coded(bw, bwd, true), std::logic_error);
    // Variable-length coding has no contexts: nothing is needed.
    InterSliceWriter v(2, 1, false, 3, false, false);
    v.coded(bw, sym);
    EXPECT_NO_THROW(v.coded(bw, bwd, true));
}

namespace {

// Random inter syntax: every P and B macroblock type, differences small and escaped,
// reference indices below refs, patterns with coefficients and quantiser deltas.
class RandomSyntax {
public:
    RandomSyntax(unsigned seed, int cf) : rng_(seed), cf_(cf) {}

    InterMb next(int kind, int refs)
    {
        InterMb m;
        if (kind == 2) {
            m.type = SVAC_MB_P16x16 + rnd(4);
            for (int& r : m.ref_idx)
                r = rnd(refs);
        } else {
            const int t = rnd(10);
            m.type = t < 4 ? 7 + t : (t < 7 ? 11 + rnd(18) : 29);
            for (int& s : m.sub)
                s = rnd(4);
        }
        m.mvd[0] = vector();
        m.mvd[1] = vector();
        for (int i = 0; i < 4; ++i)
            m.mvds.push_back(vector());
        if (rnd(3) != 0) {
            const int chroma = cf_ == 1 ? rnd(4) : (cf_ == 2 ? rnd(16) : 0);
            m.cbp = rnd(16) | (chroma << 4);
            m.qp_delta = rnd(7) - 3;
            for (auto& b : m.luma)
                b = block();
            for (auto& b : m.chroma)
                b = block();
        }
        return m;
    }

    int rnd(int n) { return int(rng_() % unsigned(n)); }

private:
    Mv vector()
    {
        const int big = rnd(8) == 0 ? 300 : 12;
        return Mv{rnd(2 * big + 1) - big, rnd(2 * big + 1) - big};
    }

    std::vector<Coef> block()
    {
        std::vector<Coef> v;
        int pos = 0;
        const int n = 1 + rnd(6);
        for (int k = 0; k < n; ++k) {
            const int run1 = 1 + rnd(k == 0 ? 3 : 8);
            if (pos + run1 > 64)
                break;
            pos += run1;
            const int mag = rnd(6) == 0 ? 10 + rnd(60) : 1 + rnd(3);
            v.push_back({run1, rnd(2) ? mag : -mag});
        }
        return v;
    }

    std::mt19937 rng_;
    int cf_;
};

struct CodedPicture {
    int pd, kind;
    bool single_ref;
    std::vector<int> skipped; // 1 where the macroblock is skipped
    std::vector<InterMb> mbs;
};

// Writes a picture's syntax in one entropy mode.
std::vector<uint8_t> write_picture(const SpsValues& sps, const PpsValues& pps, const CodedPicture& p,
                                   std::array<int, 6>* b_direction)
{
    SliceHeaderValues sh;
    sh.picture_distance = p.pd;
    sh.slice_type = p.kind == 2 ? 0 : 1;
    sh.single_ref = p.single_ref;
    BitWriter bw;
    write_slice_header(bw, sh, sps, pps, 1);
    InterSliceWriter w(sps.mb_width, sps.chroma_format_idc, pps.arithmetic, p.kind, p.kind == 2 && !p.single_ref,
                       pps.fixed_qp);
    w.set_b_direction(*b_direction);
    const size_t n = p.skipped.size();
    for (size_t a = 0; a < n; ++a) {
        if (p.skipped[a])
            w.skip(bw, a + 1 == n);
        else
            w.coded(bw, p.mbs[a], a + 1 == n);
    }
    *b_direction = w.b_direction();
    return nal_unit(1, w.payload(bw));
}

// Draws a picture's syntax; a macroblock whose arithmetic contexts would need a
// symmetric neighbour's derived difference (unknown here) is drawn again.
CodedPicture draw_picture(RandomSyntax& r, const SpsValues& sps, const PpsValues& pps, int pd, int kind, int refs,
                          std::array<int, 6>* b_direction)
{
    CodedPicture p{pd, kind, refs < 2, {}, {}};
    const int n = sps.mb_width * sps.mb_height;
    InterSliceWriter w(sps.mb_width, sps.chroma_format_idc, true, kind, kind == 2 && refs == 2, pps.fixed_qp);
    w.set_b_direction(*b_direction);
    BitWriter bw;
    for (int a = 0; a < n; ++a) {
        const bool last = a + 1 == n;
        if (r.rnd(5) == 0) {
            w.skip(bw, last);
            p.skipped.push_back(1);
            p.mbs.emplace_back();
            continue;
        }
        for (;;) {
            const InterMb m = r.next(kind, refs);
            InterSliceWriter trial = w;
            BitWriter tb = bw;
            try {
                trial.coded(tb, m, last);
            } catch (const std::logic_error&) {
                continue;
            }
            w = trial;
            bw = tb;
            p.skipped.push_back(0);
            p.mbs.push_back(m);
            break;
        }
    }
    *b_direction = w.b_direction();
    return p;
}

} // namespace

// The same P and B syntax (every macroblock type, reference indices, residuals and
// quantiser deltas) written in variable-length and in arithmetic coding decodes to the
// same pictures, at both depths and in every chroma format. Pictures: I0, P2 (one
// reference), B1, P4 (two references), B3.
TEST_F(InterCoding, ArithmeticAndVariableLengthDecodeAlike)
{
    for (const Config& c : kConfigs) {
        if (c.aec)
            continue; // each configuration once; both modes are written below
        for (unsigned seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(name(c) + " seed " + std::to_string(seed));
            SpsValues sps = make_sps(c, 5, 4);
            RandomSyntax r(seed * 977u + unsigned(c.depth * 10 + c.cf), c.cf);
            PpsValues pps = make_pps(c);
            std::array<int, 6> dir{};
            std::vector<CodedPicture> pics;
            const int order[4][3] = {{2, 2, 1}, {1, 3, 1}, {4, 2, 2}, {3, 3, 1}}; // distance, kind, references
            for (const auto& o : order) // the B directions carry over into the next picture
                pics.push_back(draw_picture(r, sps, pps, o[0], o[1], o[2], &dir));
            std::vector<Planes> decoded[2];
            for (int mode = 0; mode < 2; ++mode) {
                PpsValues pm = pps;
                pm.arithmetic = mode == 1;
                std::array<int, 6> d{};
                std::vector<std::vector<uint8_t>> s{headers(sps, pm)};
                s.push_back(i_picture(sps, pm, 0, 111 + seed));
                for (const CodedPicture& p : pics)
                    s.push_back(write_picture(sps, pm, p, &d));
                s.push_back(inter_picture(sps, pm, 6, 2, all_skip())); // lets P4 out
                decoded[mode] = decode_all(s);
            }
            ASSERT_EQ(decoded[0].size(), 5u);
            ASSERT_EQ(decoded[1].size(), decoded[0].size());
            for (size_t i = 0; i < decoded[0].size(); ++i)
                EXPECT_PLANES_EQ(decoded[1][i], decoded[0][i], "picture " << i);
            // The residuals and vectors change the pictures: none equals its neighbour.
            for (size_t i = 1; i < decoded[0].size(); ++i)
                EXPECT_NE(diff(decoded[0][i], decoded[0][i - 1]), "") << i;
        }
    }
}

// P pictures with two references pick per partition the picture the index names: 0 the
// latest reference (P1, the I picture shifted), 1 the one before (I0). Zero vectors give
// the chosen picture's co-located samples; one vector for the whole picture on index 1
// gives I0 shifted (the distances make every scaled neighbour vector equal).
TEST_F(InterCoding, MultiReferencePPictures)
{
    const Mv kP1{8, -12}, v{-5, 9};
    struct Case {
        const char* what;
        std::function<InterMb(int x, int y)> mb;
        std::function<void(Planes& model, const Planes& i0, const Planes& p1, int x, int y)> region;
    };
    const Case cases[] = {
        {"checkerboard",
         [](int x, int y) {
             InterMb m;
             m.ref_idx[0] = (x + y) & 1;
             return m;
         },
         [](Planes& model, const Planes& i0, const Planes& p1, int x, int y) {
             paste(model, (x + y) & 1 ? i0 : p1, 16 * x, 16 * y, 16, 16);
         }},
        {"8x8 blocks",
         [](int x, int y) {
             InterMb m;
             m.type = SVAC_MB_P8x8;
             for (int k = 0; k < 4; ++k)
                 m.ref_idx[k] = (k + x + 2 * y) % 3 == 0;
             return m;
         },
         [](Planes& model, const Planes& i0, const Planes& p1, int x, int y) {
             for (int k = 0; k < 4; ++k)
                 paste(model, (k + x + 2 * y) % 3 == 0 ? i0 : p1, 16 * x + 8 * (k & 1), 16 * y + 8 * (k >> 1), 8, 8);
         }},
        {"16x8 and 8x16",
         [](int x, int y) {
             InterMb m;
             m.type = (x + y) & 1 ? SVAC_MB_P16x8 : SVAC_MB_P8x16;
             m.ref_idx[0] = x & 1;
             m.ref_idx[1] = !(x & 1);
             return m;
         },
         [](Planes& model, const Planes& i0, const Planes& p1, int x, int y) {
             const bool h = (x + y) & 1;
             const Planes& first = x & 1 ? i0 : p1;
             const Planes& second = x & 1 ? p1 : i0;
             paste(model, first, 16 * x, 16 * y, h ? 16 : 8, h ? 8 : 16);
             paste(model, second, 16 * x + (h ? 0 : 8), 16 * y + (h ? 8 : 0), h ? 16 : 8, h ? 8 : 16);
         }},
        {"one vector on index 1",
         [v](int x, int y) {
             InterMb m;
             m.ref_idx[0] = 1;
             m.mvd[0] = x == 0 && y == 0 ? v : Mv{};
             return m;
         },
         [v](Planes& model, const Planes& i0, const Planes&, int x, int y) {
             paste(model, predict(i0, v), 16 * x, 16 * y, 16, 16);
         }},
    };
    for (const Config& c : kConfigs)
        for (const Case& k : cases) {
            SpsValues sps = make_sps(c);
            PpsValues pps = make_pps(c);
            pps.loop_filter_disable = true; // the model leaves out the edges' filtering
            std::vector<std::vector<uint8_t>> s{headers(sps, pps)};
            s.push_back(i_picture(sps, pps, 0, 121));
            s.push_back(inter_picture(sps, pps, 1, 2, uniform(SVAC_MB_P16x16, kP1)));
            s.push_back(inter_picture(
                sps, pps, 2, 2,
                [&](InterSliceWriter& w, BitWriter& bw, int a, bool last) {
                    w.coded(bw, k.mb(a % sps.mb_width, a / sps.mb_width), last);
                },
                false));
            const std::vector<Planes> out = decode_all(s);
            ASSERT_EQ(out.size(), 3u) << name(c) << " " << k.what;
            const Planes& i0 = out[0];
            const Planes& p1 = out[1];
            EXPECT_PLANES_EQ(p1, predict(i0, kP1), name(c));
            Planes model = i0;
            for (int y = 0; y < sps.mb_height; ++y)
                for (int x = 0; x < sps.mb_width; ++x)
                    k.region(model, i0, p1, x, y);
            EXPECT_PLANES_EQ(out[2], model, name(c) << " " << k.what);
        }
}

// Index 2 of a frame P picture (arithmetic coding can code it) names no picture: the
// picture is refused.
TEST_F(InterCoding, ReferenceIndexBeyondTheTwoPicturesIsRefused)
{
    const Config c{true, 0, 1};
    SpsValues sps = make_sps(c);
    PpsValues pps = make_pps(c);
    std::vector<std::vector<uint8_t>> s{headers(sps, pps)};
    s.push_back(i_picture(sps, pps, 0, 131));
    s.push_back(inter_picture(sps, pps, 1, 2, all_skip()));
    s.push_back(inter_picture(
        sps, pps, 2, 2,
        [](InterSliceWriter& w, BitWriter& bw, int a, bool last) {
            InterMb m;
            m.ref_idx[0] = a == 5 ? 2 : 0;
            w.coded(bw, m, last);
        },
        false));
    SVAC_Close(ctx);
    ctx = SVAC_Open(nullptr);
    for (size_t i = 0; i + 1 < s.size(); ++i)
        EXPECT_GE(decode(s[i]), 0);
    EXPECT_EQ(decode(s.back()), -2);
}
}  // namespace InterCodingTest_cpp
