// PES headers and the frame assembler on arbitrary bytes: the input is cut into packets at
// lengths it chooses and handed in under the encode type it chooses.
#include <cstdint>
#include <vector>

#include "FuzzRecordBytes.h"
#include "StreamAnalzyer/PSVideoBuilder.h"

using namespace Tarvo::FrameSift;

namespace {
// Drives one builder through a run of length-prefixed packets, so later packets meet the state
// left by earlier ones. Each packet first goes to the two free PES functions, whose results are
// dropped, then whole to the builder. Frames come back through the sink, which reads their bytes.
class Sink : public IFrameCallBack {
public:
    uint64_t sum = 0;
    int OnFrame(FS_FRAME_RECORD* r, FS_FRAME_EXT*) override
    {
        sum += fuzzbytes::Range(r->framedata, r->framedatalen);
        return 0;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    static const int kTypes[8] = {0, 1, 4, 9, 11, 12, 40, 3};
    CPSVideoBuilder builder;
    Sink sink;
    builder.SetFrameSink(&sink);
    builder.SetEncodeType(kTypes[data[0] & 7]);
    size_t pos = 1;
    while (pos < size) {
        // A length byte of 2 asks for 1 + 2 * 4 = 9 bytes; n below cuts that to what is left.
        const size_t length = std::min<size_t>(1 + data[pos] * 4u, size - pos - 1 + 1);
        const size_t start = pos + 1;
        // A length byte at the very end gives n = 0, so an empty packet is tried too.
        const size_t n = start <= size ? std::min(length, size - start) : 0;
        std::vector<uint8_t> packet(data + start, data + start + n);  // exact size
        FS_PES_HEADER header;
        ParsePESHeader(packet.data(), static_cast<int>(packet.size()), &header);
        const uint8_t* payload = nullptr;
        int payloadLength = 0;
        GetPESPayload(packet.data(), static_cast<int>(packet.size()), &payload, &payloadLength);
        FS_PES_PAYLOAD pk;
        pk.data = packet.empty() ? nullptr : packet.data();
        pk.length = static_cast<int>(packet.size());
        pk.flags = n ? packet[0] : 0;
        builder.InputData(pk);
        // 0xFF >> 3 is 31 and 31 & 7 is 7, so this always switches to type 3.
        if (data[pos] == 0xFF) builder.SetEncodeType(kTypes[(data[pos] >> 3) & 7]);
        pos = start + n;
    }
    builder.BuildVideoFrame();
    return static_cast<int>(sink.sum & 0);
}
