// An imported index blob, then the exports and the lookups of the frame queue it filled.
#include "FileSource/CFileStreamSource.h"

#include <cstdint>
#include <vector>

namespace {

// Imports the input as an index into a file source, exports it again in two forms, then queries it
// by position, time and percentage. A refused import ends the run, so the later calls see only an
// accepted index. The graph ignores the source's callbacks, and the query results go unchecked.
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
    if (size > (64u << 20)) {
        return 0;
    }
    NullGraph graph;
    klplay::CFileStreamSource source(&graph, &graph);
    if (!source.SetRefValue(data, uint32_t(size))) {
        return 0;
    }
    uint32_t length = 0;
    // The null buffer asks for the length alone; the second call fills a vector of that size.
    // Lengths above 64 MiB are not allocated.
    if (source.GetRefValue(nullptr, &length) && length <= (64u << 20)) {
        std::vector<uint8_t> out(length);
        source.GetRefValue(out.data(), &length);
    }
    if (source.GetIRefValue(nullptr, &length) && length <= (64u << 20)) {
        std::vector<uint8_t> out(length);
        source.GetIRefValue(out.data(), &length);
    }
    klplay::SF_INDEX_INFO e{};
    for (int type = 1; type <= 2; ++type) {
        source.GetKeyFramePos(int64_t(size), type, &e);
        source.GetNextKeyFramePos(int64_t(size) / 3, type, &e);
    }
    // Derived from the size so that inputs vary the query: 3000 bytes ask for time 2931000, and
    // larger products wrap modulo 2^32.
    source.GetKeyFrameByTime(&e, uint32_t(size) * 977u);
    source.GetTotalFrames();
    source.GetFileTotalTime();
    source.SetPercentTarget(1, uint32_t(size) * 31u);
    return 0;
}
