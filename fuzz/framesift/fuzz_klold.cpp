// The older KLAV-family layouts on arbitrary bytes, fed in pieces the input chooses.
#include <cstdint>
#include <vector>

#include "FuzzRecordBytes.h"
#include "StreamAnalzyer/KLOldStream.h"

using namespace Tarvo::FrameSift;

namespace {
// Cuts the input after its first byte into equal pieces, the last perhaps shorter, and runs them
// in order through one analyzer, whose records the sink reads and sums.
class Sink : public IFrameCallBack {
public:
    uint64_t sum = 0;
    int OnFrame(FS_FRAME_RECORD* r, FS_FRAME_EXT*) override
    {
        sum += fuzzbytes::Record(*r);
        return 0;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    // The low two bits choose: a first byte of 6 gives index 2, so pieces of 1100 bytes.
    const size_t pieces[4] = {7, 100, 1100, 1 << 20};
    const size_t piece = pieces[data[0] & 3];
    const std::vector<uint8_t> input(data + 1, data + size);
    CKLOldStream analyzer;
    CLogicData logic;
    logic.Init(0);
    Sink sink;
    for (size_t off = 0; off < input.size(); off += piece) {
        const size_t n = std::min(piece, input.size() - off);
        logic.SetInputData(input.data() + off, static_cast<int>(n));
        analyzer.ParseData(&logic, &sink);
    }
    // Always 0, yet the sum stays in use.
    return static_cast<int>(sink.sum & 0);
}
