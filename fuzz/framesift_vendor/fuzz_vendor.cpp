// The analyzers of other vendors' formats on arbitrary bytes: fed in pieces whose size the
// input chooses and flushed (the judge, with these formats' header checks, is fuzzed by
// the flat API's target); every delivered record's bytes are read, so that a bad
// pointer or length shows; the caller's bytes must stay as they were.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "ParserMethod/ParserCreator.h"
#include "StreamAnalzyer/Company/HikPrivateStream.h"
#include "StreamAnalzyer/Company/HikPsStream.h"
#include "StreamAnalzyer/Company/StarStream.h"
#include "Tools/FSFrameInfo.h"
#include "vuzaz3/LogFilter.h"
#include "../framesift/FuzzRecordBytes.h"

using namespace Tarvo::FrameSift;

namespace {
#if defined(FUZZ_FAMILY_HIK)
const int kTypes[] = {144, 145};
#elif defined(FUZZ_FAMILY_ZLAV)
const int kTypes[] = {150};
#elif defined(FUZZ_FAMILY_STAR)
const int kTypes[] = {146, 152};
#elif defined(FUZZ_FAMILY_KAER_LIYUAN)
const int kTypes[] = {148, 147};
#else
const int kTypes[] = {139, 143, 134, 138, 142, 137, 130, 129, 131, 132, 133, 135, 149, 154, 153, 157};
#endif

class Sink : public IFrameCallBack {
public:
    uint64_t sum = 0;
    int OnFrame(FS_FRAME_RECORD* r, FS_FRAME_EXT* e) override
    {
        FS_FRAME_INFO info;
        BuildFrameInfo(*r, e, info);
        sum += fuzzbytes::Record(*r) + fuzzbytes::Ext(e);
        if ((r->framedatalen < 0 || r->framebodylen < 0)) __builtin_trap();
        return 0;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Damaged input is logged line by line: quiet, so that the run measures the analyzers.
    static const bool quiet = (Tarvo::Vuzaz::setPrintLogLevel(0), true);
    (void)quiet;
    if (size < 1) return 0;
    // Pieces from 7 bytes up: smaller ones only repeat the same cuts, many times slower.
    const size_t pieces[8] = {7, 13, 16, 47, 64, 500, 4096, 1 << 20};
    const size_t piece = pieces[data[0] & 7];
    const int type = kTypes[(data[0] >> 3) % (sizeof kTypes / sizeof kTypes[0])];
    ++data;
    --size;
    std::vector<uint8_t> input(data, data + size);
    const std::vector<uint8_t> original = input;
    std::unique_ptr<IStreamAnalzyer> analyzer(CParserCreator::CreateStreamAnalyzer(type));
    if (!analyzer) __builtin_trap();
    static const uint8_t aesKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    analyzer->SetDecryptKey(1, aesKey, 16);
    CLogicData logic;
    logic.Init(0);
    Sink sink;
    for (size_t off = 0; off < input.size(); off += piece) {
        const size_t n = std::min(piece, input.size() - off);
        logic.SetInputData(input.data() + off, static_cast<int>(n));
        analyzer->ParseData(&logic, &sink);
    }
    analyzer->FlushData(&logic, &sink);
#if defined(FUZZ_FAMILY_HIK)
    // Whole recorded frames handed over by other analyzers.
    if (!input.empty()) {
        CHikPsStream ps;
        FS_FRAME_RECORD r{};
        r.framedata = input.data();
        r.framedatalen = static_cast<int32_t>(input.size());
        ps.InputFrame(&r, &sink);
        CHikPrivateStream hik;
        FS_FRAME_RECORD p{};
        p.framedata = input.data();
        p.framedatalen = static_cast<int32_t>(input.size());
        uint8_t caller[80] = {};
        hik.ParseOneFrame(caller, &p);
        if (p.framebody && (p.framebody < input.data() || p.framebody + p.framebodylen > input.data() + input.size()))
            __builtin_trap();
    }
#elif defined(FUZZ_FAMILY_STAR)
    {
        CFSBuffer join;
        CollectLengthPrefixedNals(input.data(), static_cast<int>(input.size()), &join);
    }
#endif
    if (input != original) __builtin_trap();
    return static_cast<int>(sink.sum & 0);
}
