// IFV files built here from ffmpeg's H.264 access units: frames indexed from the data
// objects' tables and read back; damaged tables (objects of size 0, counts past the object,
// entries past the file) end or narrow the walk instead of looping or reading out of bounds.
#include <gtest/gtest.h>

#include <cstring>

#include "FileAnalzyer/IFV/IfvFile.h"
#include "FileParserSupport.h"
#include "StdStreamSupport.h"
#include "TestSupport.h"

// This file's own names, apart from the other test sources built with it.
namespace IfvFileTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {
using Bytes = std::vector<uint8_t>;

const uint8_t kGuids[5][16] = {
    {0x11, 0xD2, 0xD3, 0xAB, 0xBA, 0xA9, 0xCF, 0x11, 0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65},
    {0x41, 0x52, 0xD1, 0x86, 0x1D, 0x31, 0xD0, 0x11, 0xA3, 0xA4, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6},
    {0xE3, 0xCB, 0x1A, 0x4B, 0x0B, 0x10, 0xD0, 0x11, 0xA3, 0x9B, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6},
    {0x20, 0xDB, 0xFE, 0x4C, 0xF6, 0x75, 0xCF, 0x11, 0x9C, 0x0F, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB},
    {0x74, 0xD4, 0x06, 0x18, 0xDF, 0xCA, 0x09, 0x45, 0xA4, 0xBA, 0x9A, 0xAB, 0xCB, 0x96, 0xAA, 0xE8},
};

void Put32(Bytes& b, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; ++k) b[at + static_cast<size_t>(k)] = static_cast<uint8_t>(v >> (8 * k));
}

struct IfvLayout {
    const char* codec = "H264";
    size_t perObject = 4;          // entries per data object
    bool zeroSizeObject = false;   // the second data object claims size 0
    bool hugeCount = false;        // the first data object claims 0x7FFFFFFF entries
    bool entryPastEnd = false;     // the last entry points past the file
};

// Header objects, then per group of frames: the frames' bytes, then a data object listing them.
Bytes BuildIfv(const std::vector<Bytes>& units, const IfvLayout& s)
{
    Bytes f;
    const int sizes[4] = {68, 56, 48, 28};
    for (int h = 0; h < 4; ++h) {
        Bytes o(static_cast<size_t>(sizes[h]), 0);
        std::memcpy(o.data(), kGuids[h], 16);
        Put32(o, 16, static_cast<uint32_t>(sizes[h]));
        if (h == 1) {
            Put32(o, 20, 1000);  // time divisor
            std::memcpy(o.data() + 36, s.codec, 4);
        }
        f.insert(f.end(), o.begin(), o.end());
    }
    // The frames first, so that each data object follows the bytes it lists.
    std::vector<std::pair<uint32_t, uint32_t>> where;
    size_t k = 0;
    bool first = true;
    size_t objects = 0;
    while (k < units.size()) {
        const size_t n = std::min(s.perObject, units.size() - k);
        // The frames of this group go in a padding object in front of the table.
        const size_t framesAt = f.size();
        Bytes table(48 + 28 * n, 0);
        std::memcpy(table.data(), kGuids[4], 16);
        size_t at = framesAt + table.size();
        Bytes payload;
        for (size_t i = 0; i < n; ++i) {
            const Bytes& u = units[k + i];
            uint8_t* e = table.data() + 48 + 28 * i;
            uint32_t offset = static_cast<uint32_t>(at);
            if (s.entryPastEnd && k + i + 1 == units.size()) offset = 0x7FFFFF00;
            Bytes tmp(28, 0);
            Put32(tmp, 0, offset);
            Put32(tmp, 4, static_cast<uint32_t>(u.size()));
            Put32(tmp, 8, static_cast<uint32_t>(40000 * (k + i)));
            Put32(tmp, 20, (u.size() > 4 && (u[4] & 0x1F) == 9 ? 0 : 0) + (((k + i) % 10 == 0) ? 3 : 1));
            std::memcpy(e, tmp.data(), 28);
            payload.insert(payload.end(), u.begin(), u.end());
            at += u.size();
        }
        Put32(table, 16, static_cast<uint32_t>(table.size() + payload.size()));
        Put32(table, 28, s.hugeCount && first ? 0x7FFFFFFFu : static_cast<uint32_t>(n));
        if (s.zeroSizeObject && objects == 1) Put32(table, 16, 0);
        f.insert(f.end(), table.begin(), table.end());
        f.insert(f.end(), payload.begin(), payload.end());
        k += n;
        first = false;
        ++objects;
    }
    Put32(f, 60, static_cast<uint32_t>(f.size()));  // recorded file size
    return f;
}

std::vector<Bytes> Units()
{
    const std::string path = MakeMedia("ifv_src.264", "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 20 "
                                                      "-c:v libx264 -g 10 -bf 0 -x264-params aud=1:scenecut=0 -f h264");
    if (path.empty()) return {};
    return SplitAtDelimiters(ReadFile(path), false);
}

struct Counting : DirectRun {
    int negativeAfter = -1;
    int OnIndex(FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) override
    {
        DirectRun::OnIndex(index, info, ext);
        return negativeAfter >= 0 && static_cast<int>(indexes.size()) > negativeAfter ? -1 : 0;
    }
};
} // namespace

TEST(IfvFile, FramesComeFromTheTablesAndReadBack)
{
    const auto units = Units();
    ASSERT_EQ(units.size(), 20u);
    const Bytes ifv = BuildIfv(units, {});
    const std::string path = WorkDir() + "/plain.ifv";
    WriteFile(path, ifv);
    FileRun run;
    ASSERT_TRUE(IndexFile(path, run, 140));
    ASSERT_EQ(run.frames.size(), units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& f = run.frames[i];
        EXPECT_EQ(f.info.frametype, 1);
        EXPECT_EQ(f.info.encodetype, 4);
        EXPECT_EQ(f.info.streamtype, 140);
        EXPECT_EQ(f.info.framesubtype == 0, i % 10 == 0);
        EXPECT_EQ(f.info.timestamp, static_cast<int>(40 * i));
        EXPECT_EQ(f.info.width, 320);
        EXPECT_EQ(f.body, units[i]);
        FS_FRAME_INFO info;
        Bytes body;
        ASSERT_EQ(ReadBack(run.handle, static_cast<int64_t>(i), info, nullptr, &body), 0);
        EXPECT_EQ(body, units[i]);
    }
    EXPECT_EQ(run.summaries, 1);
    EXPECT_EQ(run.summary.framecount, 20u);
    EXPECT_EQ(run.summary.keyframecount, 2u);
    EXPECT_EQ(run.summary.duration, 0u);  // 20 frames at 25 per second
    EXPECT_EQ(run.percents.back(), 100);
    FS_Destroy(run.handle);
}

// Each damage ends or narrows the walk; none loops or reads outside the file.
TEST(IfvFile, DamagedTables)
{
    const auto units = Units();
    ASSERT_EQ(units.size(), 20u);
    struct Row {
        const char* what;
        IfvLayout layout;
        size_t frames;
        int encode;
    };
    IfvLayout zero;
    zero.zeroSizeObject = true;
    IfvLayout huge;
    huge.hugeCount = true;
    IfvLayout past;
    past.entryPastEnd = true;
    IfvLayout lower;
    lower.codec = "h264";
    const Row rows[] = {
        {"object of size 0", zero, 4, 4},       // the first object's frames, then the walk ends
        {"count past the object", huge, 20, 4},  // the first table is cut to its object
        {"entry past the end", past, 19, 4},
        {"lower-case code", lower, 20, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Bytes ifv = BuildIfv(units, row.layout);
        CIfvFile file;
        DirectRun run;
        CFSSmartPtr<IFileManipulate> f(new CFSMemFile(ifv.data(), ifv.size(), "damaged.ifv"));
        file.ParseFile(f, &run);
        EXPECT_EQ(run.indexes.size(), row.frames);
        if (!run.infos.empty()) {
            EXPECT_EQ(run.infos[0].encodetype, row.encode);
        }
        int percent = 0;
        file.GetProcess(&percent);
        EXPECT_EQ(percent, 100);
    }
    // A header object with another GUID: nothing indexed, no summary.
    Bytes bad = BuildIfv(units, {});
    bad[70] ^= 0xFF;
    CIfvFile file;
    DirectRun run;
    CFSSmartPtr<IFileManipulate> f(new CFSMemFile(bad.data(), bad.size()));
    EXPECT_EQ(file.ParseFile(f, &run), 9);
    EXPECT_TRUE(run.indexes.empty());
    EXPECT_EQ(run.summaries, 0);
}

// A sink that answers negatively stops the reading of frame bytes; read-back still reads.
TEST(IfvFile, NegativeSinkStopsPayloadReads)
{
    const auto units = Units();
    ASSERT_EQ(units.size(), 20u);
    const Bytes ifv = BuildIfv(units, {});
    CIfvFile file;
    Counting run;
    run.negativeAfter = 3;
    CFSSmartPtr<IFileManipulate> f(new CFSMemFile(ifv.data(), ifv.size()));
    ASSERT_EQ(file.ParseFile(f, &run), 0);
    ASSERT_EQ(run.indexes.size(), 20u);
    EXPECT_FALSE(run.bodies[3].empty());
    EXPECT_TRUE(run.bodies[5].empty());
    FS_INDEX_INFO q{};
    q.index = 12;
    FS_FRAME_RECORD r{};
    ASSERT_EQ(file.GetFrameByIndex(&q, &r, nullptr), 0);
    EXPECT_EQ(Bytes(r.framebody, r.framebody + r.framebodylen), units[12]);
}
}  // namespace IfvFileTest_cpp
