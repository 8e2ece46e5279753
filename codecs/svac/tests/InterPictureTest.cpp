// P and B pictures decoded from writer streams against whole-picture models.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "InterTestUtil.h"

using namespace svac_test;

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
    const Mv g{-55, 37};
    const Case cases[] = {
        {"forward", uniform(8, f), [&](const Planes& i0, const Planes&) { return predict(i0, f); }},
        {"backward", uniform(9, f), [&](const Planes&, const Planes& p) { return predict(p, f); }},
        // Distances 2 and 2: the backward vector is -f; the two predictions average.
        {"symmetric", uniform(10, f),
         [&](const Planes& i0, const Planes& p) { return average(predict(i0, f), predict(p, Mv{-f.x, -f.y})); }},
        // Fractional vectors whose filter windows leave the picture for one list and stay
        // inside it for the other in the same macroblocks (the second column: forward
        // from x = 2, backward from x = 29).
        {"symmetric fractional", uniform(10, g),
         [&](const Planes& i0, const Planes& p) { return average(predict(i0, g), predict(p, Mv{-g.x, -g.y})); }},
        {"forward fractional", uniform(8, g), [&](const Planes& i0, const Planes&) { return predict(i0, g); }},
        {"backward fractional", uniform(9, g), [&](const Planes&, const Planes& p) { return predict(p, g); }},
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

// A reused context given a second stream that starts with a new IDR picture puts out
// every picture of both streams, each stream's in display order. The first stream may
// end anywhere: after its B pictures, right after a P picture whose B pictures never
// came (that P picture is still shown, before the new IDR picture), or after P pictures
// alone; the second may have another bit depth (another picture size needs a new
// context: the decoder refuses that sequence header).
TEST_F(InterPicture, SecondStreamAfterAnyEndOfTheFirst)
{
    // One stream: the pictures in decoding order; models in display order.
    struct Gop {
        std::vector<std::vector<uint8_t>> units;
        std::vector<std::string> display;
    };
    const Mv vp{8, -4}, vb1{-4, 8}, vb2{12, 0}, vp2{-8, -8};
    auto gop = [&](const SpsValues& sps, const PpsValues& pps, unsigned seed, const std::string& cut) {
        Gop g;
        g.units.push_back(headers(sps, pps));
        g.units.push_back(i_picture(sps, pps, 0, seed));
        g.display.push_back("I0");
        if (cut == "I0 P1 P2") {
            g.units.push_back(inter_picture(sps, pps, 1, 2, uniform(SVAC_MB_P16x16, vp)));
            g.units.push_back(inter_picture(sps, pps, 2, 2, uniform(SVAC_MB_P16x16, vp2)));
            g.display.insert(g.display.end(), {"P1", "P2"});
            return g;
        }
        g.units.push_back(inter_picture(sps, pps, 3, 2, uniform(SVAC_MB_P16x16, vp)));
        if (cut == "I0 P3") {
            g.display.push_back("P3");
            return g;
        }
        g.units.push_back(inter_picture(sps, pps, 1, 3, uniform(9, vb1)));
        g.units.push_back(inter_picture(sps, pps, 2, 3, uniform(8, vb2)));
        g.display.insert(g.display.end(), {"B1", "B2", "P3"});
        if (cut == "I0 P3 B1 B2 P6") {
            g.units.push_back(inter_picture(sps, pps, 6, 2, uniform(SVAC_MB_P16x16, vp2)));
            g.display.push_back("P6");
        }
        return g;
    };
    // The model of each named picture, from the stream's I picture.
    auto model = [&](const Planes& i0, const std::string& n) {
        const Planes p3 = predict(i0, vp);
        if (n == "I0")
            return i0;
        if (n == "P1" || n == "P3")
            return p3;
        if (n == "P2")
            return predict(p3, vp2);
        if (n == "B1")
            return predict(p3, vb1);
        if (n == "B2")
            return predict(i0, vb2);
        return predict(p3, vp2); // P6
    };
    for (const char* first : {"I0 P3 B1 B2", "I0 P3", "I0 P3 B1 B2 P6", "I0 P1 P2"})
        for (bool deeper : {false, true})
            for (bool aec : {false, true}) {
                const Config c{aec, 0, 1};
                SCOPED_TRACE(std::string(first) + (deeper ? ", second stream at 10 bits" : "") + " " + name(c));
                const SpsValues sps1 = make_sps(c);
                const SpsValues sps2 = make_sps(Config{aec, deeper ? 2 : 0, 1});
                const PpsValues pps = make_pps(c);
                const Gop a = gop(sps1, pps, 141, first);
                const Gop b = gop(sps2, pps, 142, "I0 P3 B1 B2 P6");
                std::vector<std::vector<uint8_t>> s = a.units;
                s.insert(s.end(), b.units.begin(), b.units.end());
                const std::vector<Planes> out = decode_all(s);
                // The second stream's last reference waits for a picture that never comes.
                EXPECT_EQ(out.size(), a.display.size() + b.display.size() - 1);
                if (out.size() != a.display.size() + b.display.size() - 1)
                    continue;
                for (size_t i = 0; i < out.size(); ++i) {
                    const bool in_a = i < a.display.size();
                    const std::string& n = in_a ? a.display[i] : b.display[i - a.display.size()];
                    const Planes& i0 = in_a ? out[0] : out[a.display.size()];
                    EXPECT_PLANES_EQ(out[i], model(i0, n), "picture " << i << " (" << n << ")");
                }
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


// P partitions of a one-macroblock picture: the differences in bit order after the
// predictors worked out by hand (no neighbour macroblocks; the partitions predict from
// each other), each partition predicted with its own vector through the 16x16 or the
// 8x8 path.
TEST_F(InterPicture, PPartitions)
{
    struct Case {
        int type;
        std::vector<Mv> mvds; // in bit order
        std::vector<std::pair<std::array<int, 4>, Mv>> regions; // x, y, w, h -> vector
    };
    const Case cases[] = {
        // Upper: no neighbour, p = 0. Lower: only B (the upper partition): p = (4, 8).
        {SVAC_MB_P16x8, {{4, 8}, {-12, 0}}, {{{0, 0, 16, 8}, {4, 8}}, {{0, 8, 16, 8}, {-8, 8}}}},
        // Left: p = 0. Right: only A: p = (0, -8).
        {SVAC_MB_P8x16, {{0, -8}, {16, 8}}, {{{0, 0, 8, 16}, {0, -8}}, {{8, 0, 8, 16}, {16, 0}}}},
        // 5: p = 0; 6: only A, p = (8, 0); 9: median of 0, (8, 0), (8, 8) is C' = (8, 8);
        // 10: D (entry 5) for C, median of (0, 8), (8, 8), (8, 0) is C' = (8, 0).
        {SVAC_MB_P8x8, {{8, 0}, {0, 8}, {-8, 0}, {0, -4}},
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

// Half-macroblock blocks near the picture's edges: a row of P_16X8 macroblocks whose
// upper halves all carry U and lower halves L (the first macroblock codes them, the others
// inherit them from their left neighbour), so the halves predict as 8x8 blocks. The
// vectors put the blocks' filter windows just inside the edges (read from the picture)
// and just across them (emulated); both tables must give the whole-picture model.
TEST_F(InterPicture, EightByEightBlocksAtTheEdgesMatchTheFilterModel)
{
    struct Pair {
        Mv upper, lower;
    };
    // 64 x 16 samples and fractional vectors (windows of up to two samples before and three
    // after a block): upper blocks at row 3, lower ones at row 5, right-hand ones at column
    // 53 and left-hand ones at column 3 stay inside; the other pairs move blocks one or two
    // samples further out, where a window may leave the picture.
    const Pair kPairs[] = {
        {{-9, 13}, {-9, -9}},   {{-5, 9}, {-5, -5}},   {{-1, 13}, {-9, -5}},  {{13, 13}, {14, -9}},
        {{9, 13}, {10, -9}},    {{-13, 11}, {-11, -13}}, {{2, 12}, {-12, -14}}, {{-14, 13}, {7, -17}},
    };
    for (uint32_t word : {0u, 0x80u})
        for (const Config& c : kConfigs) {
            SVAC_Init(int32_t(word));
            fill_missing_mc(&svac_dsp);
            for (const Pair& v : kPairs) {
                SpsValues sps = make_sps(c, 4, 1);
                PpsValues pps = make_pps(c);
                pps.loop_filter_disable = true; // the model leaves out the internal edges' filtering
                std::vector<std::vector<uint8_t>> s{headers(sps, pps)};
                s.push_back(i_picture(sps, pps, 0, 29));
                s.push_back(inter_picture(sps, pps, 1, 2, [&](InterSliceWriter& w, BitWriter& bw, int addr, bool last) {
                    InterMb m;
                    m.type = SVAC_MB_P16x8;
                    if (addr == 0)
                        m.mvds = {v.upper, {v.lower.x - v.upper.x, v.lower.y - v.upper.y}};
                    else
                        m.mvds = {{0, 0}, {0, 0}};
                    w.coded(bw, m, last);
                }));
                const std::vector<Planes> out = decode_all(s);
                ASSERT_EQ(out.size(), 2u) << name(c);
                Planes model = predict(out[0], v.upper);
                paste(model, predict(out[0], v.lower), 0, 8, 64, 8);
                EXPECT_PLANES_EQ(out[1], model, name(c) << " word " << word << " vectors " << v.upper.x << ","
                                                        << v.upper.y << " " << v.lower.x << "," << v.lower.y);
            }
        }
    SVAC_Init(int32_t(SVAC_GetCpuFlags()));
    fill_missing_mc(&svac_dsp);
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
        std::vector<Mv> mvds;
        std::function<Planes(const Planes& i0, const Planes& p)> model;
    };
    const Case cases[] = {
        {15, {a, b}, [&](const Planes& i0, const Planes& p) {
             Planes m = predict(i0, a);
             paste(m, predict(p, b), 0, 8, 16, 8);
             return m;
         }},
        {28, {a, b}, [&](const Planes& i0, const Planes& p) {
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

// The co-located motion a P picture leaves for direct prediction is kept in one form for
// macroblocks predicted whole (P_16X16, P_SKIP) and in another for partitions. P_8X8
// macroblocks whose four blocks carry the same vector as the P_16X16 ones of another
// stream give the same P picture, and B_SKIP, B_DIRECT_16X16 and B_8X8 of four direct
// blocks over either give the same B picture (the loop filter off: the B types differ
// only in their internal edges). A B picture that read the form its co-located
// macroblocks did not leave would see zero motion there instead.
TEST_F(InterPicture, DirectMotionIsTheSameOverWholeAndPartitionedColocated)
{
    const Mv v{9, -6};
    // P_8X8: the first block of the picture codes v; every other block predicts it from
    // neighbours that carry it (one of them alone, or two of three in the median).
    const MbFill p8x8 = [v](InterSliceWriter& w, BitWriter& bw, int addr, bool last) {
        InterMb m;
        m.type = SVAC_MB_P8x8;
        m.mvds = {addr == 0 ? v : Mv{}, Mv{}, Mv{}, Mv{}};
        w.coded(bw, m, last);
    };
    const MbFill b8x8_direct = [](InterSliceWriter& w, BitWriter& bw, int, bool last) {
        InterMb m;
        m.type = 29;
        w.coded(bw, m, last);
    };
    const std::pair<const char*, MbFill> b_fills[] = {
        {"B_SKIP", all_skip()}, {"B_DIRECT_16X16", uniform(7, Mv{})}, {"B_8X8 direct", b8x8_direct}};
    for (const Config& c : kConfigs) {
        SpsValues sps = make_sps(c);
        PpsValues pps = make_pps(c);
        pps.loop_filter_disable = true;
        std::vector<Planes> b_pictures;
        Planes zero_motion; // the B picture of zero vectors: the average of its references
        for (const MbFill& p_fill : {uniform(SVAC_MB_P16x16, v), p8x8})
            for (const auto& [what, b_fill] : b_fills) {
                std::vector<std::vector<uint8_t>> s{headers(sps, pps)};
                s.push_back(i_picture(sps, pps, 0, 77));
                s.push_back(inter_picture(sps, pps, 2, 2, p_fill));
                s.push_back(inter_picture(sps, pps, 1, 3, b_fill));
                s.push_back(inter_picture(sps, pps, 3, 2, all_skip()));
                const std::vector<Planes> out = decode_all(s);
                ASSERT_EQ(out.size(), 3u) << name(c) << " " << what;
                EXPECT_PLANES_EQ(out[2], predict(out[0], v), name(c) << " P picture before " << what);
                b_pictures.push_back(out[1]);
                zero_motion = average(out[0], out[2]);
            }
        ASSERT_EQ(b_pictures.size(), 6u);
        // The co-located motion was used.
        EXPECT_NE(svac_test::diff(b_pictures[0], zero_motion), "") << name(c);
        for (size_t k = 1; k < b_pictures.size(); ++k)
            EXPECT_PLANES_EQ(b_pictures[k], b_pictures[0], name(c) << " B picture " << k);
    }
}

// Two slices of a P picture, the second starting in the middle of a row, each shifting
// the reference by its own vector. A macroblock predicts only from the neighbours of its
// own slice (left, above, above right, or above left in place of an unavailable above
// right), so it codes its slice's vector as the difference exactly when none of those is
// in the slice, and every macroblock is its reference shifted by its slice's vector.
TEST_F(InterPicture, SliceStartingMidRowPredictsOnlyFromItself)
{
    const Config c{false, 0, 1};
    const SpsValues sps = make_sps(c, 5, 4);
    PpsValues pps = make_pps(c);
    pps.loop_filter_disable = true;
    const int w = sps.mb_width, n = sps.mb_width * sps.mb_height;
    const Mv v1{5, -3}, v2{-7, 6};
    for (const int first : {7, 9, 5, 1}) {
        auto slice = [&](int from, int to, Mv v) {
            SliceHeaderValues sh;
            sh.picture_distance = 1;
            sh.slice_type = 0;
            sh.single_ref = true;
            sh.first_mb = from;
            BitWriter bw;
            write_slice_header(bw, sh, sps, pps, 1);
            InterSliceWriter wr(w, sps.chroma_format_idc, false, 2, false, pps.fixed_qp);
            for (int a = from; a < to; ++a) {
                const int x = a % w;
                const bool left = x > 0 && a - 1 >= from, up = a - w >= from;
                const bool up_right = x < w - 1 && a - w + 1 >= from, up_left = x > 0 && a - w - 1 >= from;
                const bool any = left || up || up_right || up_left;
                InterMb m;
                m.type = SVAC_MB_P16x16;
                m.mvd[0] = m.mvd[1] = any ? Mv{} : v;
                wr.coded(bw, m, a + 1 == to);
            }
            return nal_unit(1, wr.payload(bw));
        };
        std::vector<std::vector<uint8_t>> s{headers(sps, pps)};
        s.push_back(i_picture(sps, pps, 0, 11));
        s.push_back(slice(0, first, v1));
        s.push_back(slice(first, n, v2));
        const std::vector<Planes> out = decode_all(s);
        ASSERT_EQ(out.size(), 2u) << "first " << first;
        const Planes e1 = predict(out[0], v1), e2 = predict(out[0], v2);
        Planes expect = e1;
        for (int a = first; a < n; ++a) {
            const int x = a % w, y = a / w;
            for (int j = 0; j < 16; ++j)
                for (int i = 0; i < 16; ++i) {
                    const size_t k = size_t(16 * y + j) * size_t(expect.width) + size_t(16 * x + i);
                    expect.y[k] = e2.y[k];
                }
            for (int j = 0; j < 8; ++j)
                for (int i = 0; i < 8; ++i) {
                    const size_t k = size_t(8 * y + j) * size_t(expect.cw) + size_t(8 * x + i);
                    expect.u[k] = e2.u[k];
                    expect.v[k] = e2.v[k];
                }
        }
        EXPECT_PLANES_EQ(out[1], expect, "first " << first);
    }
}
