// Power loss: every write of a recorder-mode session is journalled; the image is then
// rebuilt write by write from its formatted state, and at each prefix a host-mode
// mount must find every recording that was closed before it, byte for byte, with
// consistent chains, and a second mount must see the same.
#include "KlfsTestUtil.h"

#include <map>

// This file's own names, apart from the other test sources built with it.
namespace KlfsPowerLossTest_cpp {
using namespace klfs_test;
namespace {

struct Write {
    uint64_t sector;
    std::vector<uint8_t> data;
};
std::vector<Write> g_journal;

int journal_write(uint16_t disk, uint16_t count, uint64_t sector, void* buf)
{
    auto* p = static_cast<uint8_t*>(buf);
    g_journal.push_back({sector, std::vector<uint8_t>(p, p + size_t(count) * 512)});
    return ide_write_sectors(disk, count, sector, buf);
}
int journal_read(uint16_t disk, uint16_t count, uint64_t sector, void* buf)
{
    return ide_read_sectors(disk, count, sector, buf);
}

struct Recording {
    uint32_t channel;
    std::vector<uint8_t> data;
    size_t closedAt; // journal length once its close returned
};

} // namespace

TEST(KlfsCalc, EstimatedLastClusterLength)
{
    kl_time t = kl_make_time(26, 5, 1, 10, 0, 0);
    EXPECT_EQ(calcu_file_length(kl_time_add(t, 10), t, 3), 1930u);
    EXPECT_EQ(calcu_file_length(kl_time_add(t, 100), t, 6), 4096u);
    EXPECT_EQ(calcu_file_length(t, kl_time_add(t, 5), 1), 60u * 64);
}

TEST(KlfsPowerLoss, EveryJournalPrefixMountsToTheClosedRecordings)
{
    VirtualClock clock;
    std::string img = work() + "/journal.img", base = work() + "/journal_base.img";
    make_image(img, kDiskBytes);
    stamp_magic(img, 0);
    ASSERT_EQ(recorder_init({img}), 1);
    ide_close_all();
    sh("cp --sparse=always '" + img + "' '" + base + "'");
    ASSERT_EQ(recorder_init({img}), 1);

    g_journal.clear();
    kl_set_dev_ops(0, journal_read, journal_write);
    std::vector<Recording> recs;
    for (uint32_t k = 0; k < 5; ++k) {
        Recording r{k % 3, pattern(100000 + 90000 * k, 40 + k), 0};
        ASSERT_EQ(record(0, 0, r.channel, r.data, 50000), 0);
        r.closedAt = g_journal.size();
        recs.push_back(std::move(r));
        g_now += 30;
    }
    kl_set_dev_ops(0, nullptr, nullptr);
    ide_close_all();
    ASSERT_GT(g_journal.size(), 20u);
    std::printf("journal of %zu writes\n", g_journal.size());

    sh("cp --sparse=always '" + base + "' '" + img + "'");
    int fd = open(img.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    size_t checked = 0, openClosedByRestore = 0;
    for (size_t k = 0; k <= g_journal.size(); ++k) {
        if (k > 0) {
            const Write& w = g_journal[k - 1];
            ASSERT_EQ(pwrite(fd, w.data.data(), w.data.size(), off_t(w.sector * 512)), ssize_t(w.data.size()));
        }
        SCOPED_TRACE("prefix " + std::to_string(k));
        ASSERT_EQ(host_init({img}), 1);
        std::vector<kl_file_info> found = search();
        kl_driver* d = get_pdp(0, 0);
        for (const auto& f : found) {
            kl_dir_item head{};
            ASSERT_EQ(get_dir_item_info(d, f.first_cluster, &head), 0);
            uint32_t links = 0, last = 0;
            EXPECT_EQ(kl_walk_down(d, f.first_cluster, &links, &last), 0);
            EXPECT_EQ(links, head.item_num);
        }
        size_t closed = 0;
        for (const Recording& r : recs) {
            if (r.closedAt > k) {
                continue;
            }
            ++closed;
            bool seen = false;
            for (const auto& f : found) {
                if (f.channel == r.channel && same_prefix(read_all(f, 32768), r.data)) {
                    seen = true;
                }
            }
            EXPECT_TRUE(seen) << "recording of channel " << r.channel;
        }
        EXPECT_GE(found.size(), closed);
        if (found.size() > closed) {
            ++openClosedByRestore; // a recording cut by the power loss was closed by the mount
        }
        ASSERT_EQ(host_init({img}), 1);
        std::vector<kl_file_info> again = search();
        ASSERT_EQ(again.size(), found.size());
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(std::memcmp(&again[i], &found[i], sizeof found[i]), 0);
        }
        ++checked;
    }
    close(fd);
    EXPECT_EQ(checked, g_journal.size() + 1);
    EXPECT_GT(openClosedByRestore, 10u);
    ide_close_all();
}
}  // namespace KlfsPowerLossTest_cpp
