// Interfaces between the file engine and the per-format file analyzers: the analyzer
// indexes a whole file (or one byte range of it) on the engine's thread, reports every
// indexed frame and the file summary back through IIndexCallBack, and reads frames back
// by their index entries from any thread.
#pragma once

#include <cstdint>

#include "Tools/FSFile.h"
#include "Tools/FSFrameInfo.h"
#include "framesift/FSFileInfo.h"

namespace Tarvo {
namespace FrameSift {

class IIndexCallBack {
public:
    virtual ~IIndexCallBack() = default;
    // One indexed frame; the records are valid only during the call. A negative result asks
    // analyzers that can to stop reading frame bytes for later frames.
    virtual int OnIndex(FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) = 0;
    // The file summary, once.
    virtual int OnParseEnd(FS_FILE_INFO* summary) = 0;
};

class IFileAnalzyer {
public:
    virtual ~IFileAnalzyer() = default;
    virtual int ParseFile(CFSSmartPtr<IFileManipulate>& file, IIndexCallBack* sink) = 0;
    virtual int ParseSlice(CFSSmartPtr<IFileManipulate>& file, IIndexCallBack* sink, int64_t start,
                           int64_t length) = 0;
    virtual int GetProcess(int* percent) = 0;
    // Reads the frame that index->index names; the record's pointers stay valid until the
    // next read-back on this analyzer.
    virtual int GetFrameByIndex(FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) = 0;
    virtual void Stop() = 0;
    virtual int GetOneIndex(int number, FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) = 0;
    virtual int GetIndexCount(int filter, int* count) = 0;
    virtual int GetAllIndex(int filter, FS_INDEX_INFO* indexes, FS_FRAME_RECORD* infos, int maxCount,
                            int* count) = 0;
    virtual int SetEncryptKey(int /*keyType*/, const uint8_t* /*key*/, int /*keyLength*/) { return 0; }
};

// Index number out of range (the file analyzers' meaning of code 17).
constexpr int FS_ERR_INDEX_NUMBER = 17;
// The file's stream type could not be detected (code 15).
constexpr int FS_ERR_STREAM_TYPE_UNKNOWN = 15;

// Frame filter of the index queries: -1 every entry, else any of these bits.
enum FS_INDEX_FILTER : int {
    FS_FILTER_ALL = -1,
    FS_FILTER_I = 1,
    FS_FILTER_P = 2,
    FS_FILTER_B = 4,
    FS_FILTER_AUDIO = 8,
    FS_FILTER_DATA = 16,
};
bool FrameMatchesFilter(const FS_FRAME_RECORD& r, int filter);

} // namespace FrameSift
} // namespace Tarvo
