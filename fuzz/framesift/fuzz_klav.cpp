// KLAV analyzer on arbitrary bytes: fed in pieces whose size the input chooses, with keys
// set so that the decryption paths run (also the playback build's GM items, key frames and
// SVAC 2.0 security units); every delivered record is turned into the public record and
// the key/value map, which read the bytes the record points at.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzGmOperations.h"
#include "FuzzKlavKeys.h"
#include "FuzzRecordBytes.h"
#include "Tools/FSBuildMode.h"
#include "Tools/FSFrameInfo.h"
#include "framesift/FSDecryptParam.h"
#include "StreamAnalzyer/KLAVStream.h"

using namespace Tarvo::FrameSift;

namespace {
class Sink : public IFrameCallBack {
public:
    uint64_t sum = 0;
    int OnFrame(FS_FRAME_RECORD* r, FS_FRAME_EXT* e) override
    {
        FS_FRAME_INFO info;
        BuildFrameInfo(*r, e, info);
        WriteFrameMap(*r, e, [](void* ctx, const char*, int64_t v) { *static_cast<uint64_t*>(ctx) += static_cast<uint64_t>(v); }, &sum);
        sum += fuzzbytes::Record(*r) + fuzzbytes::Ext(e);
        return 0;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const size_t pieces[8] = {1, 3, 16, 47, 64, 500, 4096, 1 << 20};
    const size_t piece = pieces[data[0] & 7];
    const bool keys = data[0] & 8;
    const bool playback = data[0] & 16;
    ++data;
    --size;
    SetPlaybackBuild(playback);
    SetGmOperations(playback ? fuzzgm::Operations() : nullptr);
    // The analyzer must not write into the caller's bytes.
    std::vector<uint8_t> input(data, data + size);
    const std::vector<uint8_t> original = input;
    CKLAVStream analyzer;
    if (keys) {
        fuzzkeys::ForEachKlavKey<DECRYPT_PARAM>(
            [&](int type, const uint8_t* key, int length) { analyzer.SetDecryptKey(type, key, length); },
            [&](DECRYPT_PARAM& pair) { analyzer.SetKeyRecord(13, &pair); });
    }
    CLogicData logic;
    logic.Init(0);
    Sink sink;
    for (size_t off = 0; off < input.size(); off += piece) {
        const size_t n = std::min(piece, input.size() - off);
        logic.SetInputData(input.data() + off, static_cast<int>(n));
        analyzer.ParseData(&logic, &sink);
    }
    analyzer.FlushData(&logic, &sink);
    if (input != original) __builtin_trap();
    // A file reader's path: one whole frame handed to ParseFrame.
    if (!input.empty()) {
        FS_FRAME_RECORD r{};
        r.framedata = input.data();
        r.framedatalen = static_cast<int32_t>(input.size());
        analyzer.ParseFrame(input.data(), &r);
        if (r.framebody && (r.framebody < input.data() || r.framebody + r.framebodylen > input.data() + input.size()))
            __builtin_trap();
    }
    return static_cast<int>(sink.sum & 0);
}
