// The exported recording list over a time range that begins inside a recording, with and
// without the head flag; an unreadable index sector; and a nearly full work partition at
// the disk initialisation.
#include "KlfsTestUtil.h"
#include "LogCapture.h"
#include "klplay/PlayAPI.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace DiskRangeTest_cpp {
using namespace klfs_test;
namespace {

uint64_t g_badSector = ~0ull;
int failing_read(uint16_t disk, uint16_t count, uint64_t sector, void* buf)
{
    if (disk == 0 && g_badSector >= sector && g_badSector < sector + count) {
        return -1;
    }
    return ide_read_sectors(disk, count, sector, buf);
}
int plain_write(uint16_t disk, uint16_t count, uint64_t sector, void* buf)
{
    return ide_write_sectors(disk, count, sector, buf);
}

// Two recordings of channel 3, 100 s apart, each about 20 s long.
class DiskRange : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_image = work() + "/diskrange.img";
        make_image(m_image, kDiskBytes);
        stamp_magic(m_image, 0);
        VirtualClock clock;
        ASSERT_EQ(recorder_init({m_image}), 1);
        for (int k = 0; k < 2; ++k) {
            ASSERT_EQ(record(0, 0, 3, pattern(20 * 7001, uint32_t(k))), 0);
            g_now += 80;
        }
        ide_close_all();
        ide_set_disk_list({});
        ASSERT_EQ(setenv("VQR_KLFS_DISKS", m_image.c_str(), 1), 0);
    }
    void TearDown() override
    {
        kl_set_dev_ops(0, nullptr, nullptr);
        g_badSector = ~0ull;
        ide_close_all();
        unsetenv("VQR_KLFS_DISKS");
    }
    static std::vector<kl_file_info> Query(kl_time start, kl_time end, uint8_t headFlag, int* rc)
    {
        std::vector<kl_file_info> list(8);
        int count = int(list.size());
        *rc = PLAY_QueryFileList(3, start, end, intptr_t(&count), intptr_t(list.data()), 0xFF, headFlag,
                                 intptr_t(0xFFFFFFFFu));
        list.resize(size_t(count));
        return list;
    }
    std::string m_image;
};

const kl_time kEver0 = kl_make_time(0, 1, 1, 0, 0, 0);
const kl_time kEver1 = kl_make_time(63, 12, 31, 23, 59, 59);

} // namespace

TEST_F(DiskRange, TheHeadFlagDecidesOnTheRecordingTheRangeBeginsIn)
{
    klplay::test::LogCapture log;
    ASSERT_EQ(PLAY_InitDisk(), 1);
    int rc = -1;
    auto both = Query(kEver0, kEver1, 0, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(both.size(), 2u);
    const kl_time inside = kl_time_add(both[0].start_time, 10);
    struct Case {
        uint8_t headFlag;
        std::vector<uint32_t> clusters;
    } cases[] = {
        {0, {both[0].first_cluster, both[1].first_cluster}},
        {1, {both[1].first_cluster}},
    };
    for (const Case& c : cases) {
        auto got = Query(inside, kEver1, c.headFlag, &rc);
        EXPECT_EQ(rc, 0) << int(c.headFlag);
        ASSERT_EQ(got.size(), c.clusters.size()) << int(c.headFlag);
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first_cluster, c.clusters[i]) << int(c.headFlag);
        }
    }
    // Inside the first recording and ending before the second: only with the flag clear.
    const kl_time before2 = kl_time_add(both[1].start_time, -5);
    EXPECT_EQ(Query(inside, before2, 0, &rc).size(), 1u);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(Query(inside, before2, 1, &rc).empty());
    EXPECT_EQ(rc, int(KL_ERR_NOT_FOUND));
}

TEST_F(DiskRange, AnUnreadableIndexSectorFailsTheListInsteadOfShorteningIt)
{
    ASSERT_EQ(PLAY_InitDisk(), 1);
    int rc = -1;
    auto both = Query(kEver0, kEver1, 0, &rc);
    ASSERT_EQ(both.size(), 2u);
    // Initialise again (nothing cached) and let the index sector of the recordings fail.
    ASSERT_EQ(PLAY_InitDisk(), 1);
    kl_driver* d = get_pdp(0, 0);
    ASSERT_NE(d, nullptr);
    g_badSector = d->p.start_sector + d->p.index_offset + both[0].first_cluster / 512;
    kl_set_dev_ops(0, failing_read, plain_write);
    auto got = Query(kEver0, kEver1, 0, &rc);
    EXPECT_EQ(rc, int(KL_ERR_READ));
    EXPECT_LT(got.size(), 2u);
    // Readable again after the next initialisation: the whole list.
    kl_set_dev_ops(0, nullptr, nullptr);
    g_badSector = ~0ull;
    ASSERT_EQ(PLAY_InitDisk(), 1);
    EXPECT_EQ(Query(kEver0, kEver1, 0, &rc).size(), 2u);
    EXPECT_EQ(rc, 0);
}

TEST_F(DiskRange, ANearlyFullWorkPartitionBeginsItsNextCycleAtInitialisation)
{
    // The writer of the image's partition 50 clusters before its end.
    ide_set_disk_list({m_image});
    ASSERT_EQ(recorder_init({m_image}), 1);
    kl_driver* d = get_pdp(0, 0);
    const uint32_t nearEnd = d->p.total_clus - 50;
    const uint32_t rev = d->p.rev_clus;
    d->p.current_cluster = nearEnd;
    {
        kl_write_intent intent;
        ASSERT_EQ(save_pdp(d), 0);
    }
    ide_close_all();
    ide_set_disk_list({});
    const std::string before = sha(m_image);

    ASSERT_EQ(PLAY_InitDisk(), 1);
    d = get_pdp(0, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->p.current_cluster, rev - 1);
    EXPECT_EQ(d->p.start_cluster2, rev - 1 + 256);
    EXPECT_EQ(d->p.end_cluster2, nearEnd);
    // The new shape lives in memory only: the playback library never writes the disk.
    ide_close_all();
    EXPECT_EQ(sha(m_image), before);
}
}  // namespace DiskRangeTest_cpp
