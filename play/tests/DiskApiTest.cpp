// The exported recorder-disk functions over sparse disk images written by the file
// system's own recorder mode and named through VQR_KLFS_DISKS (or "PlayConfig.ini"
// beside the library): initialisation, the recording list, space, the tag and channel
// items of the reserved area, formatting and the trace lines.
#include "KlfsTestUtil.h"
#include "LibraryCopyDisks.h"
#include "LogCapture.h"
#include "klplay/PlayAPI.h"
#include "vuzaz3/LogFilter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace DiskApiTest_cpp {
using namespace klfs_test;
namespace V = Tarvo::Vuzaz;

namespace {

// Checks the exported disk functions against data the tests wrote themselves. The suite set-up
// records three streams and adds reserved-area items to one image through the file system's own
// calls, then closes it; each test names an image in the environment, calls PLAY_InitDisk and
// compares what the queries return with the kept originals. The disk list and the open disks are
// shared by the whole process, so they are closed between writing, querying and hashing. Tests
// that format work on a copy, because the suite's image serves all the others.
constexpr uint32_t kTagSectors = 20480;    // 10 MB
constexpr uint32_t kChannelSectors = 2048; // 1 MB

// The tag item: a bitmap at byte 16, 32-byte heads from 1 MB, 256-byte bodies from 2 MB.
struct TagItem {
    // The last slot, 32767, ends exactly at the end of the item: 2 MB + 32768 * 256 = 10 MB.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(size_t(kTagSectors) * 512, 0);
    void Use(uint32_t slot, uint8_t seed)
    {
        // Bits are grouped in 32-bit words, lowest bit first. Slot 33 is word 1, byte 0, bit 1, so
        // byte 20 gets 0x02; slot 32767 is bit 7 of byte 4111.
        bytes[16 + (slot / 32) * 4 + (slot % 32) / 8] |= uint8_t(1u << (slot % 8));
        for (int i = 0; i < 32; ++i) {
            bytes[0x100000 + size_t(slot) * 32 + size_t(i)] = uint8_t(seed + i);
        }
        for (int i = 0; i < 256; ++i) {
            // Head and body use different patterns from the same seed, so swapped parts or a wrong
            // slot show up in a comparison.
            bytes[0x200000 + size_t(slot) * 256 + size_t(i)] = uint8_t(seed * 3 + i);
        }
    }
    const uint8_t* Head(uint32_t slot) const { return bytes.data() + 0x100000 + size_t(slot) * 32; }
    const uint8_t* Body(uint32_t slot) const { return bytes.data() + 0x200000 + size_t(slot) * 256; }
};

// Adds an item on disk 0 and writes its content at the place the first call returned in item. The
// content must be a multiple of 512 bytes, since the division drops a remainder. It returns void
// because ASSERT macros need that, so a failure ends this function but not its caller.
void AddItem(int part, const char* name, const std::vector<uint8_t>& content)
{
    kl_rev_item_info item{};
    ASSERT_EQ(rev_manager_add_item(0, part, name, uint32_t(content.size() / 512), &item), 0) << name;
    ASSERT_EQ(rev_manager_write_content(0, part, item.offset, item.sectors, content.data()), 0) << name;
}

// One image for the suite: three recordings, tag and channel items, a decoy item whose
// name only begins like the tag item's.
class DiskApi : public ::testing::Test {
protected:
    // Builds the shared image once. The volume must be set up before anything is recorded, and the
    // item contents stay in static members because the tests compare against them later.
    static void SetUpTestSuite()
    {
        s_image = work() + "/diskapi.img";
        make_image(s_image, kDiskBytes);
        stamp_magic(s_image, 0);
        VirtualClock clock;
        ASSERT_EQ(recorder_init({s_image}), 1);
        s_data = {pattern(300000, 1), pattern(140000, 2), pattern(9000, 3)};
        const uint32_t channels[3] = {0, 1, 5};
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(record(0, 0, channels[i], s_data[size_t(i)]), 0);
            // Moves the test clock on, so the recordings do not share a start time.
            g_now += 600;
        }
        // The slots cover the first bit, one in the second bitmap word and the very last one.
        s_tags.Use(0, 10);
        s_tags.Use(33, 20);
        s_tags.Use(32767, 30);
        AddItem(0, "Tagex", s_tags.bytes);
        // An item search that compared only the beginning of the name would also read this item
        // and return a fourth tag.
        TagItem decoy;
        decoy.Use(5, 99);
        AddItem(0, "Tagex2", decoy.bytes);
        s_channels = pattern(size_t(kChannelSectors) * 512, 7);
        AddItem(0, "chinfo", s_channels);
        // Closing the disks and emptying the list leaves the environment variable as the tests'
        // source of disks.
        ide_close_all();
        ide_set_disk_list({});
    }

    void SetUp() override { ASSERT_EQ(setenv("VQR_KLFS_DISKS", s_image.c_str(), 1), 0); }
    // Closes the disks as well as clearing the variable, so the next test opens its image afresh.
    void TearDown() override
    {
        ide_close_all();
        unsetenv("VQR_KLFS_DISKS");
    }

    // Runs one query with room for 16 recordings and stores its result code in rc. The count goes
    // in as the capacity and comes back as the number found, so the list is cut to it. Channel
    // 0xFFFF matches every channel.
    static std::vector<kl_file_info> Query(uint32_t channel, kl_time start, kl_time end, int* rc)
    {
        std::vector<kl_file_info> list(16);
        int count = int(list.size());
        *rc = PLAY_QueryFileList(channel, start, end, intptr_t(&count), intptr_t(list.data()), 0xFF, 0,
                                 intptr_t(0xFFFFFFFFu));
        list.resize(size_t(count));
        return list;
    }

    static inline std::string s_image;
    static inline std::vector<std::vector<uint8_t>> s_data;
    static inline TagItem s_tags;
    static inline std::vector<uint8_t> s_channels;
};

// These two bounds enclose all three recordings, so a query between them filters by channel only.
const kl_time kEver0 = kl_make_time(0, 1, 1, 0, 0, 0);
const kl_time kEver1 = kl_make_time(63, 12, 31, 23, 59, 59);

TEST_F(DiskApi, InitFindsTheVolumeAndTheListMatchesWhatWasWritten)
{
    // The hash is compared at the end to show that mounting, listing and reading left the image
    // alone.
    const std::string before = sha(s_image);
    klplay::test::LogCapture log;
    ASSERT_EQ(PLAY_InitDisk(), 1);
    int rc = -1;
    std::vector<kl_file_info> all = Query(0xFFFF, kEver0, kEver1, &rc);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(all.size(), 3u);
    const uint32_t channels[3] = {0, 1, 5};
    for (size_t i = 0; i < 3; ++i) {
        // Looks the recording up by channel, so the test does not depend on the order of the list.
        auto it = std::find_if(all.begin(), all.end(), [&](const kl_file_info& f) { return f.channel == channels[i]; });
        ASSERT_NE(it, all.end()) << "channel " << channels[i];
        EXPECT_EQ(it->dev, 0u);
        EXPECT_EQ(it->part, 0u);
        EXPECT_LT(it->start_time, it->end_time);
        EXPECT_TRUE(same_prefix(read_all(*it, 32768), s_data[i])) << "channel " << channels[i];
    }

    // One channel; a time range before every recording finds nothing (count 0, result 6).
    std::vector<kl_file_info> one = Query(1, kEver0, kEver1, &rc);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].channel, 1u);
    std::vector<kl_file_info> none = Query(0xFFFF, kEver0, kl_make_time(1, 1, 1, 0, 0, 0), &rc);
    EXPECT_EQ(rc, int(KL_ERR_NOT_FOUND));
    EXPECT_TRUE(none.empty());

    // Looking never writes.
    ide_close_all();
    EXPECT_EQ(sha(s_image), before);
    const std::string text = log.Text();
    EXPECT_NE(text.find(" tid:"), std::string::npos);
    EXPECT_NE(text.find("Enter PLAY_InitDisk"), std::string::npos) << text;
    EXPECT_NE(text.find("Enter PLAY_QueryFileList"), std::string::npos) << text;
}

TEST_F(DiskApi, TheSharedLibraryTakesItsDisksFromTheSettingsFileBesideIt)
{
    // A copy of the library in a folder of its own, with "PlayConfig.ini" naming the
    // image and asking for trace lines in "vidcore.log".
    unsetenv("VQR_KLFS_DISKS");
    const std::string dir = work() + "/diskapi-lib";
    // Starts from an empty folder, so an old log cannot satisfy the checks below.
    ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "' && cp '" KLPLAY_LIBRARY_PATH "' '" + dir +
                           "/libklplay.so'")
                              .c_str()),
              0);
    {
        // The temporary stream is destroyed at the end of the statement, so the settings are on
        // disk before the library copy reads them.
        std::ofstream(dir + "/PlayConfig.ini") << "[DEBUG]\nloglevel=5\n[KLFS]\nDisks=" << s_image << "\n";
    }
    // The calls go to the copied library, not to the functions linked into this test, so the
    // settings beside the copy are the ones used.
    const LibraryCopyDisks copy = LibraryCopyDisks::Query(dir + "/libklplay.so");
    ASSERT_EQ(copy.error, "");
    EXPECT_EQ(copy.init, 1);
    EXPECT_EQ(copy.query, 0);
    EXPECT_EQ(copy.count, 3);
    EXPECT_EQ(copy.closed, 0);
    std::ifstream in(dir + "/vidcore.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("Enter PLAY_InitDisk"), std::string::npos) << log;
    EXPECT_NE(log.find("Enter PLAY_QueryFileList"), std::string::npos) << log;
}

TEST_F(DiskApi, SpaceIsTheWorkPartitionsTotalAndFree)
{
    ASSERT_EQ(PLAY_InitDisk(), 1);
    uint32_t total = 0, free = 0;
    EXPECT_EQ(PLAY_GetDriveSpaceInfo(&total, &free), 1);
    kl_driver* d = get_pdp(0, 0);
    ASSERT_NE(d, nullptr);
    const uint64_t spc = d->p.sec_pre_clus;
    // Sizes are in MB: 2048 sectors of 512 bytes make one. The product is taken in 64 bits because
    // clusters times sectors could overflow 32.
    EXPECT_EQ(total, uint32_t(uint64_t(d->p.total_clus) * spc / 2048));
    // Free space is counted from the cluster after the current one to the end.
    EXPECT_EQ(free, uint32_t(uint64_t(d->p.total_clus - 1 - d->p.current_cluster) * spc / 2048));
    EXPECT_GT(total, 3000u); // most of 4 GB
    EXPECT_LT(free, total);
    // Null output pointers are accepted, and the call still reports success.
    EXPECT_EQ(PLAY_GetDriveSpaceInfo(nullptr, nullptr), 1);
}

TEST_F(DiskApi, TagsComeBackInSlotOrderWithTheirPartition)
{
    ASSERT_EQ(PLAY_InitDisk(), 1);
    klplay::test::LogCapture log;
    // A record has 420 bytes: head at 0, body at 32, 128 bytes left unwritten at 288, and the
    // partition number at 416. The 0xCC fill makes the unwritten parts visible.
    std::vector<uint8_t> out(420 * 8, 0xCC);
    ASSERT_EQ(PLAY_QueryTagInfo(0, out.data(), 8), 3); // the decoy item adds nothing
    const uint32_t slots[3] = {0, 33, 32767};
    for (size_t i = 0; i < 3; ++i) {
        const uint8_t* rec = out.data() + 420 * i;
        EXPECT_EQ(std::memcmp(rec, s_tags.Head(slots[i]), 32), 0) << "slot " << slots[i];
        EXPECT_EQ(std::memcmp(rec + 32, s_tags.Body(slots[i]), 256), 0) << "slot " << slots[i];
        EXPECT_TRUE(std::all_of(rec + 288, rec + 416, [](uint8_t b) { return b == 0xCC; }));
        // Puts the number together byte by byte, lowest first.
        EXPECT_EQ(rec[416] | rec[417] << 8 | rec[418] << 16 | rec[419] << 24, 0);
    }
    EXPECT_TRUE(std::all_of(out.begin() + 420 * 3, out.end(), [](uint8_t b) { return b == 0xCC; }));

    // A count of 1 gives the first used slot only; no array or no room gives nothing.
    std::vector<uint8_t> first(420 * 2, 0xCC);
    // Slot 0 is returned and the second record must stay untouched, so the count bounds the writes
    // as well as the result.
    EXPECT_EQ(PLAY_QueryTagInfo(0, first.data(), 1), 1);
    EXPECT_EQ(std::memcmp(first.data(), s_tags.Head(0), 32), 0);
    EXPECT_TRUE(std::all_of(first.begin() + 420, first.end(), [](uint8_t b) { return b == 0xCC; }));
    EXPECT_EQ(PLAY_QueryTagInfo(0, nullptr, 4), 0);
    EXPECT_EQ(PLAY_QueryTagInfo(0, out.data(), 0), 0);
    EXPECT_EQ(PLAY_QueryTagInfo(7, out.data(), 4), 0); // no such disk
    EXPECT_NE(log.Text().find("Enter PLAY_QueryTagInfo"), std::string::npos);
}

TEST_F(DiskApi, ChannelInformationIsTheWholeItem)
{
    ASSERT_EQ(PLAY_InitDisk(), 1);
    klplay::test::LogCapture log;
    // The call takes no buffer size, so the caller must provide the whole item, 2048 * 512 bytes.
    std::vector<uint8_t> out(2048 * 512, 0);
    // The result is a number of sectors, not bytes.
    EXPECT_EQ(PLAY_QueryChannelInfo(0, out.data()), 2048);
    EXPECT_EQ(out, s_channels);
    EXPECT_EQ(PLAY_QueryChannelInfo(0, nullptr), 0);
    EXPECT_EQ(PLAY_QueryChannelInfo(3, out.data()), 0);
    EXPECT_NE(log.Text().find("Enter PLAY_QueryChannelInfo"), std::string::npos);
}

TEST_F(DiskApi, QueriesFromSeveralThreadsAgree)
{
    ASSERT_EQ(PLAY_InitDisk(), 1);
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so no lock is needed, and the values are read after
    // the joins.
    std::vector<int> counts(4, -1), tags(4, -1);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                int rc = -1;
                // Each round overwrites the result, so only the last one is compared; the earlier
                // rounds keep the threads overlapping.
                counts[size_t(t)] = int(Query(0xFFFF, kEver0, kEver1, &rc).size());
                std::vector<uint8_t> out(420 * 4);
                tags[size_t(t)] = PLAY_QueryTagInfo(0, out.data(), 4);
                uint32_t total = 0, free = 0;
                PLAY_GetDriveSpaceInfo(&total, &free);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(counts, std::vector<int>(4, 3));
    EXPECT_EQ(tags, std::vector<int>(4, 3));
}

TEST_F(DiskApi, NoListedDiskMeansNoDiskToFormat)
{
    // Without a list only the machine's own disks are looked at, never written: no
    // recorder volume is among them, and every format is refused.
    unsetenv("VQR_KLFS_DISKS");
    klplay::test::LogCapture log;
    EXPECT_EQ(PLAY_InitDisk(), 0);
    for (int mode : {0, 1}) {
        EXPECT_EQ(PLAY_FormatDisk(0, mode), 0) << "mode " << mode;
    }
    // Starting from 1 shows that the call writes zeros even though there is no disk.
    uint32_t total = 1, free = 1;
    EXPECT_EQ(PLAY_GetDriveSpaceInfo(&total, &free), 1);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(free, 0u);
    int rc = -1;
    EXPECT_TRUE(Query(0xFFFF, kEver0, kEver1, &rc).empty());
    EXPECT_NE(log.Text().find("Enter PLAY_FormatDisk"), std::string::npos);
}

// Formatting changes the image: each case works on a copy of its own.
class DiskFormat : public DiskApi {
protected:
    // Replaces the base set-up and names the copy instead of the suite's image. A sparse copy
    // keeps the holes, so the 4 GB image takes little space. The inherited TearDown still closes
    // the disks and clears the variable.
    void SetUp() override
    {
        m_copy = work() + "/diskapi-format.img";
        ASSERT_EQ(std::system(("cp --sparse=always '" + s_image + "' '" + m_copy + "'").c_str()), 0);
        ASSERT_EQ(setenv("VQR_KLFS_DISKS", m_copy.c_str(), 1), 0);
    }
    std::string m_copy;
};

TEST_F(DiskFormat, UnknownModesAndDisksChangeNothing)
{
    ASSERT_EQ(PLAY_InitDisk(), 1);
    const std::string before = sha(m_copy);
    // Only modes 0 and 1 exist, and the one listed disk is number 0; anything else must return 0
    // before writing.
    EXPECT_EQ(PLAY_FormatDisk(0, 2), 0);
    EXPECT_EQ(PLAY_FormatDisk(0, -1), 0);
    EXPECT_EQ(PLAY_FormatDisk(1, 0), 0); // one disk only
    EXPECT_EQ(PLAY_FormatDisk(1, 1), 0);
    // Closes the disks before hashing, so the image is compared only after the library has let go
    // of it.
    ide_close_all();
    EXPECT_EQ(sha(m_copy), before);
}

TEST_F(DiskFormat, CleanWipesTheStartOfAListedDisk)
{
    ASSERT_EQ(PLAY_InitDisk(), 1);
    EXPECT_EQ(PLAY_FormatDisk(0, 1), 1);
    ide_close_all();
    // The first 8 bytes, where the volume's mark stood, must be zero; the note follows one sector
    // later, at byte 512, and is 31 characters long.
    const std::vector<uint8_t> start = read_at(m_copy, 0, 8);
    EXPECT_TRUE(std::all_of(start.begin(), start.end(), [](uint8_t b) { return b == 0; }));
    const std::vector<uint8_t> note = read_at(m_copy, 512, 31);
    EXPECT_EQ(std::string(note.begin(), note.end()), "WINDOWS CLEAN KLFS4.1 KEY WORDS");
    // With the mark gone, a new initialisation must find no volume.
    EXPECT_EQ(PLAY_InitDisk(), 0); // no recorder volume left
}

TEST_F(DiskFormat, FormatRewritesTheTableOfAListedDisk)
{
    ASSERT_EQ(PLAY_InitDisk(), 1);
    EXPECT_EQ(PLAY_FormatDisk(0, 0), 1);
    ide_close_all();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(read_at(m_copy, 0, 7).data()), 7), "KLFS4.1");
    // The key data is kept twice, in sectors 30 and 62, and both copies must have the same 316
    // bytes.
    EXPECT_EQ(read_at(m_copy, 30 * 512, 316), read_at(m_copy, 62 * 512, 316)); // both key-data copies
    // In host mode only the partition table is written: the volume mounts as before.
    EXPECT_EQ(PLAY_InitDisk(), 1);
    int rc = -1;
    // All three recordings are still listed, so this mode does not erase what was recorded.
    EXPECT_EQ(Query(0xFFFF, kEver0, kEver1, &rc).size(), 3u);
}

TEST(DiskTags, LaterPartitionsFollowInOrderWithTheirNumber)
{
    const std::string img = work() + "/diskapi-parts.img";
    make_image(img, 8ull << 30);
    stamp_magic(img, 0);
    {
        VirtualClock clock;
        // The disk list, host mode, capability and cluster size must be set before
        // kl_file_sys_init2, which creates the volume from them.
        ide_set_disk_list({img});
        kl_set_host_mode(0);
        kl_set_capability(0, 1);
        kl_set_sec_per_clus(1024); // two partitions of 4 GiB
        ide_close_all();
        ide_init();
        int n = 0;
        kl_time t0 = 0;
        kl_file_sys_init2(&n, &t0, 2);
        ASSERT_EQ(n, 2);
        // The second partition must be mounted before an item can be added to it.
        ASSERT_NE(get_pdp(0, 1), nullptr);
        TagItem first, second;
        // Slot 40 of partition 0 must come before slot 2 of partition 1, so the order is by
        // partition first and by slot within it.
        first.Use(40, 1);
        second.Use(2, 2);
        second.Use(41, 3);
        AddItem(0, "Tagex", first.bytes);
        AddItem(1, "Tagex", second.bytes);
        // Releases the disk used for writing, so that PLAY_InitDisk opens it again through the
        // environment variable.
        ide_close_all();
        ide_set_disk_list({});
        ASSERT_EQ(setenv("VQR_KLFS_DISKS", img.c_str(), 1), 0);
        ASSERT_EQ(PLAY_InitDisk(), 1);
        std::vector<uint8_t> out(420 * 4, 0);
        ASSERT_EQ(PLAY_QueryTagInfo(0, out.data(), 4), 3);
        const struct {
            const TagItem* item;
            uint32_t slot;
            uint8_t part;
        } want[3] = {{&first, 40, 0}, {&second, 2, 1}, {&second, 41, 1}};
        for (size_t i = 0; i < 3; ++i) {
            const uint8_t* rec = out.data() + 420 * i;
            EXPECT_EQ(std::memcmp(rec, want[i].item->Head(want[i].slot), 32), 0) << i;
            EXPECT_EQ(std::memcmp(rec + 32, want[i].item->Body(want[i].slot), 256), 0) << i;
            // The partition number is what tells apart equal slots of different partitions.
            EXPECT_EQ(rec[416], want[i].part) << i;
        }
        // The count applies across partitions: one tag from the first and one from the second fill
        // it.
        EXPECT_EQ(PLAY_QueryTagInfo(0, out.data(), 2), 2); // stops at the count
        // The image has to be closed before its file is removed below.
        ide_close_all();
        unsetenv("VQR_KLFS_DISKS");
    }
    unlink(img.c_str());
}

} // namespace
}  // namespace DiskApiTest_cpp
