// Switching the work partition while writing: a wrapped work partition hands new
// recordings to a partition with older data ("Jump to older driver halfway."), a
// recording under way ends at the switch, the host never switches, and a ring whose
// partitions are all full ends the cluster step instead of trying for ever.
#include "KlfsInternal.h"
#include "KlfsTestUtil.h"

// This file's own names, apart from the other test sources built with it.
namespace KlfsDriverSwitchTest_cpp {
using namespace klfs_test;
namespace {

std::string g_log;
void sink(int, const char* line) { g_log += line; }

class KlfsDriverSwitch : public ::testing::Test {
protected:
    VirtualClock clock;
    std::vector<std::string> imgs;
    kl_driver* a = nullptr; // disk 0
    kl_driver* b = nullptr; // disk 1
    void SetUp() override
    {
        for (int i = 0; i < 2; ++i) {
            imgs.push_back(work() + "/switch" + std::to_string(i) + ".img");
            make_image(imgs.back(), kDiskBytes);
            stamp_magic(imgs.back(), 0);
        }
        ASSERT_EQ(recorder_init(imgs), 2);
        a = get_pdp(0, 0);
        b = get_pdp(1, 0);
        ASSERT_TRUE(a && b);
        g_log.clear();
        kl_set_log_sink(sink, 9);
    }
    void TearDown() override
    {
        kl_set_log_sink(nullptr, 0);
        ide_close_all();
        kl_set_host_mode(0);
        ide_set_disk_list({});
    }
    // 300 clusters recorded on the partition, then a new cycle: its oldest data now lies
    // ahead of the write position.
    void fill_and_wrap(int disk, kl_driver* d)
    {
        ASSERT_EQ(record(disk, 0, 9, pattern(131072 * 300, uint32_t(disk)), 1 << 20), 0);
        kl_restart_driver(d);
        ASSERT_NE(d->p.start_cluster2, 0u);
        ASSERT_EQ(save_pdp(d), 0);
    }
    void drain_changes()
    {
        kl_change_record cr{};
        while (kl_get_change_record(&cr) == 0) {
        }
    }
    std::vector<kl_file_info> on(int disk, uint32_t channel)
    {
        std::vector<kl_file_info> v(16);
        int n = int(v.size());
        kl_file_search_driver(disk, 0, channel, 0, 0xFFFFFFFF, &n, v.data(), 0xFF, 0);
        v.resize(size_t(n));
        return v;
    }
};

} // namespace

TEST_F(KlfsDriverSwitch, WrappedWorkPartitionHandsNewRecordingsToTheOlderOne)
{
    fill_and_wrap(0, a); // b still has room: its data counts as oldest
    ASSERT_EQ(kl_set_work_driver(0, a), 0);
    drain_changes();
    kl_file_handle* h = nullptr;
    ASSERT_EQ(kl_file_create(3, 2, 0, 3, 0, 0, 0, &h), 0);
    auto data = pattern(40 * 512, 5);
    ASSERT_EQ(kl_file_write(h, data.data(), 40), 0);
    EXPECT_EQ(h->d, b); // the recording had no cluster yet: it follows the switch
    EXPECT_EQ(p_certain_driver(0), b);
    EXPECT_NE(g_log.find("Jump to older driver halfway.\n"), std::string::npos);
    ASSERT_EQ(kl_file_close(h), 0);
    kl_change_record cr{};
    ASSERT_EQ(kl_get_change_record(&cr), 0);
    EXPECT_EQ(cr.old_disk, 0u);
    EXPECT_EQ(cr.new_disk, 1u);
    EXPECT_EQ(cr.reason, 1);
    EXPECT_EQ(kl_get_change_record(&cr), -1);
    uint32_t off = 0;
    char text[4096];
    hddlog_get(b, &off, text, sizeof text);
    EXPECT_NE(std::string(text).find("ChangePart from [0-0] to [1-0] resean 1"), std::string::npos) << text;
    sync_all_dev();
    auto found = on(1, 3);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(read_all(found[0], 65536), data);
    EXPECT_TRUE(on(0, 3).empty());
}

TEST_F(KlfsDriverSwitch, RecordingUnderWayEndsWhenTheDayTurns)
{
    // b's oldest data is half a day older than a's: no jump at once, but at the first
    // allocation after midnight.
    g_now -= 12 * 3600;
    fill_and_wrap(1, b);
    g_now += 12 * 3600;
    fill_and_wrap(0, a);
    ASSERT_GT(kl_time_diff(a->p.start_time2, b->p.start_time2), 0);
    ASSERT_LT(kl_time_diff(a->p.start_time2, b->p.start_time2), 86400);
    kl_time now = 0;
    for (int i = 0; i < 24 * 60; ++i) { // 23:59 local time
        kl_time_now(&now);
        if (kl_time_hour(now) == 23 && kl_time_minute(now) == 59) {
            break;
        }
        g_now += 60;
    }
    ASSERT_EQ(kl_time_hour(now), 23);
    ASSERT_EQ(kl_set_work_driver(0, a), 0);
    drain_changes();

    const uint32_t spc = a->p.sec_pre_clus;
    kl_file_handle* h = nullptr;
    ASSERT_EQ(kl_file_create(4, 2, 0, 3, 0, 0, 0, &h), 0);
    auto before = pattern(size_t(spc + 1) * 512, 6);
    ASSERT_EQ(kl_file_write(h, before.data(), spc + 1), 0); // two clusters before midnight
    EXPECT_EQ(h->d, a);
    EXPECT_EQ(g_log.find("Jump to older driver halfway."), std::string::npos);
    g_now += 120;
    auto after = pattern(size_t(spc) * 512, 7);
    EXPECT_EQ(kl_file_write(h, after.data(), spc), KL_ERR_RANGE);
    EXPECT_NE(g_log.find("Jump to older driver halfway.\n"), std::string::npos);
    EXPECT_EQ(p_certain_driver(0), b);
    kl_change_record cr{};
    ASSERT_EQ(kl_get_change_record(&cr), 0);
    EXPECT_EQ(cr.reason, 1);
    ASSERT_EQ(kl_file_close(h), 0);

    // What was written before the switch stays readable; the next recording goes to b.
    kl_file_handle* n = nullptr;
    ASSERT_EQ(kl_file_create(4, 2, 0, 3, 0, 0, 0, &n), 0);
    ASSERT_EQ(kl_file_write(n, after.data(), 8), 0);
    EXPECT_EQ(n->d, b);
    ASSERT_EQ(kl_file_close(n), 0);
    sync_all_dev();
    auto onA = on(0, 4);
    ASSERT_EQ(onA.size(), 1u);
    auto got = read_all(onA[0], 65536);
    ASSERT_GE(got.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), got.begin()));
    EXPECT_EQ(on(1, 4).size(), 1u);
}

TEST_F(KlfsDriverSwitch, HostModeWritesOnWithoutSwitching)
{
    fill_and_wrap(0, a);
    ASSERT_EQ(kl_set_work_driver(0, a), 0);
    drain_changes();
    kl_set_host_mode(1);
    kl_file_handle* h = nullptr;
    ASSERT_EQ(kl_file_create(5, 2, 0, 3, 0, 0, 0, &h), 0);
    auto data = pattern(size_t(a->p.sec_pre_clus + 3) * 512, 8);
    // The step finds a cluster and uses it: the data is written, once, where the head
    // points (no write into the reserved clusters, no endless retry).
    ASSERT_EQ(kl_file_write(h, data.data(), a->p.sec_pre_clus + 3), 0);
    EXPECT_NE(g_log.find("Jump to older driver halfway.\n"), std::string::npos);
    EXPECT_EQ(h->d, a);
    EXPECT_GE(h->first_cluster, a->p.rev_clus);
    EXPECT_EQ(p_certain_driver(0), a);
    kl_change_record cr{};
    EXPECT_EQ(kl_get_change_record(&cr), -1);
    ASSERT_EQ(kl_file_close(h), 0);
    sync_all_dev();
    auto found = on(0, 5);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(read_all(found[0], 65536), data);
}

TEST_F(KlfsDriverSwitch, RingWhosePartitionsAreAllFullEndsTheStep)
{
    // Every recording cluster of both partitions is marked bad: no partition ever has
    // room, whatever the switches.
    for (kl_driver* d : {a, b}) {
        const uint8_t bad = 0xC0;
        for (uint32_t c = d->p.rev_clus; c < d->p.total_clus; ++c) {
            ASSERT_EQ(set_index_item_info(d, c, &bad, 0), 0);
        }
    }
    ASSERT_EQ(kl_set_work_driver(0, a), 0);
    drain_changes();
    kl_file_handle* h = nullptr;
    ASSERT_EQ(kl_file_create(6, 2, 0, 3, 0, 0, 0, &h), 0);
    uint8_t sec[512] = {};
    EXPECT_EQ(kl_file_write(h, sec, 1), KL_ERR_RANGE);
    EXPECT_EQ(h->first_cluster, 0u);
    int changes = 0;
    kl_change_record cr{};
    while (kl_get_change_record(&cr) == 0) {
        ++changes;
    }
    EXPECT_EQ(changes, 2); // each partition of the ring tried once
    EXPECT_EQ(kl_file_close(h), 0);
}

TEST_F(KlfsDriverSwitch, SteppingKeepsRecordingsOfTheSameSecondOnTwoPartitions)
{
    // Each partition numbers its own recordings of a second: both get number 0.
    ASSERT_EQ(SetDriverType(1, 0, 2), 0);
    kl_build_type_ring(0);
    kl_build_type_ring(2);
    std::vector<uint8_t> data(8 * 512, 0x5A);
    g_now += 100;
    for (uint32_t type : {0u, 2u, 0u, 2u}) {
        kl_file_handle* w = nullptr;
        ASSERT_EQ(kl_file_create(1, 2, 0, 3, 0, 0, type, &w), 0);
        ASSERT_EQ(kl_file_write(w, data.data(), 8), 0);
        ASSERT_EQ(kl_file_close(w), 0);
        if (type == 2) {
            g_now += 5;
        }
    }
    auto all = search();
    ASSERT_EQ(all.size(), 4u);
    ASSERT_EQ(all[0].start_time, all[1].start_time);
    ASSERT_EQ(all[0].repeat_no, all[1].repeat_no);
    kl_file_handle* h = nullptr;
    ASSERT_EQ(kl_file_open(&h, 1, 0), 0);
    h->channel = 0xFFFF;
    std::vector<std::pair<uint32_t, uint32_t>> fwd, back, want;
    for (const auto& f : all) {
        want.push_back({f.dev, f.first_cluster});
    }
    kl_file_info fi{};
    ASSERT_EQ(kl_file_goto_oldest(h, 0xFF, 0xFFFFFFFF), 0);
    do {
        ASSERT_EQ(kl_file_get_info(h, &fi), 0);
        fwd.push_back({fi.dev, fi.first_cluster});
        ASSERT_LE(fwd.size(), 4u);
    } while (kl_file_goto_next(h, 0, 0xFF, 0xFFFFFFFF) == 0);
    EXPECT_EQ(fwd, want);
    ASSERT_EQ(kl_file_goto_newest(h, 0xFF, 0xFFFFFFFF), 0);
    do {
        ASSERT_EQ(kl_file_get_info(h, &fi), 0);
        back.insert(back.begin(), {fi.dev, fi.first_cluster});
        ASSERT_LE(back.size(), 4u);
    } while (kl_file_goto_prev(h, 0, 0xFF, 0xFFFFFFFF) == 0);
    EXPECT_EQ(back, want);
    EXPECT_EQ(kl_file_close(h), 0);
}
}  // namespace KlfsDriverSwitchTest_cpp
