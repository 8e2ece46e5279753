// One elementary-stream parser (chosen at build time) on arbitrary bytes: every operation,
// on a buffer of exactly the input's size so that a read past its end shows.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ESParse/FLV1ESParser.h"
#include "ESParse/H263ESParser.h"
#include "ESParse/H264ESParser.h"
#include "ESParse/H265ESParser.h"
#include "ESParse/JPEGESParser.h"
#include "ESParse/MPEG2ESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "ESParse/SvacESParser.h"

using namespace Tarvo::FrameSift;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    // A copy of exactly the input's size, so that a read past its end shows.
    std::vector<uint8_t> copy(data, data + size);
    const uint8_t* p = size ? copy.data() : nullptr;
    const int n = static_cast<int>(size);
    FS_FRAME_RECORD r{};
    int w = 0, h = 0;
    (void)w;
    (void)h;
#if defined(FUZZ_PARSER_H264)
    CH264ESParser parser;
#elif defined(FUZZ_PARSER_H265)
    CH265ESParser parser;
#elif defined(FUZZ_PARSER_MPEG2)
    CMPEG2ESParser parser;
#elif defined(FUZZ_PARSER_MPEG4)
    CMPEG4ESParser parser;
#elif defined(FUZZ_PARSER_SVAC)
    CSvacESParser parser;
#elif defined(FUZZ_PARSER_JPEG)
    CJPEGESParser parser;
#elif defined(FUZZ_PARSER_FLV1)
    CFLV1ESParser parser;
#elif defined(FUZZ_PARSER_H263)
    CH263ESParser parser;
#else
#error "no parser chosen"
#endif
    // Two rounds, so that state remembered from the first is used by the second.
    for (int round = 0; round < 2; ++round) {
#if defined(FUZZ_PARSER_H264)
        parser.GetPicSize(p, n, &w, &h);
        parser.GetPicStructure(p, n);
        H264SpsInfo sps;
        parser.ParseSPS(p, n, &sps);
        H264SliceInfo slice;
        parser.ParseSlice(p, n, &slice);
#elif defined(FUZZ_PARSER_H265) || defined(FUZZ_PARSER_MPEG4) || defined(FUZZ_PARSER_JPEG)
        parser.GetPicSize(p, n, &w, &h);
#elif defined(FUZZ_PARSER_SVAC)
        H264SpsInfo sps;
        parser.ParseSPS(p, n, &sps);
        H264SliceInfo slice;
        parser.ParseSlice(p, n, &slice);
#endif
        parser.ParseFrameInfo(p, n, &r);
        parser.GetFrameType(p, n);
        parser.HasPicture(p, n);
        parser.IsFrameStart(p, n);
    }
    DetectVideoESType(p, n);
    ParseADTSHeader(p, n, &r);
    int flag = 0;
    ParsePrivateFrameRate(p, n, &r, &flag);
    return 0;
}
