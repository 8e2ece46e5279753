// The body of the file analyzer targets: one file of the given class, held in memory (no
// temporary files), indexed on this thread; every third indexed frame is read back at once
// and the first ones once more at the end, so the index, the read-back and the class's own
// parsing all see hostile data. Compiled once for every target (fuzz_file.cpp).
#include <cstdint>
#include <memory>

#include "FileAnalzyer/IFileAnalzyer.h"
#include "ParserMethod/ParserCreator.h"
#include "Tools/FSFile.h"
#include "vuzaz3/LogFilter.h"
#include "../framesift/FuzzRecordBytes.h"
#include "fuzz_file.h"

using namespace Tarvo::FrameSift;

namespace {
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
    void Touch(const FS_FRAME_RECORD* r) { sum += fuzzbytes::Record(*r); }
};
} // namespace

int FuzzOneFile(int type, const uint8_t* data, size_t size)
{
    // Damaged input is logged line by line: quiet, so that the run measures the parsers.
    static const bool quiet = (Tarvo::Vuzaz::setPrintLogLevel(0), true);
    (void)quiet;
    std::unique_ptr<IFileAnalzyer> analyzer(CParserCreator::CreateFileAnalyzer(type));
    if (!analyzer) return 0;
    CFSSmartPtr<IFileManipulate> file(new CFSMemFile(data, size, "fuzz.bin"));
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
