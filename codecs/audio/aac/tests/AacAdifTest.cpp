// ADIF streams made from ffmpeg's ADTS output by a small rewriter (one program config
// element, the raw blocks as they stand): they decode to the same samples as the ADTS
// stream, fed whole or in random pieces.
#include "AacBitWriter.h"
#include "AacFeed.h"
#include "AudioTestUtil.h"
#include "aacdec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace AacAdifTest_cpp {
using namespace audiotest;
namespace {

using BitSink = aactest::BitWriter;

// Rewrites an LC ADTS stream of one or two channels as ADIF; `constantRate` writes the
// buffer fullness field of constant-rate streams.
std::vector<uint8_t> AdtsToAdif(const std::vector<uint8_t>& adts, bool constantRate)
{
    std::vector<uint8_t> raw;
    int rateIndex = -1, channels = 0;
    for (size_t p = 0; p + 7 <= adts.size();) {
        const uint8_t* h = &adts[p];
        EXPECT_EQ(h[0], 0xFF);
        EXPECT_EQ(h[1] & 0xF6, 0xF0);
        const int length = ((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5);
        const int headerLen = (h[1] & 1) ? 7 : 9;
        EXPECT_EQ(h[6] & 3, 0) << "one raw block per frame";
        if (length < headerLen || p + size_t(length) > adts.size()) break;
        rateIndex = (h[2] >> 2) & 15;
        channels = ((h[2] & 1) << 2) | (h[3] >> 6);
        raw.insert(raw.end(), h + headerLen, h + length);
        p += size_t(length);
    }
    BitSink b;
    for (char c : std::string("ADIF")) b.Put(uint8_t(c), 8);
    b.Put(0, 1);  // no copyright id
    b.Put(0, 2);  // original/copy, home
    b.Put(constantRate ? 0 : 1, 1);
    b.Put(128000, 23);
    b.Put(0, 4);  // one program config element
    if (constantRate) b.Put(0, 20);
    b.Put(0, 4);  // element tag
    b.Put(1, 2);  // LC
    b.Put(uint32_t(rateIndex), 4);
    b.Put(1, 4);  // one front element
    b.Put(0, 4);
    b.Put(0, 4);
    b.Put(0, 2);
    b.Put(0, 3);
    b.Put(0, 4);
    b.Put(0, 3);  // no mixdowns
    b.Put(channels == 2 ? 1 : 0, 1);
    b.Put(0, 4);
    b.Align();
    b.Put(0, 8);  // no comment
    b.bytes.insert(b.bytes.end(), raw.begin(), raw.end());
    return b.bytes;
}

using aactest::Feed;

// Empty when equal, else where and how the samples differ.
std::string Mismatch(const std::vector<int16_t>& a, const std::vector<int16_t>& ref)
{
    const size_t n = std::min(a.size(), ref.size());
    const auto at = std::mismatch(a.begin(), a.begin() + long(n), ref.begin());
    if (a.size() == ref.size() && at.first == a.begin() + long(n)) return "";
    return std::to_string(a.size()) + " samples against " + std::to_string(ref.size()) + ", first mismatch at " +
           std::to_string(at.first - a.begin());
}

TEST(AacAdif, DecodesAsTheAdtsStream)
{
    struct Stream {
        int rate, channels, kbps;
    };
    for (const Stream st : {Stream{44100, 2, 128}, Stream{22050, 1, 40}}) {
        const std::string aac =
            Work("adif_src_" + std::to_string(st.rate) + "_" + std::to_string(st.channels) + ".aac");
        const std::string cmd =
            "ffmpeg -y -f lavfi -i 'sine=f=523:r=" + std::to_string(st.rate) + ":d=1.2' -f lavfi -i 'anoisesrc=a=0.05:r=" +
            std::to_string(st.rate) + ":d=1.2' -filter_complex amix=inputs=2:normalize=0 -ac " +
            std::to_string(st.channels) + " -c:a aac -aac_tns 1 -aac_ms 1 -aac_is 1 -b:a " + std::to_string(st.kbps) +
            "k -f adts '" + aac + "'";
        ASSERT_TRUE(Shell(cmd)) << cmd;
        const auto adts = ReadFile(aac);
        const int whole = int(adts.size());
        const auto ref = Feed(adts, [whole] { return whole; }, 1 << 22);
        ASSERT_GT(ref.size(), size_t(st.rate));
        std::mt19937 rng(7);
        for (const bool constantRate : {false, true}) {
            const auto adif = AdtsToAdif(adts, constantRate);
            const int n = int(adif.size());
            EXPECT_EQ(Mismatch(Feed(adif, [n] { return n; }, 1 << 22), ref), "") << st.rate << " constant " << constantRate;
            // Blocks carry no length in ADIF: pieces end inside blocks, which must be read
            // again once the rest has come, from the state they started with.
            for (const int maxPiece : {1, 37, 1500}) {
                std::uniform_int_distribution<int> size(1, maxPiece);
                EXPECT_EQ(Mismatch(Feed(adif, [&] { return size(rng); }, 2048 * st.channels), ref), "")
                    << st.rate << " pieces<=" << maxPiece << " constant " << constantRate;
            }
        }
    }
}

}  // namespace
}  // namespace AacAdifTest_cpp
