// The file engine over KLAV recordings written by the test tree's own writer: indexing on
// the engine's thread with callbacks, progress and summary, read-back, index queries,
// slices, decryption with a key, and the engine's life cycle (destroy from a callback,
// read-back while indexing, a file that shrinks under the reader).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "FileParserSupport.h"
#include "KlavFixture.h"
#include "TestSupport.h"
#include "framesift/FrameSiftAPI.h"

// This file's own names, apart from the other test sources built with it.
namespace KlavFileTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {

struct KlavFile {
    std::string path;
    std::vector<Bytes> frames;     // the written frames, in order
    std::vector<int64_t> offsets;  // their file offsets
    std::vector<bool> video;
    std::vector<bool> key;
};

// `count` video frames (every 5th a key frame, 25 fps) each followed by an audio frame,
// with `junk` bytes in front of the first frame.
KlavFile MakeKlav(const std::string& name, int count, size_t junk = 0)
{
    KlavFile k;
    k.path = WorkDir() + "/" + name;
    Bytes file(junk, 0x5A);
    for (int i = 0; i < count; ++i) {
        KlavFrame v;
        const bool isKey = i % 5 == 0;
        v.code = isKey ? 0xFD : 0xFC;
        v.seq = static_cast<uint32_t>(i);
        v.timestamp = static_cast<uint16_t>(40 * i);
        v.packedTime = PackTime(2024, 2, 29, 23, 59, 58);
        if (isKey) v.items = {Item81(8, 25), Item82(0, 640, 480)};
        v.payload.resize(200 + 37 * i);
        for (size_t b = 0; b < v.payload.size(); ++b) v.payload[b] = static_cast<uint8_t>(b * 7 + i);
        k.offsets.push_back(static_cast<int64_t>(file.size()));
        k.frames.push_back(WriteKlav(v));
        k.video.push_back(true);
        k.key.push_back(isKey);
        file.insert(file.end(), k.frames.back().begin(), k.frames.back().end());

        KlavFrame a;
        a.code = 0xF0;
        a.seq = static_cast<uint32_t>(i);
        a.items = {Item83(1, 14, 2)};
        a.payload.assign(320, static_cast<uint8_t>(0xD5 ^ i));
        k.offsets.push_back(static_cast<int64_t>(file.size()));
        k.frames.push_back(WriteKlav(a));
        k.video.push_back(false);
        k.key.push_back(false);
        file.insert(file.end(), k.frames.back().begin(), k.frames.back().end());
    }
    WriteFile(k.path, file);
    return k;
}

} // namespace

TEST(KlavFile, IndexesEveryFrameWithOffsetsSummaryAndProgress)
{
    const KlavFile k = MakeKlav("file_plain.kav", 30, 100);
    FileRun run;
    ASSERT_TRUE(IndexFile(k.path, run));
    ASSERT_EQ(run.frames.size(), k.frames.size());
    for (size_t i = 0; i < k.frames.size(); ++i) {
        SCOPED_TRACE(i);
        const IndexedFrame& f = run.frames[i];
        EXPECT_EQ(f.index.index, static_cast<int64_t>(i));
        EXPECT_EQ(f.index.frameoffset, k.offsets[i]);
        EXPECT_EQ(f.index.payloadoffset, k.offsets[i] + 24 + k.frames[i][22]);
        EXPECT_EQ(f.info.frametype, k.video[i] ? 1 : 2);
        EXPECT_EQ(f.info.streamtype, 8);
        EXPECT_EQ(f.data, k.frames[i]);
        if (k.video[i]) {
            EXPECT_EQ(f.info.framesubtype, k.key[i] ? 0 : 1);
        }
        EXPECT_GE(f.percent, 0);
        EXPECT_LT(f.percent, 100);
    }
    // Progress never goes back, and the last call says 100 with null records.
    for (size_t i = 1; i < run.percents.size(); ++i) EXPECT_GE(run.percents[i], run.percents[i - 1]);
    EXPECT_EQ(run.endCalls, 1);
    EXPECT_EQ(run.percents.back(), 100);
    EXPECT_EQ(run.summaries, 1);
    EXPECT_EQ(run.summary.filelength, std::filesystem::file_size(k.path));
    EXPECT_EQ(run.summary.framecount, 60u);
    EXPECT_EQ(run.summary.videocount, 30u);
    EXPECT_EQ(run.summary.audiocount, 30u);
    EXPECT_EQ(run.summary.keyframecount, 6u);
    EXPECT_EQ(run.summary.duration, 30u * 40u / 1000u);  // 25 fps from the key frames' rate
    int percent = 0;
    EXPECT_EQ(FS_GetProcess(run.handle, &percent), 0);
    EXPECT_EQ(percent, 100);
    EXPECT_EQ(FS_GetLastError(run.handle), 0);
    EXPECT_EQ(FS_Destroy(run.handle), 0);
}

// A file larger than the file layer's views, with frames across every view boundary: each
// frame is indexed once with its bytes and offset, as from a file read in small blocks.
TEST(KlavFile, FramesAcrossViewBoundariesAreWhole)
{
    KlavFile k;
    k.path = WorkDir() + "/file_views.kav";
    Bytes file;
    for (int i = 0; i < 60; ++i) {
        KlavFrame v;
        v.code = i % 10 == 0 ? 0xFD : 0xFC;
        v.seq = static_cast<uint32_t>(i);
        v.timestamp = static_cast<uint16_t>(40 * i);
        v.packedTime = PackTime(2024, 2, 29, 23, 59, 58);
        if (i % 10 == 0) v.items = {Item81(8, 25), Item82(0, 1920, 1080)};
        v.payload.resize(90000 + 4099 * static_cast<size_t>(i));
        for (size_t b = 0; b < v.payload.size(); ++b) v.payload[b] = static_cast<uint8_t>(b * 13 + i);
        k.offsets.push_back(static_cast<int64_t>(file.size()));
        k.frames.push_back(WriteKlav(v));
        file.insert(file.end(), k.frames.back().begin(), k.frames.back().end());
    }
    ASSERT_GT(file.size(), 12u << 20);
    WriteFile(k.path, file);
    FileRun run;
    ASSERT_TRUE(IndexFile(k.path, run));
    ASSERT_EQ(run.frames.size(), k.frames.size());
    for (size_t i = 0; i < k.frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(run.frames[i].index.frameoffset, k.offsets[i]);
        EXPECT_TRUE(run.frames[i].data == k.frames[i]);
        EXPECT_EQ(run.frames[i].info.valid, 0);
    }
    EXPECT_EQ(run.summary.framecount, 60u);
    EXPECT_EQ(FS_Destroy(run.handle), 0);
}

TEST(KlavFile, ReadBackAndIndexQueries)
{
    const KlavFile k = MakeKlav("file_queries.kav", 12);
    FileRun run;
    ASSERT_TRUE(IndexFile(k.path, run));
    const int h = run.handle;
    // Every frame reads back as written, in any order, its body behind the items.
    for (int64_t i : {5, 0, 23, 1, 12}) {
        FS_FRAME_INFO info;
        Bytes data, body;
        ASSERT_EQ(ReadBack(h, i, info, &data, &body), 0) << i;
        EXPECT_EQ(data, k.frames[static_cast<size_t>(i)]);
        EXPECT_EQ(body, run.frames[static_cast<size_t>(i)].body);
    }
    struct {
        int filter;
        int expected;
    } counts[] = {{-1, 24}, {0, 0}, {1, 3}, {2, 9}, {3, 12}, {8, 12}, {9, 15}, {4, 0}, {16, 0}};
    for (const auto& c : counts) {
        int n = -1;
        EXPECT_EQ(FS_GetIndexCount(h, c.filter, &n), 0);
        EXPECT_EQ(n, c.expected) << c.filter;
    }
    // All key frames, and a capacity below the matches.
    FS_INDEX_INFO entries[8]{};
    int n = 0;
    EXPECT_EQ(FS_GetAllIndex(h, 1, entries, nullptr, 8, &n), 0);
    ASSERT_EQ(n, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(entries[i].frameoffset, k.offsets[static_cast<size_t>(10 * i)]);
    EXPECT_EQ(FS_GetAllIndex(h, -1, entries, nullptr, 2, &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(entries[1].index, 1);
    // One entry by number; out of range.
    FS_INDEX_INFO one{};
    EXPECT_EQ(FS_GetOneIndex(h, 7, &one, 0), 0);
    EXPECT_EQ(one.frameoffset, k.offsets[7]);
    EXPECT_EQ(FS_GetOneIndex(h, -1, &one, 0), 17);
    EXPECT_EQ(FS_GetOneIndex(h, 24, &one, 0), 17);
    FS_FRAME_INFO info;
    EXPECT_EQ(ReadBack(h, 24, info, nullptr, nullptr), 17);
    EXPECT_EQ(FS_Destroy(h), 0);
}

TEST(KlavFile, SlicesIndexTheirRangeWithFileOffsets)
{
    const KlavFile k = MakeKlav("file_slice.kav", 10);
    struct Case {
        int64_t start, length;
        size_t first, count;
    } cases[] = {
        {k.offsets[4], k.offsets[9] - k.offsets[4], 4, 5},   // frames 4..8 exactly
        {k.offsets[4], 1 << 30, 4, 16},                      // past the end: to the end
        {k.offsets[4], 0, 0, 0},                             // length 0: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        FileRun run;
        run.handle = FS_CreateSliceParser(k.path.c_str(), FileRun::OnFrame, &run, static_cast<uint32_t>(c.start),
                                          static_cast<int32_t>(c.start >> 32), static_cast<uint32_t>(c.length),
                                          static_cast<int32_t>(c.length >> 32));
        ASSERT_GT(run.handle, 0);
        run.Wait();
        ASSERT_EQ(run.frames.size(), c.count);
        for (size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(run.frames[i].index.frameoffset, k.offsets[c.first + i]);
            EXPECT_EQ(run.frames[i].data, k.frames[c.first + i]);
        }
        EXPECT_EQ(run.endCalls, 1);
        if (c.count > 0) {
            FS_FRAME_INFO info;
            Bytes data;
            ASSERT_EQ(ReadBack(run.handle, static_cast<int64_t>(c.count - 1), info, &data, nullptr), 0);
            EXPECT_EQ(data, k.frames[c.first + c.count - 1]);
        }
        FS_Destroy(run.handle);
    }
    // A negative start or length leaves the whole file to parse.
    FileRun run;
    run.handle = FS_CreateSliceParser(k.path.c_str(), FileRun::OnFrame, &run, 0, -1, 100, 0);
    ASSERT_GT(run.handle, 0);
    run.Wait();
    EXPECT_EQ(run.frames.size(), 20u);
    FS_Destroy(run.handle);
}

TEST(KlavFile, OpenErrors)
{
    const std::string empty = WorkDir() + "/file_empty.kav";
    WriteFile(empty, {});
    // Nothing to detect: no parser.
    FileRun run;
    EXPECT_EQ(FS_CreateFileParserEx1(0, empty.c_str(), FileRun::OnFrame, FileRun::OnIndex, &run), 0);
    EXPECT_EQ(FS_CreateFileParser((WorkDir() + "/no-such.kav").c_str(), FileRun::OnFrame, &run), 0);
    const int h = FS_CreateFileHandle(0, empty.c_str());
    ASSERT_GT(h, 0);
    int type = -1;
    EXPECT_EQ(FS_GetFileStreamType(h, &type), 0);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(FS_GetLastError(h), 15);
    EXPECT_EQ(FS_FileParser(h, FileRun::OnFrame, nullptr, &run), 2);
    int percent = 0;
    EXPECT_EQ(FS_GetProcess(h, &percent), 0);
    EXPECT_EQ(percent, 100);
    int n = 0;
    EXPECT_EQ(FS_GetIndexCount(h, -1, &n), 6);
    EXPECT_EQ(FS_Destroy(h), 0);

    // A stream type given that does not fit the file is used as given: no frames.
    const KlavFile k = MakeKlav("file_wrongtype.kav", 3);
    FileRun wrong;
    ASSERT_TRUE(IndexFile(k.path, wrong, 194));
    EXPECT_TRUE(wrong.frames.empty());
    FS_Destroy(wrong.handle);
}

namespace {
Bytes EcbEncrypt(const Bytes& key, const Bytes& plain)
{
    const std::string dir = WorkDir();
    WriteFile(dir + "/file_plain.bin", plain);
    EXPECT_TRUE(Run("openssl enc -aes-128-ecb -nopad -K " + Hex(key.data(), key.size()) + " -in '" + dir +
                    "/file_plain.bin' -out '" + dir + "/file_cipher.bin'"));
    return ReadFile(dir + "/file_cipher.bin");
}
} // namespace

TEST(KlavFile, EncryptedFramesAreDecryptedWhenIndexedAndReadBack)
{
    const Bytes key = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    std::vector<Bytes> plain;
    Bytes file;
    for (int i = 0; i < 6; ++i) {
        Bytes p(80);
        for (size_t b = 0; b < p.size(); ++b) p[b] = static_cast<uint8_t>(b + 3 * i);
        plain.push_back(p);
        Bytes head(p.begin(), p.begin() + 64);
        Bytes cipher = EcbEncrypt(key, head);
        cipher.insert(cipher.end(), p.begin() + 64, p.end());
        KlavFrame v;
        v.code = i == 0 ? 0xFD : 0xFC;
        v.seq = static_cast<uint32_t>(i);
        v.items = {Item95(0, 0, 64)};
        if (i == 0) v.items.insert(v.items.begin(), Item81(8, 25));
        v.payload = cipher;
        const Bytes f = WriteKlav(v);
        file.insert(file.end(), f.begin(), f.end());
    }
    const std::string path = WorkDir() + "/file_aes.kav";
    WriteFile(path, file);

    // Two-step start: the key goes in between.
    FileRun run;
    run.handle = FS_CreateFileHandle(0, path.c_str());
    ASSERT_GT(run.handle, 0);
    EXPECT_EQ(FS_FileEncryptKey(run.handle, 1, key.data(), 16), 0);
    ASSERT_EQ(FS_FileParser(run.handle, FileRun::OnFrame, FileRun::OnIndex, &run), 0);
    run.Wait();
    ASSERT_EQ(run.frames.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(run.frames[i].body, plain[i]);
        EXPECT_EQ(run.frames[i].info.encrypttype, 0);
        FS_FRAME_INFO info;
        Bytes data, body;
        ASSERT_EQ(ReadBack(run.handle, static_cast<int64_t>(i), info, &data, &body), 0);
        EXPECT_EQ(body, plain[i]);
        EXPECT_EQ(info.encrypttype, 0);
        EXPECT_EQ(data, run.frames[i].data);  // the item marked plain in both
    }
    FS_Destroy(run.handle);

    // Without the key the frames stay encrypted, and say so.
    FileRun locked;
    ASSERT_TRUE(IndexFile(path, locked));
    ASSERT_EQ(locked.frames.size(), 6u);
    EXPECT_EQ(locked.frames[1].info.encrypttype, 1);
    EXPECT_NE(locked.frames[1].body, plain[1]);
    FS_Destroy(locked.handle);
}

// A frame whose bytes are gone when it is read back is an error, never stale bytes.
TEST(KlavFile, ShortReadBackIsAnError)
{
    const KlavFile k = MakeKlav("file_shrinks.kav", 6);
    FileRun run;
    ASSERT_TRUE(IndexFile(k.path, run));
    std::filesystem::resize_file(k.path, static_cast<uintmax_t>(k.offsets[8] + 10));
    FS_FRAME_INFO info;
    Bytes data;
    EXPECT_EQ(ReadBack(run.handle, 7, info, &data, nullptr), 0);
    EXPECT_EQ(data, k.frames[7]);
    EXPECT_EQ(ReadBack(run.handle, 8, info, &data, nullptr), 10);
    EXPECT_EQ(ReadBack(run.handle, 11, info, &data, nullptr), 10);
    FS_Destroy(run.handle);
}

namespace {
std::atomic<int> g_destroyed{0};
std::atomic<bool> g_destroyDone{false};
int DestroyingCallback(void*, FS_FRAME_INFO* frame, FS_INDEX_INFO*, int, void* user)
{
    auto* handle = static_cast<int*>(user);
    if (frame && frame->frameseq == 3 && frame->frametype == 1) {
        g_destroyed.store(FS_Destroy(*handle) == 0 ? 1 : 2);
        g_destroyDone.store(true);
    } else if (!frame) {
        g_destroyDone.store(true);
    }
    return 0;
}
} // namespace

// The handle destroyed from inside its own frame callback: the call succeeds, no later
// callback arrives, the handle is gone, and the engine cleans up by itself.
TEST(KlavFile, DestroyFromInsideTheCallback)
{
    const KlavFile k = MakeKlav("file_destroy.kav", 200);
    static int handle = 0;
    handle = FS_CreateFileHandle(0, k.path.c_str());
    ASSERT_GT(handle, 0);
    g_destroyed = 0;
    g_destroyDone = false;
    ASSERT_EQ(FS_FileParser(handle, DestroyingCallback, nullptr, &handle), 0);
    while (!g_destroyDone.load()) std::this_thread::yield();
    EXPECT_EQ(g_destroyed.load(), 1);
    int n = 0;
    EXPECT_EQ(FS_GetIndexCount(handle, -1, &n), 1);
    EXPECT_EQ(FS_Destroy(handle), 1);
}

// Read-back and index queries from another thread while the indexing thread runs.
TEST(KlavFile, ReadBackWhileIndexing)
{
    const KlavFile k = MakeKlav("file_concurrent.kav", 1500);
    FileRun run;
    run.handle = FS_CreateFileHandle(0, k.path.c_str());
    ASSERT_GT(run.handle, 0);
    ASSERT_EQ(FS_FileParser(run.handle, FileRun::OnFrame, FileRun::OnIndex, &run), 0);
    int mismatches = 0, reads = 0;
    for (;;) {
        int n = 0;
        FS_GetIndexCount(run.handle, -1, &n);
        for (int i = n - 1; i >= 0 && i >= n - 3; --i) {
            FS_FRAME_INFO info;
            Bytes data;
            if (ReadBack(run.handle, i, info, &data, nullptr) == 0) {
                ++reads;
                if (data != k.frames[static_cast<size_t>(i)]) ++mismatches;
            }
        }
        std::lock_guard<std::mutex> g(run.lock);
        if (run.done) break;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(run.frames.size(), 3000u);
    FS_Destroy(run.handle);
}
}  // namespace KlavFileTest_cpp
