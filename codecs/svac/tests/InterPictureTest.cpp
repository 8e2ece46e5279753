// P and B pictures decoded from writer streams against whole-picture models.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>

#include "MacroblockTestUtil.h"
#include "SvacInterWriter.h"

using namespace svac_test;

namespace {

class InterPicture : public DecoderTest {
protected:
    void SetUp() override
    {
        DecoderTest::SetUp();
        fill_missing_mc(&svac_dsp);
    }

    // Decodes the units one call each, in a fresh context, and collects the pictures
    // put out.
    std::vector<Planes> decode_all(const std::vector<std::vector<uint8_t>>& units)
    {
        SVAC_Close(ctx);
        ctx = SVAC_Open(nullptr);
        std::vector<Planes> out;
        for (const std::vector<uint8_t>& u : units) {
            EXPECT_GE(decode(u), 0);
            Planes p;
            while (take_picture(ctx, &p))
                out.push_back(p);
        }
        return out;
    }
};

struct Config {
    bool aec;
    int depth; // luma bit depth minus 8
    int cf;    // chroma format
};

const Config kConfigs[] = {
    {false, 0, 1}, {true, 0, 1}, {false, 2, 1}, {true, 2, 1}, {false, 0, 2}, {true, 0, 2}, {false, 0, 0}, {true, 2, 2},
};

std::string name(const Config& c)
{
    return std::string(c.aec ? "arithmetic" : "vlc") + " depth+" + std::to_string(c.depth) + " format " +
           std::to_string(c.cf);
}

SpsValues make_sps(const Config& c, int w = 4, int h = 3)
{
    SpsValues s;
    s.mb_width = w;
    s.mb_height = h;
    s.chroma_format_idc = c.cf;
    s.bit_depth_luma_minus8 = s.bit_depth_chroma_minus8 = c.depth;
    return s;
}

PpsValues make_pps(const Config& c)
{
    PpsValues p;
    p.arithmetic = c.aec;
    p.pic_qp = 26;
    return p;
}

// Textured intra macroblocks: 8x8 prediction with coded coefficients in every block.
std::vector<IntraMb> textured(int count, int cf, unsigned seed)
{
    std::mt19937 rng(seed);
    auto rnd = [&](int n) { return int(rng() % unsigned(n)); };
    std::vector<IntraMb> mbs;
    mbs.resize(size_t(count));
    for (IntraMb& m : mbs) {
        m.type = 1;
        m.cbp = 15 | (cf == 1 ? 0x30 : (cf == 2 ? 0xF0 : 0));
        auto coefs = [&] {
            std::vector<Coef> v;
            int pos = 0;
            for (int k = 0; k < 8; ++k) {
                const int run1 = 1 + rnd(4);
                if (pos + run1 > 64)
                    break;
                pos += run1;
                const int mag = 1 + rnd(k == 0 ? 40 : 8);
                v.push_back({run1, rnd(2) ? mag : -mag});
            }
            return v;
        };
        for (int i = 0; i < 4; ++i) {
            m.luma[i] = coefs();
            m.chroma[i] = coefs();
        }
    }
    return mbs;
}

std::vector<uint8_t> i_picture(const SpsValues& sps, const PpsValues& pps, int pd, unsigned seed, bool idr = true,
                               bool enh = false)
{
    SliceHeaderValues sh;
    sh.picture_distance = pd;
    const int n = (enh ? 4 : 1) * sps.mb_width * sps.mb_height;
    return intra_slice(sps, pps, sh, textured(n, sps.chroma_format_idc, seed), enh ? (idr ? 4 : 3) : (idr ? 2 : 1));
}

using MbFill = std::function<void(InterSliceWriter&, BitWriter&, int addr, bool last)>;

// One P (kind 2) or B (kind 3) picture whose macroblocks fill() writes.
std::vector<uint8_t> inter_picture(const SpsValues& sps, const PpsValues& pps, int pd, int kind, const MbFill& fill,
                                   bool single_ref = true, bool enh = false)
{
    const int scale = enh ? 2 : 1;
    SliceHeaderValues sh;
    sh.picture_distance = pd;
    sh.slice_type = kind == 2 ? 0 : 1;
    sh.single_ref = single_ref;
    BitWriter bw;
    write_slice_header(bw, sh, sps, pps, enh ? 3 : 1);
    const bool ref_syntax = kind == 2 && !single_ref;
    InterSliceWriter w(scale * sps.mb_width, sps.chroma_format_idc, pps.arithmetic, kind, ref_syntax, pps.fixed_qp);
    const int n = scale * scale * sps.mb_width * sps.mb_height;
    for (int a = 0; a < n; ++a)
        fill(w, bw, a, a + 1 == n);
    return nal_unit(enh ? 3 : 1, w.payload(bw));
}

MbFill all_skip()
{
    return [](InterSliceWriter& w, BitWriter& bw, int, bool last) { w.skip(bw, last); };
}

// Every macroblock of the given type with one vector v: the first codes v as its
// difference, the others (whose neighbours all carry v) code none.
MbFill uniform(int type, Mv v)
{
    return [type, v](InterSliceWriter& w, BitWriter& bw, int addr, bool last) {
        InterMb m;
        m.type = type;
        const Mv d = addr == 0 ? v : Mv{};
        m.mvd[0] = m.mvd[1] = d;
        w.coded(bw, m, last);
    };
}

// Whole-picture model of one list's prediction with vector v (quarter samples).
Planes predict(const Planes& ref, Mv v)
{
    Planes out = ref;
    const int maxv = ref.bit_depth > 8 ? 1023 : 255;
    auto clampi = [](int a, int lo, int hi) { return a < lo ? lo : (a > hi ? hi : a); };
    for (int y = 0; y < ref.height; ++y)
        for (int x = 0; x < ref.width; ++x) {
            const int qx = 4 * x + v.x, qy = 4 * y + v.y;
            const int ix = qx >> 2, iy = qy >> 2;
            auto s = [&](int i, int j) {
                return int(ref.Y(clampi(ix + i, 0, ref.width - 1), clampi(iy + j, 0, ref.height - 1)));
            };
            out.y[size_t(y) * size_t(ref.width) + size_t(x)] = uint16_t(luma_model(s, qx & 3, qy & 3, maxv));
        }
    if (ref.u.empty())
        return out;
    const bool is422 = ref.chroma_format == 2;
    for (int y = 0; y < ref.ch; ++y)
        for (int x = 0; x < ref.cw; ++x) {
            const int qx = 8 * x + v.x;
            const int qy = is422 ? 4 * y + v.y : 8 * y + v.y;
            const int cx = qx >> 3, cy = is422 ? qy >> 2 : qy >> 3;
            const int fx = qx & 7, fy = is422 ? (qy << 1) & 7 : qy & 7;
            for (int p = 0; p < 2; ++p) {
                const std::vector<uint16_t>& pl = p ? ref.v : ref.u;
                auto s = [&](int i, int j) {
                    return int(pl[size_t(clampi(cy + j, 0, ref.ch - 1)) * size_t(ref.cw) +
                                  size_t(clampi(cx + i, 0, ref.cw - 1))]);
                };
                (p ? out.v : out.u)[size_t(y) * size_t(ref.cw) + size_t(x)] = uint16_t(chroma_model(s, fx, fy));
            }
        }
    return out;
}

Planes average(const Planes& a, const Planes& b)
{
    Planes out = a;
    auto avg = [](std::vector<uint16_t>& o, const std::vector<uint16_t>& x, const std::vector<uint16_t>& y) {
        for (size_t i = 0; i < o.size(); ++i)
            o[i] = uint16_t((x[i] + y[i] + 1) >> 1);
    };
    avg(out.y, a.y, b.y);
    avg(out.u, a.u, b.u);
    avg(out.v, a.v, b.v);
    return out;
}

// First differing sample, for messages.
std::string diff(const Planes& a, const Planes& b)
{
    auto first = [](const char* n, const std::vector<uint16_t>& x, const std::vector<uint16_t>& y, int w) {
        if (x.size() != y.size())
            return std::string(n) + " sizes differ";
        for (size_t i = 0; i < x.size(); ++i)
            if (x[i] != y[i])
                return std::string(n) + " at (" + std::to_string(i % size_t(w)) + ", " +
                       std::to_string(i / size_t(w)) + "): " + std::to_string(x[i]) + " vs " + std::to_string(y[i]);
        return std::string();
    };
    std::string r = first("Y", a.y, b.y, a.width);
    if (r.empty())
        r = first("U", a.u, b.u, a.cw);
    if (r.empty())
        r = first("V", a.v, b.v, a.cw);
    return r;
}

#define EXPECT_PLANES_EQ(a, b, what) EXPECT_EQ(diff(a, b), "") << what

} // namespace

// A P picture of skipped macroblocks (no neighbours with motion: predictor 0) is its
// reference picture, in both entropy modes, at both depths and in every chroma format.
TEST_F(InterPicture, SkipPictureEqualsItsReference)
{
    for (const Config& c : kConfigs) {
        SpsValues sps = make_sps(c);
        PpsValues pps = make_pps(c);
        std::vector<std::vector<uint8_t>> s{headers(sps, pps)};
        s.push_back(i_picture(sps, pps, 0, 7));
        s.push_back(inter_picture(sps, pps, 1, 2, all_skip()));
        const std::vector<Planes> out = decode_all(s);
        ASSERT_EQ(out.size(), 2u) << name(c);
        EXPECT_PLANES_EQ(out[1], out[0], name(c));
    }
}

// One integer vector for the whole picture without residual: the reference shifted,
// with the samples beyond its edges replicated (also for a block wholly outside it).
TEST_F(InterPicture, IntegerVectorShiftsTheReferenceWithEdgeClamping)
{
    const Mv kVectors[] = {{8, 4}, {-12, 8}, {4, 0}, {0, -20}, {-400, 300}, {16 * 64 + 4, -16 * 64}};
    for (const Config& c : kConfigs)
        for (Mv v : kVectors) {
            SpsValues sps = make_sps(c);
            PpsValues pps = make_pps(c);
            std::vector<std::vector<uint8_t>> s{headers(sps, pps)};
            s.push_back(i_picture(sps, pps, 0, 11));
            s.push_back(inter_picture(sps, pps, 1, 2, uniform(SVAC_MB_P16x16, v)));
            const std::vector<Planes> out = decode_all(s);
            ASSERT_EQ(out.size(), 2u) << name(c);
            EXPECT_PLANES_EQ(out[1], predict(out[0], v), name(c) << " vector " << v.x << "," << v.y);
        }
}

// Fractional vectors match the whole-picture model of the interpolation filters, near
// the edges too (where the edge emulation supplies the filter window).
TEST_F(InterPicture, FractionalVectorsMatchTheFilterModel)
{
    const Mv kVectors[] = {{1, 0}, {2, 0}, {3, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 1}, {3, 1}, {1, 3}, {3, 3},
                           {2, 1}, {1, 2}, {3, 2}, {2, 3}, {2, 2}, {-5, 7}, {13, -9}, {-63, -61}};
    for (bool aec : {false, true})
        for (int cf : {1, 2})
            for (Mv v : kVectors) {
                const Config c{aec, 0, cf};
                SpsValues sps = make_sps(c);
                PpsValues pps = make_pps(c);
                std::vector<std::vector<uint8_t>> s{headers(sps, pps)};
                s.push_back(i_picture(sps, pps, 0, 3));
                s.push_back(inter_picture(sps, pps, 1, 2, uniform(SVAC_MB_P16x16, v)));
                const std::vector<Planes> out = decode_all(s);
                ASSERT_EQ(out.size(), 2u);
                EXPECT_PLANES_EQ(out[1], predict(out[0], v), name(c) << " vector " << v.x << "," << v.y);
            }
}

// B pictures between an I picture (distance 0) and a P picture (distance 2, the
// reference shifted by P_V): forward, backward, symmetric (backward vector derived by
// the distances) and temporal direct (from the P picture's co-located vectors).
TEST_F(InterPicture, BPicturesAgainstTheirModels)
{
    const Mv kP{8, -8};
    struct Case {
        const char* what;
        MbFill fill;
        std::function<Planes(const Planes& i0, const Planes& p)> model;
    };
    const Mv f{8, 4};
    const Case cases[] = {
        {"forward", uniform(8, f), [&](const Planes& i0, const Planes&) { return predict(i0, f); }},
        {"backward", uniform(9, f), [&](const Planes&, const Planes& p) { return predict(p, f); }},
        // Distances 2 and 2: the backward vector is -f; the two predictions average.
        {"symmetric", uniform(10, f),
         [&](const Planes& i0, const Planes& p) { return average(predict(i0, f), predict(p, Mv{-f.x, -f.y})); }},
        // Co-located (8, -8) to a reference 4 away: forward (4, -4), backward (-4, 4).
        {"skip", all_skip(),
         [](const Planes& i0, const Planes& p) { return average(predict(i0, Mv{4, -4}), predict(p, Mv{-4, 4})); }},
        {"direct", uniform(7, Mv{}),
         [](const Planes& i0, const Planes& p) { return average(predict(i0, Mv{4, -4}), predict(p, Mv{-4, 4})); }},
    };
    for (const Config& c : kConfigs)
        for (const Case& k : cases) {
            SpsValues sps = make_sps(c);
            PpsValues pps = make_pps(c);
            std::vector<std::vector<uint8_t>> s{headers(sps, pps)};
            s.push_back(i_picture(sps, pps, 0, 5));
            s.push_back(inter_picture(sps, pps, 2, 2, uniform(SVAC_MB_P16x16, kP)));
            s.push_back(inter_picture(sps, pps, 1, 3, k.fill));
            s.push_back(inter_picture(sps, pps, 3, 2, all_skip())); // lets the P picture out
            const std::vector<Planes> out = decode_all(s);
            ASSERT_EQ(out.size(), 3u) << name(c) << " " << k.what;
            const Planes& i0 = out[0];
            const Planes& p = out[2];
            EXPECT_PLANES_EQ(p, predict(i0, kP), name(c) << " " << k.what);
            EXPECT_PLANES_EQ(out[1], k.model(i0, p), name(c) << " " << k.what);
        }
}

// Pictures decoded as I0 P3 B1 B2 P6 come out in display order I0 B1 B2 P3.
TEST_F(InterPicture, OutputInDisplayOrder)
{
    for (bool aec : {false, true}) {
        const Config c{aec, 0, 1};
        SpsValues sps = make_sps(c);
        PpsValues pps = make_pps(c);
        std::vector<std::vector<uint8_t>> s{headers(sps, pps)};
        s.push_back(i_picture(sps, pps, 0, 9));
        s.push_back(inter_picture(sps, pps, 3, 2, uniform(SVAC_MB_P16x16, Mv{8, 0})));
        s.push_back(inter_picture(sps, pps, 1, 3, uniform(9, Mv{}))); // = P3
        s.push_back(inter_picture(sps, pps, 2, 3, uniform(8, Mv{}))); // = I0
        s.push_back(inter_picture(sps, pps, 6, 2, all_skip()));
        const std::vector<Planes> out = decode_all(s);
        ASSERT_EQ(out.size(), 4u);
        const Planes p3 = predict(out[0], Mv{8, 0});
        EXPECT_PLANES_EQ(out[1], p3, "B1");
        EXPECT_PLANES_EQ(out[2], out[0], "B2");
        EXPECT_PLANES_EQ(out[3], p3, "P3");
    }
}

// An IDR picture after B pictures restarts the picture distances: the P picture still
// held comes out at the IDR picture, and the IDR picture itself at the next picture.
TEST_F(InterPicture, IdrAfterBPicturesLosesNoPicture)
{
    for (bool aec : {false, true}) {
        const Config c{aec, 0, 1};
        SpsValues sps = make_sps(c);
        PpsValues pps = make_pps(c);
        std::vector<std::vector<uint8_t>> s{headers(sps, pps)};
        s.push_back(i_picture(sps, pps, 0, 9));
        s.push_back(inter_picture(sps, pps, 3, 2, uniform(SVAC_MB_P16x16, Mv{8, 0})));
        s.push_back(inter_picture(sps, pps, 1, 3, uniform(9, Mv{})));
        s.push_back(inter_picture(sps, pps, 2, 3, uniform(8, Mv{})));
        s.push_back(i_picture(sps, pps, 0, 21)); // a new IDR picture
        s.push_back(inter_picture(sps, pps, 3, 2, all_skip()));
        const std::vector<Planes> out = decode_all(s);
        ASSERT_EQ(out.size(), 5u) << aec;
        const Planes p3 = predict(out[0], Mv{8, 0});
        EXPECT_PLANES_EQ(out[3], p3, "P3 at the IDR picture");
        EXPECT_FALSE(out[4].y == out[0].y) << "the second IDR picture comes out last";
    }
}

// Residual on top of the prediction: the same picture as an intra-free model cannot
// give, so the check is that VLC pictures with coefficients decode (cbp codes, the
// quantiser delta and the inter tables) and differ from the prediction only in the
// coded blocks.
TEST_F(InterPicture, ResidualChangesOnlyCodedBlocks)
{
    const Config c{false, 0, 1};
    SpsValues sps = make_sps(c, 2, 1);
    PpsValues pps = make_pps(c);
    pps.loop_filter_disable = true;
    std::vector<std::vector<uint8_t>> s{headers(sps, pps)};
    s.push_back(i_picture(sps, pps, 0, 13));
    s.push_back(inter_picture(sps, pps, 1, 2, [](InterSliceWriter& w, BitWriter& bw, int addr, bool last) {
        InterMb m;
        if (addr == 1) {
            m.cbp = 1 << 3 | 16; // bottom-right luma block, Cb
            m.qp_delta = 2;
            m.luma[3] = {{1, 20}, {2, -3}};
            m.chroma[0] = {{1, 9}};
        }
        w.coded(bw, m, last);
    }));
    const std::vector<Planes> out = decode_all(s);
    ASSERT_EQ(out.size(), 2u);
    const Planes& r = out[0];
    const Planes& p = out[1];
    int changed_luma = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            const bool coded = x >= 24 && y >= 8;
            if (!coded) {
                EXPECT_EQ(p.Y(x, y), r.Y(x, y)) << x << "," << y;
            }
            changed_luma += p.Y(x, y) != r.Y(x, y);
        }
    EXPECT_GT(changed_luma, 32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            EXPECT_EQ(p.V(x, y), r.V(x, y));
            if (x < 8) {
                EXPECT_EQ(p.U(x, y), r.U(x, y));
            }
        }
    EXPECT_NE(p.U(12, 4), r.U(12, 4));
}

namespace {

// The model picture with the given region (luma samples, chroma scaled by the format)
// taken from another picture.
void paste(Planes& to, const Planes& from, int x0, int y0, int w, int h)
{
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            to.y[size_t(y) * size_t(to.width) + size_t(x)] = from.Y(x, y);
    if (to.u.empty())
        return;
    const int sy = to.chroma_format == 2 ? 1 : 2;
    for (int y = y0 / sy; y < (y0 + h) / sy; ++y)
        for (int x = x0 / 2; x < (x0 + w) / 2; ++x) {
            to.u[size_t(y) * size_t(to.cw) + size_t(x)] = from.U(x, y);
            to.v[size_t(y) * size_t(to.cw) + size_t(x)] = from.V(x, y);
        }
}

} // namespace

// P partitions of a one-macroblock picture: the differences in bit order after the
// predictors worked out by hand (no neighbour macroblocks; the partitions predict from
// each other), each partition predicted with its own vector through the 16x16 or the
// 8x8 path.
TEST_F(InterPicture, PPartitions)
{
    struct Case {
        int type;
        std::vector<Mv> mvds, left; // bits, and left magnitudes for the contexts
        std::vector<std::pair<std::array<int, 4>, Mv>> regions; // x, y, w, h -> vector
    };
    const Case cases[] = {
        // Upper: no neighbour, p = 0. Lower: only B (the upper partition): p = (4, 8).
        {SVAC_MB_P16x8, {{4, 8}, {-12, 0}}, {}, {{{0, 0, 16, 8}, {4, 8}}, {{0, 8, 16, 8}, {-8, 8}}}},
        // Left: p = 0. Right: only A: p = (0, -8).
        {SVAC_MB_P8x16, {{0, -8}, {16, 8}}, {{}, {0, 8}}, {{{0, 0, 8, 16}, {0, -8}}, {{8, 0, 8, 16}, {16, 0}}}},
        // 5: p = 0; 6: only A, p = (8, 0); 9: median of 0, (8, 0), (8, 8) is C' = (8, 8);
        // 10: D (entry 5) for C, median of (0, 8), (8, 8), (8, 0) is C' = (8, 0).
        {SVAC_MB_P8x8, {{8, 0}, {0, 8}, {-8, 0}, {0, -4}}, {{}, {8, 0}, {}, {8, 0}},
         {{{0, 0, 8, 8}, {8, 0}}, {{8, 0, 8, 8}, {8, 8}}, {{0, 8, 8, 8}, {0, 8}}, {{8, 8, 8, 8}, {8, -4}}}},
    };
    for (bool aec : {false, true})
        for (int cf : {1, 2})
            for (const Case& k : cases) {
                const Config c{aec, 0, cf};
                SpsValues sps = make_sps(c, 1, 1);
                PpsValues pps = make_pps(c);
                pps.loop_filter_disable = true; // the model leaves out the internal edges' filtering
                std::vector<std::vector<uint8_t>> s{headers(sps, pps)};
                s.push_back(i_picture(sps, pps, 0, 21));
                s.push_back(inter_picture(sps, pps, 1, 2, [&](InterSliceWriter& w, BitWriter& bw, int, bool last) {
                    InterMb m;
                    m.type = k.type;
                    m.mvds = k.mvds;
                    m.left = k.left;
                    w.coded(bw, m, last);
                }));
                const std::vector<Planes> out = decode_all(s);
                ASSERT_EQ(out.size(), 2u);
                Planes model = out[0];
                for (const auto& [r, v] : k.regions)
                    paste(model, predict(out[0], v), r[0], r[1], r[2], r[3]);
                EXPECT_PLANES_EQ(out[1], model, name(c) << " type " << k.type);
            }
}

// B_8X8 with sub-types backward, direct, forward, direct over an intra co-located
// macroblock: direct blocks take the neighbour prediction (zero vectors here, both
// lists), block 3 copies block 1, the forward block 2 predicts from block 1's list-0
// entry, and the backward difference comes after all forward work.
TEST_F(InterPicture, BSubMacroblocks)
{
    for (bool aec : {false, true}) {
        const Config c{aec, 0, 1};
        SpsValues sps = make_sps(c, 1, 1);
        PpsValues pps = make_pps(c);
        pps.loop_filter_disable = true; // the model leaves out the internal edges' filtering
        std::vector<std::vector<uint8_t>> s{headers(sps, pps)};
        s.push_back(i_picture(sps, pps, 0, 31));
        SliceHeaderValues sh;
        sh.picture_distance = 2;
        sh.slice_type = 0;
        s.push_back(intra_slice(sps, pps, sh, textured(1, 1, 32), 1)); // intra P picture
        const Mv fwd{4, 8}, bwd{-8, 12};
        s.push_back(inter_picture(sps, pps, 1, 3, [&](InterSliceWriter& w, BitWriter& bw, int, bool last) {
            InterMb m;
            m.type = 29;
            const int sub[4] = {2, 0, 1, 0};
            std::copy(sub, sub + 4, m.sub);
            m.mvds = {fwd, bwd};
            w.coded(bw, m, last);
        }));
        s.push_back(inter_picture(sps, pps, 3, 2, all_skip()));
        const std::vector<Planes> out = decode_all(s);
        ASSERT_EQ(out.size(), 3u);
        const Planes& i0 = out[0];
        const Planes& p = out[2];
        Planes model = average(i0, p);
        paste(model, predict(p, bwd), 0, 0, 8, 8);
        paste(model, predict(i0, fwd), 0, 8, 8, 8);
        EXPECT_PLANES_EQ(out[1], model, name(c));
    }
}

// Field P pictures read two-bit reference indices: 2 and 3 have no picture and fail
// with -2, as does 1 while the layer has a single reference.
TEST_F(InterPicture, FieldReferenceIndices)
{
    const Config c{false, 0, 1};
    SpsValues sps = make_sps(c, 2, 2);
    sps.progressive = false;
    PpsValues pps = make_pps(c);
    for (int ref : {0, 1, 2, 3}) {
        SliceHeaderValues ih;
        ih.field_pic = true;
        std::vector<std::vector<uint8_t>> s{headers(sps, pps)};
        s.push_back(intra_slice(sps, pps, ih, textured(4, 1, 41), 2));
        SliceHeaderValues sh = ih;
        sh.picture_distance = 1;
        sh.slice_type = 0;
        BitWriter bw;
        write_slice_header(bw, sh, sps, pps, 1);
        InterSliceWriter w(2, 1, false, 2, true, false);
        w.set_field(true);
        for (int a = 0; a < 4; ++a) {
            InterMb m;
            m.ref_idx[0] = ref;
            w.coded(bw, m, a == 3);
        }
        SVAC_Close(ctx);
        ctx = SVAC_Open(nullptr);
        EXPECT_GE(decode(s[0]), 0);
        EXPECT_GE(decode(s[1]), 0);
        const int r = decode(nal_unit(1, w.payload(bw)));
        if (ref == 0) {
            EXPECT_GE(r, 0);
        } else {
            EXPECT_EQ(r, -2) << ref;
        }
    }
}

// The portable and the SSSE3 functions give the same pictures on the writer streams.
TEST_F(InterPicture, FeatureWordsAgree)
{
    const SVAC_Dsp saved = svac_dsp;
    auto run = [&](uint32_t word, const Config& c) {
        svac_dsp_install(&svac_dsp, word);
        fill_missing_mc(&svac_dsp);
        SpsValues sps = make_sps(c);
        PpsValues pps = make_pps(c);
        std::vector<std::vector<uint8_t>> s{headers(sps, pps)};
        s.push_back(i_picture(sps, pps, 0, 51));
        s.push_back(inter_picture(sps, pps, 2, 2, uniform(SVAC_MB_P16x16, Mv{-7, 5})));
        s.push_back(inter_picture(sps, pps, 1, 3, uniform(10, Mv{3, -9})));
        s.push_back(inter_picture(sps, pps, 3, 2, uniform(SVAC_MB_P16x16, Mv{13, 2})));
        return decode_all(s);
    };
    for (const Config& c : kConfigs) {
        const std::vector<Planes> a = run(0, c);
        const std::vector<Planes> b = run(SVAC_CPU_SSSE3_BIT, c);
        ASSERT_EQ(a.size(), 3u);
        ASSERT_EQ(b.size(), a.size());
        for (size_t i = 0; i < a.size(); ++i)
            EXPECT_PLANES_EQ(a[i], b[i], name(c) << " picture " << i);
    }
    svac_dsp = saved;
}

// Both layers of a scalable sequence: each layer's P picture predicts from that layer's
// own reference picture, with its own vectors.
TEST_F(InterPicture, TwoLayers)
{
    for (const Config& c : kConfigs) {
        SpsValues sps = make_sps(c, 2, 2);
        sps.svc = true;
        PpsValues pps = make_pps(c);
        const Mv vb{-8, 4}, ve{6, -3};
        std::vector<std::vector<uint8_t>> s{headers(sps, pps)};
        s.push_back(i_picture(sps, pps, 0, 61));
        s.push_back(i_picture(sps, pps, 0, 62, true, true));
        s.push_back(inter_picture(sps, pps, 1, 2, uniform(SVAC_MB_P16x16, vb)));
        s.push_back(inter_picture(sps, pps, 1, 2, uniform(SVAC_MB_P16x16, ve), true, true));
        const std::vector<Planes> out = decode_all(s);
        ASSERT_EQ(out.size(), 4u) << name(c);
        ASSERT_EQ(out[0].layer, 0);
        ASSERT_EQ(out[1].layer, 1);
        ASSERT_EQ(out[2].layer, 0);
        ASSERT_EQ(out[3].layer, 1);
        EXPECT_PLANES_EQ(out[2], predict(out[0], vb), name(c) << " base");
        EXPECT_PLANES_EQ(out[3], predict(out[1], ve), name(c) << " enhancement");
    }
}

// After the sequence changes depth or chroma format without an IDR picture, the kept
// reference pictures have another layout: a P picture does not predict from them (it
// read past their planes) and is refused.
TEST_F(InterPicture, ReferenceOfAnotherLayoutIsNotUsed)
{
    const Config first{false, 0, 1};
    const Config changes[] = {{false, 2, 1}, {false, 0, 2}, {false, 0, 0}};
    for (const Config& c : changes) {
            SpsValues sps0 = make_sps(first);
            SpsValues sps1 = make_sps(c);
            PpsValues pps = make_pps(first);
            std::vector<std::vector<uint8_t>> s{headers(sps0, pps)};
            s.push_back(i_picture(sps0, pps, 0, 71));
            s.push_back(headers(sps1, pps));
            s.push_back(inter_picture(sps1, pps, 1, 2, uniform(SVAC_MB_P16x16, Mv{-5, 3})));
            SVAC_Close(ctx);
            ctx = SVAC_Open(nullptr);
            EXPECT_GE(decode(s[0]), 0);
            EXPECT_GE(decode(s[1]), 0);
            EXPECT_GE(decode(s[2]), 0);
            EXPECT_EQ(decode(s[3]), -2) << name(c);
    }
}

// Two-partition B types in a one-macroblock picture (I0 at distance 0, P at 2, B at 1):
// forward upper half and backward lower half; symmetric left and right halves whose
// backward vectors are the negated forward ones, the right one predicted from the left.
TEST_F(InterPicture, BTwoPartitionTypes)
{
    const Mv a{4, 8}, b{-8, 4};
    struct Case {
        int type;
        std::vector<Mv> mvds, left;
        std::function<Planes(const Planes& i0, const Planes& p)> model;
    };
    const Case cases[] = {
        {15, {a, b}, {}, [&](const Planes& i0, const Planes& p) {
             Planes m = predict(i0, a);
             paste(m, predict(p, b), 0, 8, 16, 8);
             return m;
         }},
        {28, {a, b}, {{}, {std::abs(a.x), std::abs(a.y)}}, [&](const Planes& i0, const Planes& p) {
             const Mv v1{a.x + b.x, a.y + b.y};
             Planes m = average(predict(i0, a), predict(p, Mv{-a.x, -a.y}));
             paste(m, average(predict(i0, v1), predict(p, Mv{-v1.x, -v1.y})), 8, 0, 8, 16);
             return m;
         }},
    };
    for (bool aec : {false, true})
        for (int cf : {1, 2})
            for (const Case& k : cases) {
                const Config c{aec, 0, cf};
                SpsValues sps = make_sps(c, 1, 1);
                PpsValues pps = make_pps(c);
                pps.loop_filter_disable = true; // the model leaves out the internal edges' filtering
                std::vector<std::vector<uint8_t>> s{headers(sps, pps)};
                s.push_back(i_picture(sps, pps, 0, 81));
                s.push_back(inter_picture(sps, pps, 2, 2, uniform(SVAC_MB_P16x16, Mv{12, -4})));
                s.push_back(inter_picture(sps, pps, 1, 3, [&](InterSliceWriter& w, BitWriter& bw, int, bool last) {
                    InterMb m;
                    m.type = k.type;
                    m.mvds = k.mvds;
                    m.left = k.left;
                    w.coded(bw, m, last);
                }));
                s.push_back(inter_picture(sps, pps, 3, 2, all_skip()));
                const std::vector<Planes> out = decode_all(s);
                ASSERT_EQ(out.size(), 3u);
                EXPECT_PLANES_EQ(out[1], k.model(out[0], out[2]), name(c) << " type " << k.type);
            }
}

// B_SKIP and B_DIRECT_16X16 over intra co-located macroblocks take the neighbours'
// prediction of both lists: zero vectors throughout here, so the picture is the
// average of its two references.
TEST_F(InterPicture, DirectOverIntraColocated)
{
    for (const Config& c : kConfigs)
        for (int type : {30, 7}) {
            SpsValues sps = make_sps(c);
            PpsValues pps = make_pps(c);
            std::vector<std::vector<uint8_t>> s{headers(sps, pps)};
            s.push_back(i_picture(sps, pps, 0, 91));
            SliceHeaderValues sh;
            sh.picture_distance = 2;
            sh.slice_type = 0;
            s.push_back(intra_slice(sps, pps, sh, textured(12, c.cf, 92), 1)); // intra P picture
            s.push_back(inter_picture(sps, pps, 1, 3, type == 30 ? all_skip() : uniform(7, Mv{})));
            s.push_back(inter_picture(sps, pps, 3, 2, all_skip()));
            const std::vector<Planes> out = decode_all(s);
            ASSERT_EQ(out.size(), 3u) << name(c);
            EXPECT_PLANES_EQ(out[1], average(out[0], out[2]), name(c) << " type " << type);
        }
}
