// Pinned output of P and B slices whose data is random bytes behind valid headers, after
// an intra picture made of the same bytes: the types read put intra macroblocks among
// skipped and inter ones, and decoding runs until the data gives out or is refused.
// Both entropy modes, 8 and 10 bits. The pictures must stay the ones recorded below. An
// intra macroblock keeps of the motion state only what the macroblocks after it read
// (the row above's entry its right neighbour takes over as the upper-left one, in the
// lists the slice keeps, and the B directions); anything it leaves out that an inter
// neighbour reads shows as a different picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "MacroblockTestUtil.h"
#include "SvacStreamWriter.h"

// This file's own names, apart from the other test sources built with it.
namespace MacroblockIntraAmongInterTest_cpp {
using namespace svac_test;
namespace {

std::vector<uint8_t> slice(const SpsValues& sps, const PpsValues& pps, int nal_type, const std::vector<uint8_t>& data,
                           size_t size, int slice_type, int distance)
{
    BitWriter bw;
    SliceHeaderValues sh;
    sh.slice_type = slice_type;
    sh.picture_distance = distance;
    sh.lf_param = true;
    sh.alpha_offset = 3;
    write_slice_header(bw, sh, sps, pps, nal_type);
    if (pps.arithmetic)
        bw.align_zero();
    for (size_t i = 0; i < size; ++i)
        bw.u(8, data[i]);
    return nal_unit(nal_type, bw.rbsp());
}

struct Case {
    bool arithmetic;
    int depth;
    int slice_type; // 0 P, 1 B
    uint64_t want;
};

class IntraAmongInter : public ::testing::TestWithParam<Case> {};

TEST_P(IntraAmongInter, PicturesStayAsRecorded)
{
    init_library();
    PrintCapture quiet; // the random data makes the decoder report what it refuses
    const Case c = GetParam();
    std::mt19937 rng(1000u + 8u * unsigned(c.arithmetic) + 2u * unsigned(c.depth) + unsigned(c.slice_type));
    PictureHash hash;
    int pictures = 0;
    for (int input = 0; input < 2000; ++input) {
        SpsValues sps;
        sps.bit_depth_luma_minus8 = sps.bit_depth_chroma_minus8 = c.depth - 8;
        sps.mb_width = 1 + int(rng() % 6);
        sps.mb_height = 1 + int(rng() % 4);
        PpsValues pps;
        pps.arithmetic = c.arithmetic;
        pps.pic_qp = 8 * (c.depth - 8) + int(rng() % 40);
        std::vector<uint8_t> data(40 + rng() % 600);
        // Variable-length codes of small values start with ones: bits set three times in
        // four keep most of the syntax legal for longer; every fourth input is even bits,
        // whose longer codes give the intra types of B slices.
        for (uint8_t& b : data)
            b = uint8_t(c.arithmetic || input % 4 == 3 ? rng() : rng() | rng());
        SVAC_Context* ctx = SVAC_Open(nullptr);
        ASSERT_NE(ctx, nullptr);
        SVAC_ExtInfo ext{};
        std::vector<uint8_t> s = sps_unit(sps);
        append(s, pps_unit(pps, sps));
        append(s, slice(sps, pps, 2, data, data.size(), 2, 0));
        const std::vector<uint8_t> second = slice(sps, pps, 1, data, data.size() / 2, c.slice_type, 1);
        for (const std::vector<uint8_t>* unit : {static_cast<const std::vector<uint8_t>*>(&s), &second}) {
            SVAC_InputData in{unit->data(), int32_t(unit->size()), 3, 0};
            SVAC_Decode(ctx, &in, &ext);
            Planes p;
            while (take_picture(ctx, &p)) {
                hash.add(p);
                ++pictures;
            }
        }
        SVAC_Close(ctx);
    }
    EXPECT_GT(pictures, 100) << "too few pictures to show anything";
    EXPECT_EQ(hash.h, c.want) << std::hex << "0x" << hash.h;
}

INSTANTIATE_TEST_SUITE_P(Modes, IntraAmongInter,
                         ::testing::Values(Case{false, 8, 0, 0x0b323e1bb7d7db47ull}, Case{false, 8, 1, 0x97b69da561fbee23ull},
                                           Case{true, 8, 0, 0x73cffc62baf2149aull}, Case{true, 8, 1, 0xec936d303598da2bull},
                                           Case{false, 10, 0, 0x654939f2dd466160ull},
                                           Case{true, 10, 1, 0x775ca788aade18ddull}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             return std::string(i.param.arithmetic ? "Aec" : "Vlc") + std::to_string(i.param.depth) +
                                    (i.param.slice_type == 0 ? "P" : "B");
                         });

} // namespace
}  // namespace MacroblockIntraAmongInterTest_cpp
