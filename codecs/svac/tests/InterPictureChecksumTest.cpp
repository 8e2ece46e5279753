// Pinned output of P and B groups: random inter syntax (every P and B type, direct
// 8x8 blocks over co-located macroblocks of every P type, skips, residuals with
// quantiser deltas, vectors small and far outside the picture) in every entropy mode,
// depth and chroma format, with the loop filter on, in one slice, in two slices (the
// second starting in the middle of a row) and in two layers, decodes to the same
// pictures as it did when the values below were recorded. The macroblock machinery
// (availability, motion storage, prediction, the deblocking record, the row walk)
// changes for speed only: a change of any picture is a fault, even where both entropy
// modes or both feature words would still agree.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "InterTestUtil.h"

// This file's own names, apart from the other test sources built with it.
namespace InterPictureChecksumTest_cpp {
using namespace svac_test;
namespace {

class RandomInter {
public:
    RandomInter(unsigned seed, int cf) : rng_(seed), cf_(cf) {}

    int rnd(int n) { return int(rng_() % unsigned(n)); }

    InterMb next(int kind, int refs)
    {
        InterMb m;
        if (kind == 2) {
            m.type = SVAC_MB_P16x16 + rnd(4);
            for (int& r : m.ref_idx)
                r = rnd(refs);
        } else {
            const int t = rnd(9);
            m.type = t < 5 ? 7 + rnd(4) : (t < 7 ? 11 + rnd(18) : 29);
            for (int& sub : m.sub)
                sub = rnd(4);
        }
        m.mvd[0] = vector();
        m.mvd[1] = vector();
        for (int i = 0; i < 4; ++i)
            m.mvds.push_back(vector());
        if (rnd(3) != 0) {
            const int chroma = cf_ == 1 ? rnd(4) : (cf_ == 2 ? rnd(16) : 0);
            m.cbp = rnd(16) | (chroma << 4);
            m.qp_delta = rnd(5) - 2;
            for (auto& b : m.luma)
                b = block();
            for (auto& b : m.chroma)
                b = block();
        }
        return m;
    }

private:
    // Mostly a few quarter samples; now and then far enough to leave the picture.
    Mv vector()
    {
        const int big = rnd(10) == 0 ? 400 : 10;
        return Mv{rnd(2 * big + 1) - big, rnd(2 * big + 1) - big};
    }

    std::vector<Coef> block()
    {
        std::vector<Coef> v;
        int pos = 0;
        const int n = 1 + rnd(5);
        for (int k = 0; k < n; ++k) {
            const int run1 = 1 + rnd(k == 0 ? 3 : 8);
            if (pos + run1 > 64)
                break;
            pos += run1;
            const int mag = rnd(8) == 0 ? 8 + rnd(40) : 1 + rnd(3);
            v.push_back({run1, rnd(2) ? mag : -mag});
        }
        return v;
    }

    std::mt19937 rng_;
    int cf_;
};

struct Group {
    Config c;
    int mb_w, mb_h;
    bool two_slices; // variable-length only: the writer's contexts assume one slice
    bool two_layers;
};

// One picture of a layer (w x h macroblocks) as one or two slices. A macroblock that
// the arithmetic writer cannot code (a derived difference it does not know) is drawn
// again.
std::vector<std::vector<uint8_t>> inter_slices(RandomInter& r, const SpsValues& sps, const PpsValues& pps, int w,
                                               int h, int pd, int kind, int refs, bool two_slices, bool enh,
                                               std::array<int, 6>* dir)
{
    const int n = w * h;
    std::vector<int> starts{0};
    if (two_slices)
        starts.push_back(w + 1 + r.rnd(n - w - 2)); // not at a row start
    starts.push_back(n);
    std::vector<std::vector<uint8_t>> units;
    for (size_t s = 0; s + 1 < starts.size(); ++s) {
        SliceHeaderValues sh;
        sh.picture_distance = pd;
        sh.slice_type = kind == 2 ? 0 : 1;
        sh.single_ref = refs < 2;
        sh.first_mb = starts[s];
        BitWriter bw;
        write_slice_header(bw, sh, sps, pps, enh ? 3 : 1);
        InterSliceWriter wr(w, sps.chroma_format_idc, pps.arithmetic, kind, kind == 2 && refs == 2, pps.fixed_qp);
        wr.set_b_direction(*dir);
        for (int a = starts[s]; a < starts[s + 1]; ++a) {
            const bool last = a + 1 == starts[s + 1];
            if (r.rnd(5) == 0) {
                wr.skip(bw, last);
                continue;
            }
            for (;;) {
                const InterMb m = r.next(kind, refs);
                InterSliceWriter trial = wr;
                BitWriter tb = bw;
                try {
                    trial.coded(tb, m, last);
                } catch (const std::logic_error&) {
                    continue;
                }
                wr = trial;
                bw = tb;
                break;
            }
        }
        *dir = wr.b_direction();
        units.push_back(nal_unit(enh ? 3 : 1, wr.payload(bw)));
    }
    return units;
}

// I0 P3 B1 B2 P6 (two references) B4 B5, then a skipped P9 that lets P6 out.
std::vector<std::vector<uint8_t>> group_stream(const Group& g, unsigned seed)
{
    SpsValues sps = make_sps(g.c, g.mb_w, g.mb_h);
    sps.svc = g.two_layers;
    PpsValues pps = make_pps(g.c);
    RandomInter r(seed, g.c.cf);
    std::vector<std::vector<uint8_t>> s{headers(sps, pps)};
    s.push_back(i_picture(sps, pps, 0, seed + 5));
    if (g.two_layers)
        s.push_back(i_picture(sps, pps, 0, seed + 6, true, true));
    const int order[][3] = {{3, 2, 1}, {1, 3, 1}, {2, 3, 1}, {6, 2, 2}, {4, 3, 1}, {5, 3, 1}};
    std::array<int, 6> dir[2]{};
    for (const auto& o : order)
        for (int layer = 0; layer < (g.two_layers ? 2 : 1); ++layer) {
            const int scale = layer ? 2 : 1;
            for (auto& u : inter_slices(r, sps, pps, scale * g.mb_w, scale * g.mb_h, o[0], o[1], o[2],
                                        g.two_slices, layer == 1, &dir[layer]))
                s.push_back(std::move(u));
        }
    s.push_back(inter_picture(sps, pps, 9, 2, all_skip()));
    if (g.two_layers)
        s.push_back(inter_picture(sps, pps, 9, 2, all_skip(), true, true));
    return s;
}

class InterPictureChecksum : public InterPicture {};

} // namespace

TEST_F(InterPictureChecksum, GroupsDecodeToThePinnedPictures)
{
    struct Case {
        Group g;
        size_t pictures;
        uint64_t hash;
    };
    // Recorded from the decoder before the macroblock machinery was reworked for speed.
    const Case cases[] = {
        {{{false, 0, 1}, 7, 5, false, false}, 7, 0x294467fa26930936ull},
        {{{true, 0, 1}, 7, 5, false, false}, 7, 0x54a016cc16a15a0bull},
        {{{false, 2, 1}, 7, 5, false, false}, 7, 0x66033ca51c103dbfull},
        {{{true, 2, 1}, 7, 5, false, false}, 7, 0xac6f3269375075eaull},
        {{{false, 0, 2}, 7, 5, false, false}, 7, 0x181cc7d8283d70a8ull},
        {{{true, 0, 2}, 7, 5, false, false}, 7, 0x740da640e004e961ull},
        {{{false, 0, 0}, 7, 5, false, false}, 7, 0x0fdcc26bb68e0bcfull},
        {{{true, 2, 2}, 7, 5, false, false}, 7, 0xe54bde395a5e131dull},
        {{{false, 0, 1}, 6, 4, true, false}, 7, 0xded4cf909a323b27ull},
        {{{false, 2, 2}, 6, 4, true, false}, 7, 0x6aeeb9f9dac94526ull},
        {{{false, 0, 0}, 5, 4, true, false}, 7, 0xc1ff34c32d601131ull},
        {{{false, 0, 1}, 4, 3, false, true}, 14, 0x51280d3a5860aa72ull},
        {{{true, 0, 1}, 4, 3, false, true}, 14, 0x944e0d151b29335eull},
        {{{false, 2, 1}, 4, 3, true, true}, 14, 0x4b0ec75229c0cc40ull},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& k = cases[i];
        const std::string what = "case " + std::to_string(i) + " " + name(k.g.c);
        const std::vector<Planes> out = decode_all(group_stream(k.g, 31u + unsigned(i)));
        PictureHash h(true);
        for (const Planes& p : out)
            h.add(p);
        EXPECT_EQ(out.size(), k.pictures) << what;
        EXPECT_EQ(h.h, k.hash) << what;
    }
}
}  // namespace InterPictureChecksumTest_cpp
