// Helpers of the file parser tests: runs a file through the FS_ file functions and keeps
// what the callbacks deliver.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "FileAnalzyer/IFileAnalzyer.h"
#include "framesift/FrameSiftAPI.h"
#include "TestSupport.h"

namespace fstest {

struct IndexedFrame {
    Tarvo::FrameSift::FS_FRAME_INFO info{};
    Tarvo::FrameSift::FS_INDEX_INFO index{};
    int percent = 0;
    std::vector<uint8_t> data;
    std::vector<uint8_t> body;
};

class FileRun {
public:
    std::mutex lock;
    std::condition_variable changed;
    std::vector<IndexedFrame> frames;
    std::vector<int> percents;
    Tarvo::FrameSift::FS_FILE_INFO summary{};
    int summaries = 0;
    int endCalls = 0;
    bool done = false;
    // What OnFrame returns for every frame.
    int frameResult = 0;
    // Called on the indexing thread with the frame number (before it is kept).
    void (*hook)(FileRun* run, size_t number) = nullptr;
    int handle = 0;

    static int OnFrame(void* parser, Tarvo::FrameSift::FS_FRAME_INFO* frame, Tarvo::FrameSift::FS_INDEX_INFO* index,
                       int percent, void* user);
    static int OnIndex(void* parser, Tarvo::FrameSift::FS_FILE_INFO* info, void* user);
    // Waits (on the final callback, never on time) until the parse has ended.
    void Wait();
};

// Creates a file parser over `path` (type 0: detect), waits for the end; the handle stays
// open in run.handle. False when the parser could not be created.
bool IndexFile(const std::string& path, FileRun& run, int type = 0);
// Reads frame `number` back into a copy of its bytes; the result code of FS_GetFrameByIndex.
int ReadBack(int handle, int64_t number, Tarvo::FrameSift::FS_FRAME_INFO& info, std::vector<uint8_t>* data,
             std::vector<uint8_t>* body);

// Keeps what a file analyzer reports when it is driven directly (not through the engine).
struct DirectRun : Tarvo::FrameSift::IIndexCallBack {
    std::vector<Tarvo::FrameSift::FS_INDEX_INFO> indexes;
    std::vector<Tarvo::FrameSift::FS_FRAME_RECORD> infos;
    std::vector<std::vector<uint8_t>> bodies;
    int summaries = 0;
    int OnIndex(Tarvo::FrameSift::FS_INDEX_INFO* index, Tarvo::FrameSift::FS_FRAME_RECORD* info,
                Tarvo::FrameSift::FS_FRAME_EXT*) override;
    int OnParseEnd(Tarvo::FrameSift::FS_FILE_INFO*) override
    {
        ++summaries;
        return 0;
    }
};

// Writes `bytes` at `offset` of a new sparse file; the path, or empty when it failed.
std::string SparseCopy(const std::string& name, const std::vector<uint8_t>& bytes, int64_t offset);

// Indexes `bytes` once from memory and once as a slice at `offset` (past 4 GiB) of a sparse
// file, and checks that every entry of the slice sits `offset` further on, carries the same
// payload and reads back with it. `make` creates the analyzer.
void CheckSliceFarIntoSparseFile(Tarvo::FrameSift::IFileAnalzyer* (*make)(), const std::vector<uint8_t>& bytes,
                                 int64_t offset, const std::string& name);

} // namespace fstest
