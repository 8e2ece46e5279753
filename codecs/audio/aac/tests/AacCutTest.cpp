// The adapter on streams fed in random pieces into small output buffers: the samples
// equal those of the whole stream fed at once.
#include "AacFeed.h"
#include "AudioTestUtil.h"
#include "aacdec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace AacCutTest_cpp {
using namespace audiotest;
namespace {

using aactest::Feed;

std::string MakeAdts(int rate, int channels, int kbps)
{
    const std::string aac = Work("cut_" + std::to_string(rate) + "_" + std::to_string(channels) + ".aac");
    const std::string cmd =
        "ffmpeg -y -f lavfi -i 'aevalsrc=exprs=0.3*sin(2*PI*440*t)+0.2*lt(mod(t\\,0.3)\\,0.004)*sin(2*PI*3000*t):s=" +
        std::to_string(rate) + ":d=1.5' -f lavfi -i 'anoisesrc=c=pink:a=0.1:r=" + std::to_string(rate) +
        ":d=1.5' -filter_complex amix=inputs=2:normalize=0 -ac " + std::to_string(channels) +
        " -c:a aac -aac_tns 1 -aac_is 1 -aac_ms 1 -aac_pns 1 -b:a " + std::to_string(kbps) + "k -f adts '" + aac + "'";
    EXPECT_TRUE(Shell(cmd)) << cmd;
    return aac;
}

TEST(AacCutting, AnyCuttingGivesTheSameSamples)
{
    struct Stream {
        int rate, channels, kbps;
    };
    for (const Stream st : {Stream{44100, 2, 128}, Stream{16000, 1, 32}, Stream{48000, 2, 256}}) {
        const auto s = ReadFile(MakeAdts(st.rate, st.channels, st.kbps));
        ASSERT_GT(s.size(), 1000u);
        const int n = int(s.size());
        const auto whole = Feed(s, [n] { return n; }, 1 << 24);
        ASSERT_GT(whole.size(), size_t(st.rate));
        const int frame = 2048 * st.channels;
        std::mt19937 rng(uint32_t(st.rate + st.channels));
        for (const int maxPiece : {1, 7, 300, 4096}) {
            // One frame, one frame and a bit, a few frames, and plenty.
            for (const int capacity : {frame, frame + 3, 3 * frame + 1000, 1 << 20}) {
                std::uniform_int_distribution<int> size(1, maxPiece);
                const auto cut = Feed(s, [&] { return size(rng); }, capacity);
                ASSERT_EQ(cut.size(), whole.size()) << st.rate << " pieces<=" << maxPiece << " cap " << capacity;
                const auto at = std::mismatch(cut.begin(), cut.end(), whole.begin());
                ASSERT_TRUE(at.first == cut.end()) << st.rate << " pieces<=" << maxPiece << " cap " << capacity
                                                   << " first mismatch at sample " << (at.first - cut.begin());
            }
        }
    }
}

}  // namespace

namespace {

// Junk between frames (ending at times in a 0xFF that makes a false sync with the real
// one) is skipped: every frame still decodes, to the samples of the clean stream.
TEST(AacCutting, JunkBetweenFramesIsSkipped)
{
    const auto s = ReadFile(MakeAdts(44100, 2, 128));
    const int whole = int(s.size());
    const auto clean = Feed(s, [whole] { return whole; }, 1 << 24);
    std::mt19937 rng(5);
    std::vector<uint8_t> dirty;
    for (size_t p = 0; p + 7 <= s.size();) {
        const size_t length = size_t(((s[p + 3] & 3) << 11) | (s[p + 4] << 3) | (s[p + 5] >> 5));
        ASSERT_GE(length, 7u);
        const int junk = int(rng() % 24);
        for (int i = 0; i < junk; ++i) dirty.push_back(uint8_t(rng() % 0xFF));
        if (rng() % 2) dirty.push_back(0xFF);
        dirty.insert(dirty.end(), s.begin() + long(p), s.begin() + long(std::min(s.size(), p + length)));
        p += length;
    }
    for (const int maxPiece : {1, 300, 1 << 20}) {
        std::uniform_int_distribution<int> size(1, maxPiece);
        const auto got = Feed(dirty, [&] { return size(rng); }, 3 * 4096);
        ASSERT_EQ(got.size(), clean.size()) << "pieces<=" << maxPiece;
        EXPECT_TRUE(got == clean) << "pieces<=" << maxPiece;
    }
}

}  // namespace
}  // namespace AacCutTest_cpp
