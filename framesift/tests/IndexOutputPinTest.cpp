// What callers read through the FS_ index functions stays byte for byte what it was: a KLAV
// recording with key frames carrying extension items, P frames, audio, data frames, a
// damaged frame, key frames whose extension item overruns, and a clock that moves across seconds is indexed, and a digest of every
// entry, record and read-back frame is compared with the digest the earlier index gave.
#include <gtest/gtest.h>

#include <cstring>

#include "FileParserSupport.h"
#include "KlavFixture.h"
#include "TestSupport.h"
#include "framesift/FrameSiftAPI.h"

// This file's own names, apart from the other test sources built with it.
namespace IndexOutputPinTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {

struct Digest {
    uint64_t h = 1469598103934665603ull;
    void Add(const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
    void Add(int64_t v) { Add(&v, sizeof v); }
};

// The record without its pointers (they point into memory of the call).
void AddRecord(Digest& d, FS_FRAME_INFO info)
{
    info.framebody = nullptr;
    info.framedata = nullptr;
    info.digtalsignatureencdecptr = nullptr;
    info.itemB0data = nullptr;
    info.itemB1data = nullptr;
    d.Add(&info, sizeof info);
}

std::string MakeRecording()
{
    const std::string path = WorkDir() + "/index_pin.kav";
    Bytes file;
    const uint8_t blocks[] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int i = 0; i < 400; ++i) {
        KlavFrame v;
        const bool key = i % 25 == 0;
        v.code = key ? 0xFD : 0xFC;
        v.seq = static_cast<uint32_t>(i);
        v.timestamp = static_cast<uint16_t>(40 * i);
        v.packedTime = PackTime(2025, 12, 31, 23, 59, 50 + i / 50);
        if (key) {
            v.items = {Item81(8, 25), Item82(0, 1280, 720), ItemA0(static_cast<uint16_t>(i % 1000)),
                       Item99(2, 4, 1280, 720, Bytes(blocks, blocks + 8)), Item9A(1, 640, 360, 300),
                       Item91(3, 2, 1), ItemB2(static_cast<uint16_t>(i))};
        } else if (i % 7 == 3) {
            v.items = {ItemA0(static_cast<uint16_t>(i * 3 % 1000)), Item85(1, 1, static_cast<uint8_t>(i))};
        }
        v.payload.resize(300 + 53 * (i % 37));
        for (size_t b = 0; b < v.payload.size(); ++b) v.payload[b] = static_cast<uint8_t>(b * 11 + i);
        if (i % 9 == 4) {
            // The check item: right on most frames, wrong on one.
            const uint32_t crc = Crc32Ieee(v.payload) + (i == 112 ? 1u : 0u);
            v.items.push_back(Item88(2, crc));
        }
        const Bytes frame = WriteKlav(v);
        file.insert(file.end(), frame.begin(), frame.end());

        KlavFrame a;
        a.code = 0xF0;
        a.seq = static_cast<uint32_t>(i);
        a.timestamp = static_cast<uint16_t>(40 * i + 7);
        a.packedTime = v.packedTime;
        a.items = {Item83(1, 14, 2)};
        a.payload.assign(320 + (i % 3), static_cast<uint8_t>(0xD5 ^ i));
        const Bytes audio = WriteKlav(a);
        file.insert(file.end(), audio.begin(), audio.end());
    }
    WriteFile(path, file);
    return path;
}

} // namespace

TEST(IndexOutputPin, EntriesRecordsAndFramesReadAsBefore)
{
    const std::string path = MakeRecording();
    FileRun run;
    ASSERT_TRUE(IndexFile(path, run));
    const int h = run.handle;
    Digest d;
    for (const IndexedFrame& f : run.frames) {
        d.Add(&f.index, sizeof f.index);
        AddRecord(d, f.info);
        d.Add(f.data.data(), f.data.size());
    }
    d.Add(&run.summary, sizeof run.summary);
    const Digest callbacks = d;
    for (int filter : {-1, 1, 2, 3, 8, 9, 16}) {
        int count = -1;
        ASSERT_EQ(FS_GetIndexCount(h, filter, &count), 0);
        d.Add(count);
        std::vector<FS_INDEX_INFO> entries(static_cast<size_t>(count) + 1);
        std::memset(static_cast<void*>(entries.data()), 0, entries.size() * sizeof entries[0]);
        int n = -1;
        ASSERT_EQ(FS_GetAllIndex(h, filter, entries.data(), nullptr, count + 1, &n), 0);
        d.Add(n);
        d.Add(entries.data(), static_cast<size_t>(n) * sizeof entries[0]);
    }
    for (int64_t i = 0; i < static_cast<int64_t>(run.frames.size()); ++i) {
        FS_INDEX_INFO one;
        std::memset(&one, 0, sizeof one);
        ASSERT_EQ(FS_GetOneIndex(h, static_cast<int>(i), &one, 0), 0);
        d.Add(&one, sizeof one);
        FS_FRAME_INFO info;
        Bytes data, body;
        ASSERT_EQ(ReadBack(h, i, info, &data, &body), 0) << i;
        AddRecord(d, info);
        d.Add(data.data(), data.size());
        d.Add(body.data(), body.size());
    }
    EXPECT_EQ(FS_Destroy(h), 0);
    // The block table item of the key frames overruns its area: 16 of them are not indexed.
    EXPECT_EQ(run.frames.size(), 784u);
    EXPECT_EQ(callbacks.h, 0x3361c7898873170ull) << std::hex << "callbacks " << callbacks.h;
    EXPECT_EQ(d.h, 0xb8b15c7a7a0fa0cull) << std::hex << "all " << d.h;
}
}  // namespace IndexOutputPinTest_cpp
