// I slices among the P slices of a picture keep no motion: the slices after them take
// nothing from their rows.
#include <gtest/gtest.h>

#include "InterTestUtil.h"

// This file's own names, apart from the other test sources built with it.
namespace InterIntraSliceTest_cpp {
using namespace svac_test;
namespace {

// A P picture moved by v1 everywhere leaves its motion in the decoder's rows; the next
// picture is an I slice up to macroblock `first`, then a P slice whose macroblocks move by
// v2, coded as the difference exactly where no neighbour of their own slice is there.
// Every macroblock of the P slice is its reference moved by v2: neither the motion of the
// picture before nor anything of the I slice's macroblocks reaches its prediction, for
// I slices ending inside a row, at its end, or after one macroblock.
TEST_F(InterPicture, PSliceAfterAnISliceOfThePicture)
{
    // Variable-length coding: the arithmetic writer keeps its neighbour state from the
    // picture's first macroblock on, not from a slice's.
    for (const bool aec : {false}) {
        const Config c{aec, 0, 1};
        const SpsValues sps = make_sps(c, 5, 4);
        PpsValues pps = make_pps(c);
        pps.loop_filter_disable = true;
        const int w = sps.mb_width, n = sps.mb_width * sps.mb_height;
        const Mv v1{5, -3}, v2{-7, 6};
        for (const int first : {7, 10, 1, 14}) {
            auto p_slice = [&](int pd, int from, Mv v) {
                SliceHeaderValues sh;
                sh.picture_distance = pd;
                sh.slice_type = 0;
                sh.single_ref = true;
                sh.first_mb = from;
                BitWriter bw;
                write_slice_header(bw, sh, sps, pps, 1);
                InterSliceWriter wr(w, sps.chroma_format_idc, aec, 2, false, pps.fixed_qp);
                for (int a = from; a < n; ++a) {
                    const int x = a % w;
                    const bool left = x > 0 && a - 1 >= from, up = a - w >= from;
                    const bool up_right = x < w - 1 && a - w + 1 >= from, up_left = x > 0 && a - w - 1 >= from;
                    InterMb m;
                    m.type = SVAC_MB_P16x16;
                    m.mvd[0] = m.mvd[1] = (left || up || up_right || up_left) ? Mv{} : v;
                    wr.coded(bw, m, a + 1 == n);
                }
                return nal_unit(1, wr.payload(bw));
            };
            SliceHeaderValues ish;
            ish.picture_distance = 2;
            ish.slice_type = 2;
            std::vector<std::vector<uint8_t>> s{headers(sps, pps)};
            s.push_back(i_picture(sps, pps, 0, 11));
            s.push_back(p_slice(1, 0, v1));
            s.push_back(intra_slice(sps, pps, ish, textured(first, sps.chroma_format_idc, 5), 1));
            s.push_back(p_slice(2, first, v2));
            const std::vector<Planes> out = decode_all(s);
            ASSERT_EQ(out.size(), 3u) << name(c) << " first " << first;
            const Planes e2 = predict(out[1], v2);
            int off = 0;
            for (int a = first; a < n; ++a) {
                const int x = a % w, y = a / w;
                for (int j = 0; j < 16; ++j)
                    for (int i = 0; i < 16; ++i) {
                        const size_t k = size_t(16 * y + j) * size_t(e2.width) + size_t(16 * x + i);
                        off += out[2].y[k] != e2.y[k];
                    }
                for (int j = 0; j < 8; ++j)
                    for (int i = 0; i < 8; ++i) {
                        const size_t k = size_t(8 * y + j) * size_t(e2.cw) + size_t(8 * x + i);
                        off += (out[2].u[k] != e2.u[k]) + (out[2].v[k] != e2.v[k]);
                    }
            }
            EXPECT_EQ(off, 0) << name(c) << " first " << first;
        }
    }
}

} // namespace
}  // namespace InterIntraSliceTest_cpp
