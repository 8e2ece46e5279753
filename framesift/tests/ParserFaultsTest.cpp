// Faults found in the elementary-stream parsers and the analyzers that use them: sizes of
// damaged headers, and the picture kinds of vendor streams.
#include <gtest/gtest.h>

#include "ESParse/H264ESParser.h"
#include "TestSupport.h"

using namespace Tarvo::FrameSift;
using namespace fstest;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(const std::string& hex)
{
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return b;
}

// A High-profile 176x144 sequence parameter set whose first scaling list carries one
// delta_scale: -8 (valid), and 2147483645, which once overflowed the running sum (a fuzz
// input, kept in the es_h264 corpus as sps_scaling_delta_overflow).
TEST(H264Sps, ScalingDeltaOutOfRangeIsRefused)
{
    struct Case {
        const char* what;
        const char* hex;
        int width, height;
    };
    const Case cases[] = {
        {"delta -8", "000000016764001ead844074162720", 176, 144},
        {"delta 2147483645", "000000016764001ead8000000300fffffffa01d0589c80", 0, 0},
    };
    for (const auto& c : cases) {
        const Bytes sps = FromHex(c.hex);
        CH264ESParser parser;
        FS_FRAME_RECORD r{};
        parser.ParseFrameInfo(sps.data(), static_cast<int>(sps.size()), &r);
        EXPECT_EQ(r.width, c.width) << c.what;
        EXPECT_EQ(r.height, c.height) << c.what;
    }
}

} // namespace
