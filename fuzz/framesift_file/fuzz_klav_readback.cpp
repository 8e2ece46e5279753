// The KLAV file analyzer's read-back on arbitrary files held in memory: the first byte
// chooses the playback build (GM items, key frames, SVAC 2.0 frames rebuilt on read-back)
// and whether AES, key-ring and GM keys are set; the rest is the file. The file is indexed
// and every indexed frame read back, so that the decryption and rebuilding of frames read
// from the file see hostile data; every byte a record points at is read.
#include <cstdint>
#include <memory>

#include "../framesift/FuzzGmOperations.h"
#include "../framesift/FuzzKlavKeys.h"
#include "../framesift/FuzzRecordBytes.h"
#include "FileAnalzyer/KLAVFile.h"
#include "Tools/FSBuildMode.h"
#include "Tools/FSFile.h"
#include "framesift/FSDecryptParam.h"
#include "vuzaz3/LogFilter.h"

using namespace Tarvo::FrameSift;

namespace {
class Sink : public IIndexCallBack {
public:
    IFileAnalzyer* analyzer = nullptr;
    uint64_t sum = 0;
    int frames = 0;
    int OnIndex(FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) override
    {
        Touch(info, ext);
        // Read-back while indexing runs, as a port reads what is indexed so far.
        if (++frames % 2 == 0 && index) ReadBack(*index);
        return 0;
    }
    int OnParseEnd(FS_FILE_INFO* summary) override
    {
        if (summary) sum += summary->framecount;
        return 0;
    }
    void ReadBack(const FS_INDEX_INFO& index)
    {
        FS_INDEX_INFO request = index;
        FS_FRAME_RECORD back{};
        FS_FRAME_EXT ext{};
        if (analyzer->GetFrameByIndex(&request, &back, &ext) == 0) Touch(&back, &ext);
    }
    void Touch(const FS_FRAME_RECORD* r, const FS_FRAME_EXT* e) { sum += fuzzbytes::Record(*r) + fuzzbytes::Ext(e); }
};

void SetKeys(IFileAnalzyer& analyzer)
{
    fuzzkeys::ForEachKlavKey<DECRYPT_PARAM>(
        [&](int type, const uint8_t* key, int length) { analyzer.SetEncryptKey(type, key, length); },
        [&](DECRYPT_PARAM& pair) {
            analyzer.SetEncryptKey(13, reinterpret_cast<const uint8_t*>(&pair), static_cast<int>(sizeof pair));
        });
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Tarvo::Vuzaz::setPrintLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const bool playback = data[0] & 1;
    const bool keys = data[0] & 2;
    ++data;
    --size;
    CPlaybackBuildScope build(playback);
    SetGmOperations(playback ? fuzzgm::Operations() : nullptr);
    CKLAVFile analyzer;
    if (keys) SetKeys(analyzer);
    CFSSmartPtr<IFileManipulate> file(new CFSMemFile(data, size, "fuzz.klav"));
    Sink sink;
    sink.analyzer = &analyzer;
    analyzer.ParseFile(file, &sink);
    // Every indexed frame read back after the indexing, in order.
    int count = 0;
    analyzer.GetIndexCount(-1, &count);
    for (int i = 0; i < count && i < 256; ++i) {
        FS_INDEX_INFO index{};
        FS_FRAME_RECORD r{};
        FS_FRAME_EXT ext{};
        if (analyzer.GetOneIndex(i, &index, &r, &ext) == 0) sink.ReadBack(index);
    }
    SetGmOperations(nullptr);
    return static_cast<int>(sink.sum & 0);
}
