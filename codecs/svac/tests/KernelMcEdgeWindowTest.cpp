// Edge emulation at the window sizes motion compensation asks for (luma 21x21 and 13x13,
// chroma 9x9 and 9x17, which take fixed-width row copies), at every position from wholly
// above-left of the picture to wholly below-right of it, for pictures wider and taller
// than the window and pictures narrower than it (both sides repeated on one row). The
// picture is tightly packed against an inaccessible page on one side, so a read outside
// it faults; every window sample equals the clamped picture sample and nothing past the
// window is written.
#include "mc.h"

#include <gtest/gtest.h>

#include "KernelSupport.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace KernelMcEdgeWindowTest_cpp {
namespace {

using svactest::GuardedBytes;

int sample_at(const uint8_t* p, int bytes)
{
    if (bytes == 1)
        return p[0];
    uint16_t u;
    std::memcpy(&u, p, 2);
    return u;
}

TEST(KernelMcEdgeWindow, DecoderWindowSizesAtEveryPosition)
{
    struct Size {
        int w, h;
    };
    const Size windows[] = {{21, 21}, {13, 13}, {9, 9}, {9, 17}};
    const Size pictures[] = {{30, 26}, {5, 3}, {1, 1}, {21, 40}};
    constexpr int kCanary = 0x5C;
    std::mt19937 rng(4411);
    for (int bytes : {1, 2}) {
        const svac_emulated_edge_fn edge = bytes == 1 ? svac_emulated_edge8 : svac_emulated_edge16;
        for (const Size& pic_size : pictures) {
            const int w = pic_size.w, h = pic_size.h;
            const int32_t stride = w * bytes;
            for (bool back : {false, true}) {
                GuardedBytes pic(static_cast<size_t>(stride) * h, back);
                for (size_t i = 0; i < static_cast<size_t>(stride) * h; ++i)
                    pic.start()[i] = static_cast<uint8_t>(rng());
                for (const Size& win_size : windows) {
                    const int bw = win_size.w, bh = win_size.h;
                    const int32_t wstride = (bw + 3) * bytes;
                    std::vector<uint8_t> win(static_cast<size_t>(wstride) * (bh + 2));
                    for (int y = -bh - 2; y <= h + 2; ++y)
                        for (int x = -bw - 2; x <= w + 2; ++x) {
                            std::fill(win.begin(), win.end(), uint8_t(kCanary));
                            const uint8_t* src = reinterpret_cast<const uint8_t*>(
                                reinterpret_cast<uintptr_t>(pic.start()) + static_cast<intptr_t>(y) * stride +
                                static_cast<intptr_t>(x) * bytes);
                            edge(win.data(), src, wstride, stride, bw, bh, x, y, w, h);
                            for (int j = 0; j < bh + 2; ++j)
                                for (int i = 0; i < bw + 3; ++i) {
                                    const uint8_t* got = win.data() + static_cast<size_t>(j) * wstride + i * bytes;
                                    if (i < bw && j < bh) {
                                        const int px = std::clamp(x + i, 0, w - 1), py = std::clamp(y + j, 0, h - 1);
                                        const uint8_t* want = pic.start() + static_cast<size_t>(py) * stride + px * bytes;
                                        ASSERT_EQ(sample_at(got, bytes), sample_at(want, bytes))
                                            << bytes << "-byte " << bw << "x" << bh << " at " << x << "," << y << " in "
                                            << w << "x" << h << ", sample " << i << "," << j;
                                    } else {
                                        ASSERT_EQ(got[0], kCanary) << bw << "x" << bh << " at " << x << "," << y
                                                                   << " wrote past the window at " << i << "," << j;
                                    }
                                }
                        }
                }
            }
        }
    }
}

} // namespace
}  // namespace KernelMcEdgeWindowTest_cpp
