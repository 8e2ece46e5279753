// Recordings on a recorder disk image written by the file system's recorder mode, read
// back through the file front: containers with a "KLII" header and their index and event
// items, plain recordings, and PLAY_QueryEventRecord.
#include "CInstanceFactory.h"
#include "Common/CFileKL.h"
#include "Common/CFileProxy.h"
#include "Common/CFileSystem.h"
#include "Common/FilePath.h"
#include "KlfsTestUtil.h"
#include "klplay/PlayAPI.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include <unistd.h>

using namespace klfs_test;

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace RecorderDiskFileTest_cpp {
namespace {

constexpr uint32_t kEventBlock = 524288;

void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i) {
        v[at + size_t(i)] = uint8_t(x >> (8 * i));
    }
}

struct Item {
    uint32_t type;
    uint32_t offset;
    uint32_t length;
};

// A container: the header, then the items' bytes where they say, then data from dataOffset.
std::vector<uint8_t> Container(uint32_t size, uint32_t dataOffset, const std::vector<Item>& items, uint32_t seed)
{
    std::vector<uint8_t> v = pattern(size, seed);
    std::memset(v.data(), 0, 76);
    std::memcpy(v.data(), "KLII", 4);
    Put32(v, 4, dataOffset);
    for (size_t i = 0; i < items.size(); ++i) {
        Put32(v, 12 + 12 * i, items[i].type);
        Put32(v, 16 + 12 * i, items[i].offset);
        Put32(v, 20 + 12 * i, items[i].length);
    }
    return v;
}

class IndexCatcher : public IFileIndexListener {
public:
    void OnIndexDataInfo(const uint8_t* records, uint32_t length, uint64_t fileSize) override
    {
        calls++;
        bytes.assign(records, records + length);
        size = fileSize;
    }
    int calls = 0;
    std::vector<uint8_t> bytes;
    uint64_t size = 0;
};

constexpr uint32_t kHeaderBytes = 262144;
constexpr uint32_t kIndexRecordBytes = 84;

// A recording the way a recorder writes it through a path: the 262144-byte header
// sectors first (written as zeros), then the data; the header bytes, when given, are
// written into the header sectors afterwards through the recording's index path. The
// result is the whole file: header sectors, then the data.
std::vector<uint8_t> WriteThroughPath(uint32_t channel, const std::vector<uint8_t>& data,
                                      const std::vector<uint8_t>& header)
{
    char path[128];
    std::snprintf(path, sizeof path, "/idea0/2026-12-14/%u/10.00.00-10.05.00[M].kav", channel + 1);
    kl_file_handle* w = kl_fopen(path, "wb");
    EXPECT_NE(w, nullptr);
    if (w == nullptr) {
        return {};
    }
    EXPECT_EQ(kl_fwrite(data.data(), 1, data.size(), w), data.size());
    EXPECT_EQ(kl_fclose(w), 0);
    std::vector<uint8_t> whole(kHeaderBytes, 0);
    if (!header.empty()) {
        const std::vector<kl_file_info> found = search(channel);
        EXPECT_EQ(found.size(), 1u);
        if (found.size() != 1) {
            return {};
        }
        std::string idx = kl_file_path(found[0]);
        idx = idx.substr(0, idx.size() - 4) + ".idx";
        kl_file_handle* x = kl_fopen(idx.c_str(), "wb");
        EXPECT_NE(x, nullptr) << idx;
        if (x != nullptr) {
            EXPECT_EQ(kl_fwrite(header.data(), 1, header.size(), x), header.size());
            EXPECT_EQ(kl_fclose(x), 0);
        }
        std::copy(header.begin(), header.end(), whole.begin());
    }
    whole.insert(whole.end(), data.begin(), data.end());
    return whole;
}

// Frame-index records (84 bytes each: the file position, then the packed time at
// byte 8) for points at whole-file positions.
std::vector<uint8_t> IndexRecords(const std::vector<uint32_t>& positions)
{
    std::vector<uint8_t> v(positions.size() * kIndexRecordBytes, 0);
    const uint32_t t0 = (26u << 26) | (12u << 22) | (14u << 17) | (10u << 12);
    for (size_t i = 0; i < positions.size(); ++i) {
        Put32(v, i * kIndexRecordBytes, positions[i]);
        Put32(v, i * kIndexRecordBytes + 8, t0 + uint32_t(i));
    }
    return v;
}

class RecorderDiskFile : public ::testing::Test {
protected:
    // The last two are written through paths and keep a header in their header sectors:
    // a container header with an index and events, or none.
    enum Name { kIndexed, kPlain, kNoIndex, kPastEnd, kBigEvent, kHeaderIndexed, kHeaderPlain };

    static void SetUpTestSuite()
    {
        s_image = work() + "/recorderfile.img";
        make_image(s_image, kDiskBytes);
        stamp_magic(s_image, 0);
        VirtualClock clock;
        ASSERT_EQ(recorder_init({s_image}), 1);
        // Each recording on a channel of its own: the channel names it.
        s_data[kIndexed] = Container(200000, 9000, {{2, 100, 50}, {4, 2000, 3000}, {1, 5000, 840}}, 1);
        s_data[kPlain] = pattern(70000, 2);
        s_data[kNoIndex] = Container(60000, 4096, {{4, 100, 10}}, 3);
        s_data[kPastEnd] = Container(60000, 1000, {{1, 59000, 5000}, {4, 50000, 20000}}, 4);
        s_data[kBigEvent] = Container(700000, 650000, {{4, 100, 600000}}, 5);
        for (auto& [channel, bytes] : s_data) {
            ASSERT_EQ(record(0, 0, uint32_t(channel), bytes), 0);
            g_now += 600;
        }
        {
            // Positions in the container header count from the recording's first byte.
            std::vector<uint8_t> header(8192, 0);
            const std::vector<uint8_t> index =
                IndexRecords({kHeaderBytes, kHeaderBytes + 40000, kHeaderBytes + 80000});
            std::vector<uint8_t> events = pattern(3000, 7);
            const std::vector<uint8_t> top =
                Container(76, kHeaderBytes, {{4, 4096, 3000}, {1, 1024, uint32_t(index.size())}}, 0);
            std::copy(top.begin(), top.end(), header.begin());
            std::copy(index.begin(), index.end(), header.begin() + 1024);
            std::copy(events.begin(), events.end(), header.begin() + 4096);
            s_data[kHeaderIndexed] = WriteThroughPath(kHeaderIndexed, pattern(120000, 8), header);
            g_now += 600;
            s_data[kHeaderPlain] = WriteThroughPath(kHeaderPlain, pattern(90000, 9), {});
        }
        ide_close_all();
        ide_set_disk_list({});
    }

    void SetUp() override
    {
        // Other tests put doubles in the class table: the library's own class here.
        CFileKL::RegisterClass();
        ASSERT_EQ(setenv("VQR_KLFS_DISKS", s_image.c_str(), 1), 0);
        ASSERT_EQ(PLAY_InitDisk(), 1);
        for (const kl_file_info& f : search()) {
            m_paths[int(f.channel)] = "/mnt" + kl_file_path(f);
        }
        ASSERT_EQ(m_paths.size(), s_data.size());
    }
    void TearDown() override
    {
        ide_close_all();
        unsetenv("VQR_KLFS_DISKS");
    }

    static inline std::string s_image;
    static inline std::map<int, std::vector<uint8_t>> s_data;
    std::map<int, std::string> m_paths;
};

TEST_F(RecorderDiskFile, ContainerHandsOverItsIndexAndStartsAtTheData)
{
    const std::string& path = m_paths[kIndexed];
    const std::vector<uint8_t>& data = s_data[kIndexed];
    EXPECT_EQ(GetPathType(path.c_str()), kPathRecorderDisk);
    IndexCatcher listener;
    CFileProxy proxy;
    ASSERT_EQ(proxy.Open(path.c_str(), 1, &listener), 1);
    EXPECT_EQ(proxy.GetType(), kPathRecorderDisk);
    SF_FILE_STAT st{};
    ASSERT_EQ(proxy.GetStat(&st), 1);
    EXPECT_GE(st.nFileSize, data.size());
    EXPECT_LT(st.nFileSize, data.size() + 512);
    EXPECT_EQ(st.nModifyTime, 0);
    ASSERT_EQ(listener.calls, 1);
    EXPECT_EQ(listener.size, st.nFileSize);
    EXPECT_EQ(listener.bytes, std::vector<uint8_t>(data.begin() + 5000, data.begin() + 5840));
    std::vector<uint8_t> got(64);
    ASSERT_EQ(proxy.Read(got.data(), 64), 64u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + 9000));
    // Origin 2 counts back from the end.
    ASSERT_EQ(proxy.Seek(16, 0, 2), 1);
    EXPECT_EQ(proxy.Read(got.data(), 64), 16u);
}

TEST_F(RecorderDiskFile, PlainRecordingsAndContainersWithoutIndex)
{
    const struct {
        int name;
        size_t firstByte;   // where the first read starts
    } cases[] = {{kPlain, 0}, {kNoIndex, 4096}, {kPastEnd, 1000}};
    for (const auto& c : cases) {
        IndexCatcher listener;
        CFileProxy proxy;
        ASSERT_EQ(proxy.Open(m_paths[c.name].c_str(), 1, &listener), 1) << c.name;
        EXPECT_EQ(listener.calls, 0) << c.name;
        std::vector<uint8_t> got(32);
        ASSERT_EQ(proxy.Read(got.data(), 32), 32u);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), s_data[c.name].begin() + long(c.firstByte))) << c.name;
    }
}

// A recording whose header sectors hold a container header: positions count from the
// recording's first byte, so the header, its index and its events are found there.
TEST_F(RecorderDiskFile, HeaderSectorsHoldTheContainerHeader)
{
    const std::vector<uint8_t>& whole = s_data[kHeaderIndexed];
    ASSERT_GT(whole.size(), size_t(kHeaderBytes));
    IndexCatcher listener;
    CFileProxy proxy;
    ASSERT_EQ(proxy.Open(m_paths[kHeaderIndexed].c_str(), 1, &listener), 1);
    ASSERT_EQ(listener.calls, 1);
    const auto index = whole.begin() + 1024;
    EXPECT_EQ(listener.bytes, std::vector<uint8_t>(index, index + 3 * kIndexRecordBytes));
    SF_FILE_STAT st{};
    ASSERT_EQ(proxy.GetStat(&st), 1);
    EXPECT_EQ(listener.size, st.nFileSize);
    EXPECT_GE(st.nFileSize, whole.size()); // the header counts; the end is padded to 1 KB
    EXPECT_LT(st.nFileSize, whole.size() + 1024);
    std::vector<uint8_t> got(64);
    ASSERT_EQ(proxy.Read(got.data(), 64), 64u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin() + kHeaderBytes));

    std::vector<uint8_t> block(kEventBlock, 0xA5);
    EXPECT_EQ(PLAY_QueryEventRecord(m_paths[kHeaderIndexed].c_str(), block.data()), 1);
    EXPECT_TRUE(std::equal(block.begin(), block.begin() + 3000, whole.begin() + 4096));
    EXPECT_EQ(block[3000], 0xA5);
}

// Without a container header the reading starts behind the header sectors, as it always
// did: they are not media data.
TEST_F(RecorderDiskFile, HeaderSectorsWithoutContainerHeaderAreSkipped)
{
    const std::vector<uint8_t>& whole = s_data[kHeaderPlain];
    IndexCatcher listener;
    CFileProxy proxy;
    ASSERT_EQ(proxy.Open(m_paths[kHeaderPlain].c_str(), 1, &listener), 1);
    EXPECT_EQ(listener.calls, 0);
    std::vector<uint8_t> got(4096);
    ASSERT_EQ(proxy.Read(got.data(), uint32_t(got.size())), got.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin() + kHeaderBytes));
    std::vector<uint8_t> block(kEventBlock, 0xA5);
    EXPECT_EQ(PLAY_QueryEventRecord(m_paths[kHeaderPlain].c_str(), block.data()), 1);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0xA5; }));
}

// Opening the recording for play takes the container's ready index: its three points
// are the file's frames at once, with no scan of the data (which holds no frames).
TEST_F(RecorderDiskFile, PlayOpenFileUsesTheReadyIndex)
{
    int port = -1;
    ASSERT_EQ(PLAY_GetFreePort(&port), 1);
    ASSERT_EQ(PLAY_OpenFile(port, m_paths[kHeaderIndexed].c_str()), 1);
    uint32_t frames = 0xFFFFFFFFu;
    for (int i = 0; i < 3000 && frames == 0xFFFFFFFFu; ++i) {
        frames = PLAY_GetFileTotalFrames(port);
        if (frames == 0xFFFFFFFFu) {
            usleep(2000);
        }
    }
    EXPECT_EQ(frames, 3u);
    EXPECT_EQ(PLAY_CloseFile(port), 1);
    EXPECT_EQ(PLAY_ReleasePort(port), 1);
}

TEST_F(RecorderDiskFile, WriteModeOpensNothingAndOpenAloneRefuses)
{
    CFileKL file;
    EXPECT_EQ(file.Open(m_paths[kPlain].c_str(), 1), 0);
    EXPECT_EQ(file.OpenEx(m_paths[kPlain].c_str(), 2, nullptr), 1);
    SF_FILE_STAT st{};
    EXPECT_EQ(file.GetStat(&st), 0);
    uint8_t b[4];
    EXPECT_EQ(file.Read(b, 4), 0u);
    EXPECT_EQ(file.OpenEx("/mnt/idea0/none/1/x.kav", 1, nullptr), 0);
}

TEST_F(RecorderDiskFile, QueryEventRecordCopiesTheEventItem)
{
    const uint8_t kUntouched = 0xA5;
    const struct {
        std::string path;
        size_t from;     // item start in the file
        size_t copied;   // bytes expected in the block
    } cases[] = {
        {m_paths[kIndexed], 2000, 3000},
        {m_paths[kBigEvent], 100, kEventBlock},  // no more than the block
        {m_paths[kPlain], 0, 0},                  // not a container
        {m_paths[kPastEnd], 0, 0},                // the item reaches past the end
        {m_paths[kNoIndex], 100, 10},
        {"/mnt/idea0/none/1/x.kav", 0, 0},
        {work() + "/no-such-local-file", 0, 0},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> block(kEventBlock + 4096, kUntouched);
        EXPECT_EQ(PLAY_QueryEventRecord(c.path.c_str(), block.data()), 1) << c.path;
        const auto& data = s_data[c.path == m_paths[kBigEvent] ? kBigEvent : c.path == m_paths[kIndexed] ? kIndexed : kNoIndex];
        if (c.copied > 0) {
            EXPECT_TRUE(std::equal(block.begin(), block.begin() + long(c.copied), data.begin() + long(c.from))) << c.path;
        }
        EXPECT_TRUE(std::all_of(block.begin() + long(c.copied), block.end(), [&](uint8_t b) { return b == kUntouched; }))
            << c.path;
    }
    EXPECT_EQ(PLAY_QueryEventRecord(m_paths[kIndexed].c_str(), nullptr), 1);
    EXPECT_EQ(PLAY_QueryEventRecord(nullptr, nullptr), 1);
}

// The parser opens files by path through the foundation's file layer: a recorder-disk
// partition is bound once, however many recordings are opened, and the small binding
// table keeps room for others.
TEST_F(RecorderDiskFile, PartitionsAreBoundOnceForThePathLayer)
{
    for (int i = 0; i < 64; ++i) {
        CFileKL file;
        const std::string path = "/mnt/idea0/2001-1-1/1/missing" + std::to_string(i) + ".kav";
        EXPECT_EQ(file.OpenEx(path.c_str(), 1, nullptr), 0);
    }
    EXPECT_EQ(Tarvo::Vuzaz::chooseFileSystem(m_paths[kPlain].c_str()), CFileSystem::Instance());
    EXPECT_NE(Tarvo::Vuzaz::chooseFileSystem("/tmp/x.kav"), CFileSystem::Instance());
    Tarvo::Vuzaz::FileDefaultOpt* other = Tarvo::Vuzaz::FileDefaultOpt::instance();
    Tarvo::Vuzaz::hookFileSystem("/probe-prefix/", other);
    EXPECT_EQ(Tarvo::Vuzaz::chooseFileSystem("/probe-prefix/a"), other);
    Tarvo::Vuzaz::hookFileSystem("/probe-prefix/", nullptr);
    // Reading through the path layer reaches the recording.
    Tarvo::Vuzaz::IFileSystem* fs = Tarvo::Vuzaz::chooseFileSystem(m_paths[kPlain].c_str());
    void* f = fs->fopen(m_paths[kPlain].c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> got(1000);
    EXPECT_EQ(fs->fread(got.data(), 4, 250, f), 250u); // elements of 4 bytes
    EXPECT_TRUE(std::equal(got.begin(), got.end(), s_data[kPlain].begin()));
    EXPECT_EQ(fs->fseek(f, -16, 2), 0); // C library origins here
    EXPECT_EQ(fs->ftell64(f), int64_t(fs->ftell(f)));
    EXPECT_EQ(fs->fwrite(got.data(), 1, 4, f), 0u);
    EXPECT_EQ(fs->remove(m_paths[kPlain].c_str()), -1);
    fs->fclose(f);
}

TEST_F(RecorderDiskFile, ContainerReaderIsCreatableByClassId)
{
    void* object = nullptr;
    ASSERT_EQ(PLAY_CreateInstance(CInstanceFactory::kFileKLClassId, &object), 1);
    auto* file = static_cast<CFileKL*>(object);
    IndexCatcher listener;
    EXPECT_EQ(file->OpenEx(m_paths[kIndexed].c_str(), 1, &listener), 1);
    EXPECT_EQ(listener.calls, 1);
    PLAY_Release(object);
}

} // namespace
}  // namespace RecorderDiskFileTest_cpp
} // namespace klplay
