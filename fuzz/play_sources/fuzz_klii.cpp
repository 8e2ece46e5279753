// A container header with its five index items, then the frame-index item (when it lies in
// the input) taken over by a file source as its index.
#include "Common/CFileKL.h"
#include "FileSource/CFileStreamSource.h"

#include <cstdint>
#include <cstring>

namespace {

// Drives a file source's time, key-frame and offset lookups on index bytes located through the
// parsed header. The source must take those bytes over before the lookups, which would otherwise
// run without the input's index. The graph answers the source's callbacks with zero or nothing,
// and no lookup result is checked.
class NullGraph : public klplay::ISFDataCallback, public klplay::ISFFileSourceListener {
public:
    int OnFrame(int, klplay::SF_INDEX_INFO*, int) override { return 0; }
    int OnStreamData(const uint8_t*, uint32_t) override { return 0; }
    int OnFlush(int, klplay::SF_INDEX_INFO*, int) override { return 0; }
    int OnReset(int) override { return 0; }
    int OnSourceEnd() override { return 0; }
    int FlushFrame(int, int) override { return 0; }
    void OnFileIndexCreated(int) override {}
    void OnFileTimeDone(uint32_t, uint32_t) override {}
    void OnFrameInfo(klplay::SF_INDEX_INFO*, int) override {}
    void OnIndexProgress(double) override {}
    void OnPercent(int) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const klplay::KLII_HEADER h = klplay::KLII_HEADER::Parse(data, uint32_t(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size));
    const klplay::KLII_INDEX_ITEM* item = h.Find(1);
    // The sign is tested before the cast: offset -16 with length 32 would wrap to 16 in 64 bits
    // and pass the size test, yet point before the buffer.
    if (!h.bValid || item == nullptr || item->nOffset < 0 || uint64_t(item->nOffset) + item->nLength > size) {
        return 0;
    }
    NullGraph graph;
    klplay::CFileStreamSource source(&graph, &graph);
    source.OnIndexDataInfo(data + item->nOffset, item->nLength, size);
    klplay::SF_INDEX_INFO e{};
    source.GetKeyFramePosByAbsTime(0xFFFFFFFFu, &e);
    source.GetNextKeyFramePosByAbsTime(0, &e);
    uint32_t start = 0, end = 0;
    source.GetFileTimeRange(&start, &end);
    source.SeekByFileOffset(size / 2);
    return 0;
}
