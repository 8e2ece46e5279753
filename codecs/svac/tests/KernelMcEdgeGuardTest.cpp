// Edge emulation reads only the picture's own samples: a tightly packed picture (stride
// equal to its row bytes) lies between two inaccessible pages, and every window, from
// one sample to wider than 32 bytes, at positions inside, across and beyond each border,
// equals the clamped picture sample for sample and leaves the rest of its buffer alone.
#include "mc.h"

#include <gtest/gtest.h>

#include "KernelSupport.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace KernelMcEdgeGuardTest_cpp {
namespace {

using svactest::GuardedBytes;

int clamp(int v, int lo, int hi)
{
    return std::min(std::max(v, lo), hi);
}

TEST(KernelMcEdgeGuard, ReadsOnlyThePictureAtEverySize)
{
    std::mt19937 rng(8117);
    constexpr int kWin = 48, kCanary = 0xA5;
    for (int bytes : {1, 2}) {
        const svac_emulated_edge_fn edge = bytes == 1 ? svac_emulated_edge8 : svac_emulated_edge16;
        for (int iter = 0; iter < 3000; ++iter) {
            const int w = 1 + static_cast<int>(rng() % 48), h = 1 + static_cast<int>(rng() % 24);
            const int bw = 1 + static_cast<int>(rng() % 40), bh = 1 + static_cast<int>(rng() % 24);
            const int x = static_cast<int>(rng() % (w + 2 * bw + 8)) - bw - 4;
            const int y = static_cast<int>(rng() % (h + 2 * bh + 8)) - bh - 4;
            const int32_t stride = w * bytes;
            GuardedBytes pic(static_cast<size_t>(stride) * h, (iter & 1) != 0);
            std::vector<int> values(static_cast<size_t>(w) * h);
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i) {
                    const int v = values[j * w + i] = static_cast<int>(rng() % (bytes == 1 ? 256 : 1024));
                    uint8_t* p = pic.start() + static_cast<ptrdiff_t>(j) * stride + i * bytes;
                    if (bytes == 1) {
                        *p = static_cast<uint8_t>(v);
                    } else {
                        const uint16_t u = static_cast<uint16_t>(v);
                        std::memcpy(p, &u, 2);
                    }
                }
            const int32_t wstride = kWin * bytes;
            std::vector<uint8_t> win(static_cast<size_t>(wstride) * kWin, kCanary);
            // The source pointer addresses (x, y), possibly outside the picture; it is only
            // formed here, never read outside.
            const uint8_t* src = reinterpret_cast<const uint8_t*>(
                reinterpret_cast<uintptr_t>(pic.start()) + static_cast<intptr_t>(y) * stride + static_cast<intptr_t>(x) * bytes);
            edge(win.data(), src, wstride, stride, bw, bh, x, y, w, h);
            for (int j = 0; j < kWin; ++j)
                for (int i = 0; i < kWin; ++i) {
                    const uint8_t* p = win.data() + static_cast<size_t>(j) * wstride + i * bytes;
                    int got = p[0];
                    if (bytes == 2) {
                        uint16_t u;
                        std::memcpy(&u, p, 2);
                        got = u;
                    }
                    if (i < bw && j < bh) {
                        const int want = values[clamp(y + j, 0, h - 1) * w + clamp(x + i, 0, w - 1)];
                        ASSERT_EQ(got, want) << bytes << " " << x << "," << y << " " << bw << "x" << bh << " in " << w
                                             << "x" << h << " at " << i << "," << j;
                    } else {
                        ASSERT_EQ(got, bytes == 1 ? kCanary : (kCanary << 8 | kCanary));
                    }
                }
        }
    }
}

} // namespace
}  // namespace KernelMcEdgeGuardTest_cpp
