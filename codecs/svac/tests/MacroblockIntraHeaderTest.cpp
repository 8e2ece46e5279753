// The header of intra macroblocks (modes, chroma mode, pattern, quantiser delta) with
// codes of every length, read in variable-length streams partly from one window.
#include <gtest/gtest.h>

#include <random>

#include "MacroblockTestUtil.h"

// This file's own names, apart from the other test sources built with it.
namespace MacroblockIntraHeaderTest_cpp {
using namespace svac_test;
namespace {

class MacroblockIntraHeader : public IntraPictureTest {
protected:
    // One picture of mbs in a fresh decoder, variable-length or arithmetic, at a picture
    // quantiser of the sequence's depth, fixed or changing by the deltas.
    Planes decode_fresh(const SpsValues& sps, bool arithmetic, bool fixed, const std::vector<IntraMb>& mbs)
    {
        SVAC_Close(ctx);
        ctx = SVAC_Open(nullptr);
        PpsValues pps;
        pps.arithmetic = arithmetic;
        pps.pic_qp = 30 + 7 * sps.bit_depth_luma_minus8;
        pps.fixed_qp = fixed;
        return decode_picture(sps, pps, SliceHeaderValues{}, mbs);
    }
};

// Quantiser deltas whose signed codes take 1 to 13 bits (past the 9 bits a short code
// has), with coded and uncoded patterns, chroma modes, fixed and changing quantisers, and
// the last macroblocks close to the end of the slice data: the variable-length picture
// equals the arithmetic one, and differs from the picture with every delta 0 (the
// deltas are applied).
TEST_F(MacroblockIntraHeader, QuantiserDeltasOfEveryCodeLength)
{
    PrintCapture quiet; // the random modes make the decoder report remapped predictors
    const int deltas[] = {0, 1, -1, 3, -4, 7, -8, 12, -13, 15, -16, 22, -25, 31, -27};
    std::mt19937 rng(77);
    for (const bool fixed : {false, true}) {
        for (int depth : {0, 2}) {
            SCOPED_TRACE(testing::Message() << "fixed " << fixed << " depth " << depth);
            SpsValues sps;
            sps.mb_width = 5;
            sps.mb_height = 3;
            sps.bit_depth_luma_minus8 = sps.bit_depth_chroma_minus8 = depth;
            std::vector<IntraMb> mbs;
            for (int i = 0; i < sps.mb_width * sps.mb_height; ++i) {
                // Half of them 8x8 macroblocks, whose pattern comes with the type.
                IntraMb m = random_intra_mb(rng, 1);
                m.qp_delta = deltas[i % (sizeof deltas / sizeof deltas[0])];
                // Every third macroblock uncoded: no delta is read.
                if (i % 3 == 2)
                    m.cbp = 0;
                mbs.push_back(m);
            }
            // The last macroblock: no residual, modes kept, the shortest codes.
            IntraMb& last = mbs.back();
            last.cbp = 0;
            for (int& f : last.pred_flag)
                f = 1;
            last.chroma_mode[0] = 0;
            Planes pics[3];
            for (int k = 0; k < 3; ++k) {
                std::vector<IntraMb> coded = mbs;
                if (k == 2)
                    for (IntraMb& m : coded)
                        m.qp_delta = 0;
                pics[k] = decode_fresh(sps, k == 1, fixed, coded);
            }
            ASSERT_EQ(pics[0].y.size(), size_t(16 * 16 * 15));
            EXPECT_EQ(pics[0].y, pics[1].y);
            EXPECT_EQ(pics[0].u, pics[1].u);
            EXPECT_EQ(pics[0].v, pics[1].v);
            if (fixed)
                EXPECT_EQ(pics[0].y, pics[2].y);
            else
                EXPECT_NE(pics[0].y, pics[2].y);
        }
    }
}

// Variable-length chroma modes 0 to 6 (codes of 1 to 5 bits) after 8x8 and 4x4 modes: on
// a flat picture without residual every mode predicts the middle value, and the reader
// stays in step through all of them, so that the last macroblock's one coded block (a DC
// level with its quantiser delta) lands where it belongs.
TEST_F(MacroblockIntraHeader, ChromaModesKeepTheReaderInStep)
{
    SpsValues sps;
    sps.mb_width = 7;
    sps.mb_height = 2;
    // Modes legal where they stand: the top row has no upper neighbours (no vertical or
    // plane prediction), the left column no left ones (no horizontal or plane).
    const int modes[14] = {0, 4, 5, 6, 1, 0, 4, 2, 1, 2, 3, 4, 5, 6};
    std::vector<IntraMb> mbs;
    for (int i = 0; i < 14; ++i) {
        IntraMb m;
        m.type = i % 5 == 4 ? 0 : 1;
        m.chroma_mode[0] = modes[i];
        mbs.push_back(m);
    }
    // The last macroblock has a coded luma block (DC only): it decodes only if the
    // reader is still in step.
    IntraMb& last = mbs.back();
    last.type = 1;
    last.cbp = 8;
    last.qp_delta = -2;
    last.luma[3] = {{1, 6}};
    PpsValues pps;
    pps.pic_qp = 37;
    pps.loop_filter_disable = true;
    Planes p = decode_picture(sps, pps, SliceHeaderValues{}, mbs);
    ASSERT_EQ(p.y.size(), size_t(16 * 16 * 14));
    // qp 35: (8 x 6 x (32 << 5) + 1024) >> 11 = 24 added to block 3 of the last macroblock.
    const int r = (8 * 6 * 32 * 32 + 1024) >> 11;
    int off = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 112; ++x) {
            const bool block = x >= 104 && y >= 24;
            off += p.Y(x, y) != (block ? 128 + r : 128);
        }
    EXPECT_EQ(off, 0);
    for (uint16_t v : p.u)
        ASSERT_EQ(v, 128);
    for (uint16_t v : p.v)
        ASSERT_EQ(v, 128);
}

// 4x4 macroblocks of 4:2:0 pictures, whose chroma mode, pattern, 4x4 patterns and delta the
// variable-length reader takes from windows: every pattern (codes of 1 to 13 bits), every
// 4x4 pattern (1 to 9 bits) and deltas of 1 to 13 bits, with fixed and changing
// quantisers, and the last macroblocks close to the end of the slice data (read code by
// code). The variable-length picture equals the arithmetic one, which reads none of it
// from windows, and a picture with other 4x4 patterns differs (the patterns are applied).
TEST_F(MacroblockIntraHeader, FourByFourPatternsOfEveryCode)
{
    PrintCapture quiet; // the random modes make the decoder report remapped predictors
    const int deltas[] = {0, 1, -1, 3, -4, 7, -8, 12, -13, 15, -16, 22, -25, 31, -27};
    std::mt19937 rng(4242);
    for (const bool fixed : {false, true}) {
        for (int depth : {0, 2}) {
            SCOPED_TRACE(testing::Message() << "fixed " << fixed << " depth " << depth);
            SpsValues sps;
            sps.mb_width = 9;
            sps.mb_height = 8;
            sps.bit_depth_luma_minus8 = sps.bit_depth_chroma_minus8 = depth;
            std::vector<IntraMb> mbs;
            for (int i = 0; i < sps.mb_width * sps.mb_height; ++i) {
                // A few 8x8 ones between them (drawn until the type fits the blocks).
                IntraMb m = random_intra_mb(rng, 1);
                while (m.type != (i % 8 == 7 ? 1 : 0))
                    m = random_intra_mb(rng, 1);
                m.cbp = i % 64;
                for (int k = 0; k < 4; ++k)
                    m.cbp4x4[k] = 1 + (i + 5 * k) % 15;
                m.qp_delta = deltas[i % (sizeof deltas / sizeof deltas[0])];
                mbs.push_back(m);
            }
            Planes pics[3];
            for (int k = 0; k < 3; ++k) {
                std::vector<IntraMb> coded = mbs;
                if (k == 2)
                    for (IntraMb& m : coded)
                        for (int& c : m.cbp4x4)
                            c = 1 + c % 15;
                pics[k] = decode_fresh(sps, k == 1, fixed, coded);
            }
            ASSERT_EQ(pics[0].y.size(), size_t(16 * 16 * 72));
            EXPECT_EQ(pics[0].y, pics[1].y);
            EXPECT_EQ(pics[0].u, pics[1].u);
            EXPECT_EQ(pics[0].v, pics[1].v);
            EXPECT_NE(pics[0].y, pics[2].y);
        }
    }
}

// Header codes of a 4x4 macroblock that the variable-length reader refuses: a pattern code
// past 63 (13 bits), 4x4 pattern codes past 15 (9 bits, in the first and the last coded
// block) and a chroma mode past 6. Written by hand into an I slice of 4x4 macroblocks with
// nothing coded, once with many macroblocks after the damaged one (the reader takes the
// codes from windows) and once as the slice's last one (code by code): the picture is
// refused either way, while the same slices with legal codes decode.
TEST_F(MacroblockIntraHeader, IllegalFourByFourHeaderCodesRefused)
{
    struct Codes {
        const char* what;
        int chroma;
        int pattern;          // code; 4 is the pattern 0, 1 the pattern 15
        std::vector<int> c4;  // codes of the coded 8x8 blocks' 4x4 patterns
        bool legal;
    };
    const Codes cases[] = {
        {"nothing coded", 0, 4, {}, true},
        {"pattern code 64", 0, 64, {}, false},
        {"pattern code 127", 0, 127, {}, false},
        {"4x4 pattern code 16 first", 0, 1, {16, 0, 0, 0}, false},
        {"4x4 pattern code 30 last", 0, 1, {0, 0, 0, 30}, false},
        {"chroma mode 7", 7, 4, {}, false},
    };
    for (const Codes& c : cases) {
        for (const int after : {0, 40}) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << after << " macroblocks after it");
            SpsValues sps;
            sps.mb_width = 41;
            sps.mb_height = 1;
            PpsValues pps;
            pps.pic_qp = 30;
            SliceHeaderValues sh;
            BitWriter bw;
            write_slice_header(bw, sh, sps, pps, 2);
            auto uncoded4x4 = [&]() {
                bw.ue(0); // 4x4 macroblock
                for (int i = 0; i < 16; ++i)
                    bw.flag(true);
                bw.ue(0); // chroma DC
                bw.ue(4); // pattern 0
            };
            for (int i = 0; i < 40 - after; ++i)
                uncoded4x4();
            bw.ue(0);
            for (int i = 0; i < 16; ++i)
                bw.flag(true);
            bw.ue(uint64_t(c.chroma));
            bw.ue(uint64_t(c.pattern));
            for (int v : c.c4)
                bw.ue(uint64_t(v));
            // The pattern 15 has a delta: none of these get that far, but it keeps the
            // legal case well formed.
            if (c.pattern == 1)
                bw.se(0);
            for (int i = 0; i < after; ++i)
                uncoded4x4();
            std::vector<uint8_t> s = headers(sps, pps);
            append(s, nal_unit(2, bw.rbsp()));
            SVAC_Close(ctx);
            ctx = SVAC_Open(nullptr);
            PrintCapture quiet;
            const int r = decode(s);
            Planes p;
            const bool got = r >= 0 && take_picture(ctx, &p);
            EXPECT_EQ(got, c.legal) << r;
        }
    }
}

} // namespace
}  // namespace MacroblockIntraHeaderTest_cpp
