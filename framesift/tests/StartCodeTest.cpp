// Finding 00 00 01 in a span of bytes (both searches: 64 bytes a round, and memchr) and in
// the logical stream, whose bytes lie in two pieces (carried bytes and the current block):
// checked against a byte-by-byte search on streams dense in zeros and ones, with the seam
// at every place around the codes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Tools/LogicData.h"
#include "Tools/StartCode.h"

// This file's own names, apart from the other test sources built with it.
namespace StartCodeTest_cpp {
using namespace Tarvo::FrameSift;
namespace {
int Naive(const std::vector<uint8_t>& b, int from, int end)
{
    for (int c = from < 0 ? 0 : from; c + 3 <= end; ++c)
        if (b[c] == 0 && b[c + 1] == 0 && b[c + 2] == 1) return c;
    return -1;
}

// Bytes of 0, 1 and others, so that codes, near codes (00 01, 00 00 00 01, 01 01) and
// runs of zeros are frequent.
std::vector<uint8_t> Dense(size_t n, uint32_t seed)
{
    std::vector<uint8_t> b(n);
    for (auto& v : b) {
        seed = seed * 1664525u + 1013904223u;
        const uint32_t r = (seed >> 24) % 5;
        v = r < 2 ? 0 : r == 2 ? 1 : static_cast<uint8_t>(2 + (seed >> 8) % 254);
    }
    return b;
}
} // namespace

TEST(StartCode, SpanSearchMatchesByteByByte)
{
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        const auto b = Dense(64 + seed * 9, seed);
        const int n = static_cast<int>(b.size());
        for (int from = 0; from < n; from += 1 + static_cast<int>(seed % 3))
            for (int end : {n, n - 1, n - 2, from + 3, from + 5, from + 66, from + 67, from + 130}) {
                if (end > n) continue;
                ASSERT_EQ(FindStartCode(b.data(), from, end), Naive(b, from, end))
                    << "seed " << seed << " from " << from << " end " << end;
                ASSERT_EQ(FindStartCodePlain(b.data(), from, end), Naive(b, from, end))
                    << "seed " << seed << " from " << from << " end " << end;
            }
    }
    const uint8_t code[] = {0, 0, 1};
    EXPECT_EQ(FindStartCode(code, 0, 3), 0);
    EXPECT_EQ(FindStartCode(code, 0, 2), -1);  // the code must end by `end`
    EXPECT_EQ(FindStartCode(code, 1, 3), -1);
    EXPECT_EQ(FindStartCode(nullptr, 0, 3), -1);
    // Long runs without a code, with the code at every place of a 64-byte round.
    for (int at = 0; at < 200; ++at) {
        std::vector<uint8_t> b(300, 0x55);
        b[at] = 0;
        b[at + 1] = 0;
        b[at + 2] = 1;
        ASSERT_EQ(FindStartCode(b.data(), 0, 300), at);
        ASSERT_EQ(FindStartCode(b.data(), at + 1, 300), -1);
    }
}

TEST(StartCode, LogicalStreamSearchCrossesTheSeam)
{
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        const auto b = Dense(200, seed * 7);
        const int n = static_cast<int>(b.size());
        for (int seam = 1; seam < n; seam += 1 + static_cast<int>(seed % 4)) {
            // The first `seam` bytes are carried over from a block before, the rest is the block.
            CLogicData d;
            ASSERT_EQ(d.Init(0), 0);
            ASSERT_EQ(d.SetInputData(b.data(), seam), 0);
            ASSERT_EQ(d.SaveRemain(0), 0);
            ASSERT_EQ(d.SetInputData(b.data() + seam, n - seam), 0);
            ASSERT_EQ(d.Size(), n);
            const uint8_t* p = nullptr;
            ASSERT_EQ(d.Span(0, &p), seam);
            ASSERT_EQ(d.Span(seam, &p), n - seam);
            ASSERT_EQ(p, b.data() + seam);
            for (int from = seam - 4 < 0 ? 0 : seam - 4; from <= seam + 1 && from < n; ++from)
                for (int end : {n, n - 2, seam + 2, seam + 1}) {
                    if (end > n) continue;
                    ASSERT_EQ(d.FindStartCode(from, end), Naive(b, from, end))
                        << "seed " << seed << " seam " << seam << " from " << from << " end " << end;
                }
            // Every code of the stream, found one after the other.
            for (int at = d.FindStartCode(0, n), want = Naive(b, 0, n); want >= 0 || at >= 0;
                 at = d.FindStartCode(at + 1, n), want = Naive(b, want + 1, n))
                ASSERT_EQ(at, want) << "seed " << seed << " seam " << seam;
        }
    }
    CLogicData empty;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(1);
    EXPECT_EQ(empty.Span(0, &p), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(empty.FindStartCode(0, 0), -1);
    CLogicData d;
    const uint8_t code[] = {0, 0, 1};
    ASSERT_EQ(d.SetInputData(code, 3), 0);
    EXPECT_EQ(d.FindStartCode(0, 3), 0);
    EXPECT_EQ(d.FindStartCode(0, 4), -1);  // an end past the stream finds nothing
}
}  // namespace StartCodeTest_cpp
