// Motion-detection payloads of any shape, fed in pieces to one search (with or without a
// region, the query taken from the input's first bytes), then the end of the pass.
#include "FileSource/CMotionDetect.h"

#include <cstdint>
#include <cstring>

namespace {

class CountingListener : public klplay::ISFFileFrameInfoListener {
public:
    void OnFileFrameInfo(klplay::SF_FILEFRAME_RESULT* r) override
    {
        // Touch every byte the report hands over.
        for (int32_t i = 0; r->pFrame != nullptr && i < r->nFrameLen; ++i) {
            sum += r->pFrame[i];
        }
        sum += uint32_t(r->pStartTime[6]) + uint32_t(r->pEndTime[6]);
    }
    uint32_t sum = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    klplay::SF_FILEFRAME_SEARCH query{};
    if (size < sizeof(query) + 1) {
        return 0;
    }
    std::memcpy(&query, data, sizeof(query));
    data += sizeof(query);
    size -= sizeof(query);
    const uint8_t pieces = data[0] % 4 + 1;
    ++data;
    --size;
    CountingListener listener;
    klplay::CMotionDetect detect;
    detect.SetCallBack(&listener);
    detect.SetFrameInfo(&query);
    const size_t step = size / pieces + 1;
    for (size_t at = 0; at < size; at += step) {
        const size_t n = size - at < step ? size - at : step;
        // Each piece in a block of its own size, so that a read past it is caught.
        uint8_t* piece = new uint8_t[n];
        std::memcpy(piece, data + at, n);
        detect.InputData(piece, uint32_t(n));
        delete[] piece;
    }
    detect.SetTime(query.nEnd);
    return 0;
}
