// Frames cut by the parser from the input, fed to the recorders of types 0, 2, 5 and 9.
// The raw and ASF recorders write to /dev/null; the packaging recorders have no file and
// hand their bytes to the listener, which checks offsets and lengths.
#include "Common/ConvertFrameInfo.h"
#include "MediaTool/CASFRecorder.h"
#include "MediaTool/CDataRecorder.h"
#include "MediaTool/CPackageRecorder.h"
#include "framesift/FrameSiftAPI.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

class MemoryListener : public klplay::IRecordEventListener {
public:
    int OnFrameRateChanged(int, uint32_t, int*, char*) override { return 1; }
    int OnResolutionChanged(int, int, uint32_t, int*, char*) override { return 1; }
    int OnRecordData(const uint8_t* data, uint32_t length, uint32_t low, uint32_t high) override
    {
        if (data == nullptr || length == 0) {
            std::abort();
        }
        // Every byte must be readable.
        sum += data[0] + data[length - 1];
        const uint64_t end = ((uint64_t(high) << 32) | low) + length;
        size = end > size ? end : size;
        return 0;
    }
    int OnSegmentClosed(const char*, uint64_t) override { return 0; }
    uint64_t size = 0;
    unsigned sum = 0;
};

} // namespace

// The recorders and the parser are made once and reopened for every input (the parser
// afresh every 64 inputs, cleared in between): making them dominates a run otherwise.
struct State {
    MemoryListener listener;
    klplay::CDataRecorder raw;
    klplay::CASFRecorder asf;
    klplay::CPackageRecorder mp4;
    klplay::CPackageRecorder ts;
    int parser = 0;
    int uses = 0;
    int Parser()
    {
        if (uses++ % 64 == 0 || parser == 0) {
            if (parser != 0) {
                FS_Destroy(parser);
            }
            parser = FS_CreateFrameSift(1 << 16);
        } else {
            FS_ClearBuffer(parser);
        }
        return parser;
    }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    static State* state = new State;
    MemoryListener& listener = state->listener;
    klplay::CDataRecorder& raw = state->raw;
    klplay::CASFRecorder& asf = state->asf;
    klplay::CPackageRecorder& mp4 = state->mp4;
    klplay::CPackageRecorder& ts = state->ts;
    const uint64_t limit = 0;
    raw.Open(0, "/dev/null", &limit, &listener);
    asf.Open(2, "/dev/null", &limit, &listener);
    mp4.Open(5, nullptr, &limit, &listener);
    ts.Open(9, nullptr, &limit, &listener);
    klplay::IDataRecorder* recorders[] = {&raw, &asf, &mp4, &ts};

    const int parser = state->Parser();
    if (parser == 0) {
        return 0;
    }
    // The first byte chooses the piece size the bytes arrive in.
    const size_t piece = 512 + size_t(data[0]) * 64;
    Tarvo::FrameSift::FS_FRAME_INFO in;
    klplay::SF_FRAME_INFO frame;
    for (size_t pos = 1; pos < size; pos += piece) {
        const size_t n = size - pos < piece ? size - pos : piece;
        FS_ParseData(parser, data + pos, int(n));
        for (;;) {
            std::memset(&in, 0, sizeof in);
            if (FS_GetOneFrame(parser, &in) != 0) {
                break;
            }
            std::memset(&frame, 0, sizeof frame);
            klplay::ConvertFrameInfo(&in, &frame);
            for (klplay::IDataRecorder* r : recorders) {
                r->Write(&frame, nullptr, nullptr);
            }
        }
    }
    for (klplay::IDataRecorder* r : recorders) {
        r->Close();
    }
    return 0;
}
