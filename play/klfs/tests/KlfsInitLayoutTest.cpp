// Blank disks with the magic laid out as one or several partitions: every partition is
// formatted with reserved clusters that hold the reserved areas, mounted, and keeps its
// recordings apart from the others.
#include "KlfsTestUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace KlfsInitLayoutTest_cpp {
using namespace klplay;
using namespace klfs_test;
namespace {

class KlfsInitLayout : public ::testing::Test {
protected:
    VirtualClock clock;
    void TearDown() override
    {
        ide_close_all();
        kl_set_host_mode(0);
        kl_set_capability(0, 0);
        kl_set_sec_per_clus(4096);
        ide_set_disk_list({});
    }
};

} // namespace

TEST_F(KlfsInitLayout, SmallPartitionsAreFormattedMountedAndRecorded)
{
    struct Case {
        uint64_t mib;
        int parts; // 0: the disk format as one partition
        uint32_t spc;
    } cases[] = {
        {4096, 2, 512},  // two partitions of 2 GiB: a fiftieth is below the reserved areas
        {4096, 2, 4096},
        {8192, 4, 512},
        {8192, 2, 1024}, // large enough before
        {1024, 0, 512},
        {64, 0, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mib) + " MiB, " + std::to_string(c.parts) + " partitions, " +
                     std::to_string(c.spc) + " sectors per cluster");
        std::string img = work() + "/layout.img";
        make_image(img, c.mib << 20);
        stamp_magic(img, 0);
        ide_set_disk_list({img});
        kl_set_host_mode(0);
        kl_set_capability(0, 1);
        kl_set_sec_per_clus(c.spc);
        ide_close_all();
        ide_init();
        int n = -1;
        kl_time t0 = 0;
        EXPECT_EQ(kl_file_sys_init2(&n, &t0, c.parts), 0);
        const int parts = c.parts ? c.parts : 1;
        ASSERT_EQ(n, parts);
        std::vector<std::vector<uint8_t>> data;
        for (int j = 0; j < parts; ++j) {
            kl_driver* d = get_pdp(0, j);
            ASSERT_NE(d, nullptr) << j;
            const kl_driver_param& p = d->p;
            EXPECT_EQ(p.error_flag, 0u) << j;
            // Every reserved area ends inside the reserved clusters.
            const uint64_t recordingStart = uint64_t(p.data_offset) + uint64_t(p.rev_clus) * p.sec_pre_clus;
            EXPECT_LE(uint64_t(p.rev_header_offset) + p.rev_header_size, recordingStart) << j;
            EXPECT_LE(uint64_t(p.index_save_offset) + p.index_save_size, recordingStart) << j;
            EXPECT_LE(uint64_t(p.hdd_log_offset) + p.hdd_log_size, recordingStart) << j;
            EXPECT_LT(p.rev_clus, p.total_clus) << j;
            data.push_back(pattern(150000, uint32_t(10 + j)));
            ASSERT_EQ(record(0, j, uint32_t(j), data.back()), 0) << j;
            g_now += 60;
        }
        ide_close_all();
        ASSERT_EQ(host_init({img}), parts);
        std::vector<kl_file_info> found = search();
        ASSERT_EQ(found.size(), size_t(parts));
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].part, found[i].channel) << i;
            EXPECT_TRUE(same_prefix(read_all(found[i], 32768), data[found[i].channel])) << i;
        }
        ide_close_all();
        unlink(img.c_str());
    }
}
}  // namespace KlfsInitLayoutTest_cpp
