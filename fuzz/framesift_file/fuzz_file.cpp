// The file analyzers on arbitrary files: the first byte picks the class, the rest is the
// file, indexed on this thread; every indexed frame is read back at once and once more at
// the end, so the index, the read-back and the class's own parsing all see hostile data.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "FileAnalzyer/IFileAnalzyer.h"
#include "ParserMethod/ParserCreator.h"

using namespace Tarvo::FrameSift;

namespace {
const int kTypes[] = {8, 15, 194, 155, 156};

class Sink : public IIndexCallBack {
public:
    IFileAnalzyer* analyzer = nullptr;
    uint64_t sum = 0;
    int frames = 0;
    int OnIndex(FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT*) override
    {
        Touch(info);
        if (++frames % 3 == 0 && index) {
            FS_INDEX_INFO request = *index;
            FS_FRAME_RECORD back{};
            FS_FRAME_EXT ext{};
            if (analyzer->GetFrameByIndex(&request, &back, &ext) == 0) Touch(&back);
        }
        return frames % 50 == 49 ? -1 : 0;
    }
    int OnParseEnd(FS_FILE_INFO* summary) override
    {
        if (summary) sum += summary->framecount;
        return 0;
    }
    void Touch(const FS_FRAME_RECORD* r)
    {
        if (r->framedata)
            for (int i = 0; i < r->framedatalen; ++i) sum += r->framedata[i];
        if (r->framebody)
            for (int i = 0; i < r->framebodylen; ++i) sum += r->framebody[i];
    }
};

const std::string& Path()
{
    static const std::string path = "/tmp/fuzz_framesift_file_" + std::to_string(getpid()) + ".bin";
    return path;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int type = kTypes[data[0] % (sizeof kTypes / sizeof *kTypes)];
    std::FILE* f = std::fopen(Path().c_str(), "wb");
    if (!f) return 0;
    if (size > 1) std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    std::unique_ptr<IFileAnalzyer> analyzer(CParserCreator::CreateFileAnalyzer(type));
    if (!analyzer) return 0;
    CFSSmartPtr<IFileManipulate> file = CreateFileManipulate(Path().c_str(), 0);
    Sink sink;
    sink.analyzer = analyzer.get();
    analyzer->ParseFile(file, &sink);
    int count = 0;
    analyzer->GetIndexCount(-1, &count);
    for (int i = 0; i < count && i < 64; ++i) {
        FS_INDEX_INFO index{};
        FS_FRAME_RECORD r{};
        FS_FRAME_EXT ext{};
        if (analyzer->GetOneIndex(i, &index, &r, &ext) == 0) sink.Touch(&r);
    }
    FS_INDEX_INFO all[8];
    analyzer->GetAllIndex(-1, all, nullptr, 8, &count);
    int percent = 0;
    analyzer->GetProcess(&percent);
    return 0;
}
