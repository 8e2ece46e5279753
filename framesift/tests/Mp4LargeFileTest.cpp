// MP4 files beyond the everyday: chunk offsets past 4 GiB (co64) in a sparse file, a movie
// without a usable track, sample tables that promise more than the file holds.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "FileAnalzyer/MP4/MP4File.h"
#include "FileParserSupport.h"
#include "TestSupport.h"

// This file's own names, apart from the other test sources built with it.
namespace Mp4LargeFileTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {
using Bytes = std::vector<uint8_t>;

uint32_t BE32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) | (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
void PutBE32(Bytes& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

// Rewrites the boxes in [p, p + n): containers are rebuilt from their children, every stco
// becomes a co64 whose offsets are moved by `delta`.
Bytes Rewrite(const uint8_t* p, size_t n, int64_t delta)
{
    static const char* kContainers[] = {"moov", "trak", "mdia", "minf", "stbl"};
    Bytes out;
    size_t at = 0;
    while (at + 8 <= n) {
        const uint32_t size = BE32(p + at);
        if (size < 8 || at + size > n) break;
        const std::string type(reinterpret_cast<const char*>(p + at + 4), 4);
        bool container = false;
        for (const char* c : kContainers) container |= type == c;
        Bytes box;
        if (container) {
            const Bytes inner = Rewrite(p + at + 8, size - 8, delta);
            PutBE32(box, static_cast<uint32_t>(inner.size() + 8));
            box.insert(box.end(), p + at + 4, p + at + 8);
            box.insert(box.end(), inner.begin(), inner.end());
        } else if (type == "stco") {
            const uint32_t count = BE32(p + at + 12);
            PutBE32(box, 16 + 8 * count);
            box.insert(box.end(), {'c', 'o', '6', '4'});
            box.insert(box.end(), p + at + 8, p + at + 16);
            for (uint32_t k = 0; k < count; ++k) {
                const uint64_t v = BE32(p + at + 16 + 4 * k) + static_cast<uint64_t>(delta);
                PutBE32(box, static_cast<uint32_t>(v >> 32));
                PutBE32(box, static_cast<uint32_t>(v));
            }
        } else {
            box.assign(p + at, p + at + size);
        }
        out.insert(out.end(), box.begin(), box.end());
        at += size;
    }
    return out;
}

std::string MakeFaststart()
{
    const std::string path = WorkDir() + "/large_src.mp4";
    if (!std::filesystem::exists(path) &&
        !fstest::Run("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=44100 "
                     "-t 2 -c:v libx264 -g 12 -bf 0 -c:a aac -movflags +faststart -threads 3 '" + path + ".tmp.mp4' && mv '" +
                     path + ".tmp.mp4' '" + path + "'"))
        return {};
    return path;
}

struct Layout {
    size_t moov = 0, moovSize = 0, mdat = 0;
};
Layout Find(const Bytes& f)
{
    Layout l;
    for (size_t at = 0; at + 8 <= f.size();) {
        const uint32_t size = BE32(f.data() + at);
        if (size < 8) break;
        if (!std::memcmp(f.data() + at + 4, "moov", 4)) {
            l.moov = at;
            l.moovSize = size;
        }
        if (!std::memcmp(f.data() + at + 4, "mdat", 4)) l.mdat = at;
        at += size;
    }
    return l;
}

IFileAnalzyer* NewMp4() { return new CMP4File; }
} // namespace

// The movie's media moved 4.5 GiB on, reached through 64-bit chunk offsets: every frame is
// indexed at its new place and reads back with the same bytes.
TEST(Mp4Large, Co64OffsetsPastFourGiB)
{
    const std::string src = MakeFaststart();
    ASSERT_FALSE(src.empty());
    const Bytes f = ReadFile(src);
    const Layout l = Find(f);
    ASSERT_GT(l.mdat, l.moov);
    const int64_t newMdat = (9ll << 29) + 4096;
    const int64_t delta = newMdat - static_cast<int64_t>(l.mdat);
    Bytes head(f.begin(), f.begin() + static_cast<long>(l.moov));
    const Bytes moov = Rewrite(f.data() + l.moov, l.moovSize, delta);
    head.insert(head.end(), moov.begin(), moov.end());
    // A free box spans the hole up to the media.
    const std::string path = SparseCopy("co64_sparse.mp4", Bytes(f.begin() + static_cast<long>(l.mdat), f.end()), newMdat);
    ASSERT_FALSE(path.empty());
    {
        FILE* out = std::fopen(path.c_str(), "r+b");
        ASSERT_TRUE(out);
        std::fwrite(head.data(), 1, head.size(), out);
        std::fclose(out);
    }
    DirectRun plain, moved;
    {
        std::unique_ptr<IFileAnalzyer> a(NewMp4());
        CFSSmartPtr<IFileManipulate> m(new CFSMemFile(f.data(), f.size(), "plain.mp4"));
        ASSERT_EQ(a->ParseFile(m, &plain), 0);
    }
    std::unique_ptr<IFileAnalzyer> a(NewMp4());
    CFSSmartPtr<IFileManipulate> file = CreateFileManipulate(path.c_str(), 0);
    ASSERT_EQ(a->ParseFile(file, &moved), 0);
    ASSERT_EQ(moved.indexes.size(), plain.indexes.size());
    ASSERT_GT(moved.indexes.size(), 50u);
    for (size_t i = 0; i < moved.indexes.size(); ++i) {
        EXPECT_EQ(moved.indexes[i].frameoffset, plain.indexes[i].frameoffset + delta) << i;
        FS_INDEX_INFO q{};
        q.index = static_cast<int64_t>(i);
        FS_FRAME_RECORD r{};
        ASSERT_EQ(a->GetFrameByIndex(&q, &r, nullptr), 0) << i;
        EXPECT_EQ(Bytes(r.framedata, r.framedata + r.framedatalen),
                  Bytes(plain.infos[i].framedata ? plain.bodies[i] : Bytes())) << i;
    }
    std::filesystem::remove(path);
}

// A movie whose tracks are neither video nor audio is a failure, not an empty success.
TEST(Mp4Large, NoUsableTrackIsAFailure)
{
    const std::string src = MakeFaststart();
    ASSERT_FALSE(src.empty());
    Bytes f = ReadFile(src);
    for (size_t i = 0; i + 12 < f.size(); ++i)
        if (!std::memcmp(&f[i], "hdlr", 4) && (!std::memcmp(&f[i + 12], "vide", 4) || !std::memcmp(&f[i + 12], "soun", 4)))
            std::memcpy(&f[i + 12], "text", 4);
    const std::string path = WorkDir() + "/no_track.mp4";
    WriteFile(path, f);
    FileRun run;
    ASSERT_TRUE(IndexFile(path, run, 15));
    EXPECT_TRUE(run.frames.empty());
    EXPECT_EQ(run.summaries, 0);
    EXPECT_EQ(FS_GetLastError(run.handle), 9);
    FS_Destroy(run.handle);
}

// Sample tables that promise more than the file holds: a file cut short keeps only the
// frames it still holds; a sample count beyond any file is refused outright.
TEST(Mp4Large, TablesBeyondTheFileAreRefused)
{
    const std::string src = MakeFaststart();
    ASSERT_FALSE(src.empty());
    const Bytes f = ReadFile(src);
    {
        const Bytes cut(f.begin(), f.begin() + static_cast<long>(f.size() * 6 / 10));
        std::unique_ptr<IFileAnalzyer> a(NewMp4());
        DirectRun run;
        CFSSmartPtr<IFileManipulate> m(new CFSMemFile(cut.data(), cut.size(), "cut.mp4"));
        a->ParseFile(m, &run);
        ASSERT_FALSE(run.indexes.empty());
        // Frames the cut file still holds read back whole; those it lost are marked damaged
        // and read back as an error, never as bytes from beyond the file.
        size_t lost = 0;
        for (size_t i = 0; i < run.indexes.size(); ++i) {
            FS_INDEX_INFO q{};
            q.index = static_cast<int64_t>(i);
            FS_FRAME_RECORD r{};
            const int rc = a->GetFrameByIndex(&q, &r, nullptr);
            if (run.indexes[i].frameoffset + 16 < static_cast<int64_t>(cut.size()) / 2) {
                EXPECT_EQ(rc, 0) << i;
            }
            if (run.indexes[i].frameoffset >= static_cast<int64_t>(cut.size())) {
                ++lost;
                EXPECT_NE(run.infos[i].valid, 0) << i;
                EXPECT_NE(rc, 0) << i;
            }
        }
        EXPECT_GT(lost, 10u);
    }
    {
        Bytes liar = f;
        for (size_t i = 0; i + 20 < liar.size(); ++i) {
            if (std::memcmp(&liar[i], "stsz", 4) != 0) continue;
            // sample_size 0, sample_count huge: the table cannot lie inside the file.
            liar[i + 12] = 0x10;
            liar[i + 13] = liar[i + 14] = liar[i + 15] = 0;
        }
        std::unique_ptr<IFileAnalzyer> a(NewMp4());
        DirectRun run;
        CFSSmartPtr<IFileManipulate> m(new CFSMemFile(liar.data(), liar.size(), "liar.mp4"));
        EXPECT_NE(a->ParseFile(m, &run), 0);
        EXPECT_TRUE(run.indexes.empty());
    }
}
}  // namespace Mp4LargeFileTest_cpp
