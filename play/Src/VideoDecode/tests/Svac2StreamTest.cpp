// Real SVAC 2.0 streams from the codec's test writer through the adapter: every picture
// equals what the SVAC 2.0 decoder puts out when it is fed the same units directly.
#include "VideoDecode/KLSvac2Decode.h"

#include "Common/FrameTypes.h"
#include "Svac2StreamWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace Svac2StreamTest_cpp {
namespace {

using Samples = std::vector<uint8_t>;

struct StreamCase {
    const char* name;
    int width;
    int height;
    int pictures;
    int shownHeight; // the adapter's height: 1088 is shown as 1080
};

// Access units of one sequence: the sequence header with the first, then each picture's
// header and its data (a refresh unit first, ordinary units after). The data are random
// decisions, so blocks carry every kind of residual and motion.
std::vector<std::vector<uint8_t>> makeStream(const StreamCase& c)
{
    svac2test::SpsFields sps;
    sps.width = c.width;
    sps.height = c.height;
    sps.num_ref_frames = 1;
    std::mt19937 rng(uint32_t(c.width * 31 + c.pictures));
    std::vector<std::vector<uint8_t>> units;
    for (int p = 0; p < c.pictures; ++p) {
        std::vector<uint8_t> au = p == 0 ? svac2test::nalUnit(7, svac2test::spsPayload(sps)) : std::vector<uint8_t>();
        svac2test::HeaderFields h;
        h.frame_num = p & 255;
        h.frame_type = p == 0 ? 0 : 1;
        h.filter_level = 20;
        h.base_q_idx = 40 + int(rng() % 60);
        if (p > 0) {
            h.deltas = {1};
        }
        svac2test::append(au, svac2test::nalUnit(8, svac2test::headerPayload(h, sps)));
        svac2test::BoolEncoder e;
        e.putBit(0); // marker
        for (int i = 0; i < 20000; ++i) {
            const int prob = 1 + int(rng() % 255);
            const int bit = int(rng() & 1);
            e.put(bit, prob);
        }
        std::vector<uint8_t> data = e.finish();
        data.push_back(0x80);
        svac2test::append(au, svac2test::nalUnit(p == 0 ? 2 : 1, data));
        units.push_back(std::move(au));
    }
    return units;
}

Samples copyPicture(uint8_t* const plane[3], const int32_t stride[3], int width, int height)
{
    Samples s;
    for (int p = 0; p < 3; ++p) {
        const int w = p == 0 ? width : (width + 1) / 2;
        const int h = p == 0 ? height : (height + 1) / 2;
        for (int y = 0; y < h; ++y) {
            s.insert(s.end(), plane[p] + size_t(y) * stride[p], plane[p] + size_t(y) * stride[p] + w);
        }
    }
    return s;
}

// The decoder's own output: each unit of the access unit fed on its own, as the adapter
// splits them, every picture taken as soon as it is out.
std::vector<Samples> decodeDirectly(const std::vector<std::vector<uint8_t>>& aus, int rows)
{
    SVAC2_Init();
    const SVAC2_OpenParam open{0, 0, 0};
    void* d = SVAC2_Open(&open);
    std::vector<Samples> pictures;
    if (d == nullptr) {
        return pictures;
    }
    SVAC2_ExtInfo ext{};
    auto take = [&] {
        SVAC2_OutputFrame f{};
        while (SVAC2_Get_OutputFrame(d, &f) == 0) {
            pictures.push_back(copyPicture(f.plane, f.stride, f.width, std::min(f.height, rows)));
            SVAC2_Release_OutputFrame(d, &f);
        }
    };
    for (const std::vector<uint8_t>& au : aus) {
        // Units begin at each 00 00 01.
        std::vector<size_t> starts;
        for (size_t i = 0; i + 2 < au.size(); ++i) {
            if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
                starts.push_back(i);
            }
        }
        for (size_t k = 0; k < starts.size(); ++k) {
            const size_t end = k + 1 < starts.size() ? starts[k + 1] : au.size();
            const SVAC2_InputData in{au.data() + starts[k], int32_t(end - starts[k]), 3};
            SVAC2_Decode(d, &in, &ext);
            take();
        }
    }
    take();
    SVAC2_Close(d);
    return pictures;
}

class Svac2Stream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Svac2Stream, AdapterPicturesEqualTheDecodersOwn)
{
    const StreamCase& c = GetParam();
    const std::vector<std::vector<uint8_t>> aus = makeStream(c);
    const std::vector<Samples> expected = decodeDirectly(aus, c.shownHeight);
    ASSERT_EQ(expected.size(), size_t(c.pictures)) << "the writer's stream did not decode as a whole";
    EXPECT_NE(expected[0], expected[1]);

    CKLSvac2Decode d;
    const VIDEO_DECODE_OPEN_PARAM open{c.width, c.height, 13, 25, 8};
    ASSERT_EQ(d.Open(&open), 1);
    int32_t state = 2;
    SF_REF_FRAME buffer{};
    buffer.pState = &state;
    buffer.nIndex = 5;
    std::vector<Samples> got;
    auto keep = [&](SF_YUV_FRAME& out) {
        EXPECT_EQ(out.nWidth[0], c.width);
        EXPECT_EQ(out.nHeight[0], c.shownHeight);
        EXPECT_EQ(out.nBitDepth, 8);
        got.push_back(copyPicture(out.pPlane, out.nStride, out.nWidth[0], out.nHeight[0]));
        EXPECT_EQ(d.ReleaseBuffer(&out), 1);
    };
    for (size_t i = 0; i < aus.size(); ++i) {
        VIDEO_DECODE_INPUT in{&buffer, aus[i].data(), int32_t(aus[i].size()), 1, 1, 0, 0};
        SF_YUV_FRAME out{};
        ASSERT_EQ(d.Decode(nullptr, &in, &out), 1) << "access unit " << i;
        if (out.nFrameType == kPictureMemory) {
            EXPECT_EQ(out.nBufIndex, 5);
            EXPECT_EQ(state, 0);
            keep(out);
        }
    }
    // Each picture comes out with its own access unit: none is held back for the drain.
    SF_YUV_FRAME out{};
    EXPECT_NE(d.DecodeGetFrame(&out, 0), 0);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(got[i] == expected[i]) << "picture " << i;
    }
    EXPECT_EQ(d.Close(), 1);
}

INSTANTIATE_TEST_SUITE_P(Svac2, Svac2Stream,
                         ::testing::Values(StreamCase{"small", 192, 128, 6, 128},
                                           StreamCase{"rows1088", 1920, 1088, 3, 1080}),
                         [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

} // namespace
}  // namespace Svac2StreamTest_cpp
} // namespace klplay::test
