// The extended-channel index and the second index lie in the second directory area,
// behind the items of the reserved clusters. With small clusters the reserved clusters
// are many and push them onto the index, user-data or recording areas: the format refuses
// such a cluster size for the partition, and a mount that finds such a layout reports it
// and, outside host mode, writes nothing to it.
#include "KlfsInternal.h"
#include "KlfsTestUtil.h"

// This file's own names, apart from the other test sources built with it.
namespace KlfsItemAreasTest_cpp {
using namespace klfs_test;
namespace {

std::string g_log;
void sink(int, const char* line) { g_log += line; }

struct LogCapture {
    LogCapture()
    {
        g_log.clear();
        kl_set_log_sink(sink, 9);
    }
    ~LogCapture() { kl_set_log_sink(nullptr, 0); }
};

constexpr uint64_t kGiB = 2097152; // sectors

std::string gib(uint64_t sectors) { return std::to_string(double(sectors) / double(kGiB)) + " GiB"; }

// Every record of the plan's partition lies inside its own area and the areas keep apart,
// from the per-cluster positions of the on-disk layout.
void expect_inside(const kl_driver_param& p, const kl_layout& L, uint64_t size)
{
    const uint64_t last = p.total_clus - 1;
    const uint64_t dirEnd = uint64_t(p.dir_offset) + L.dir_size;
    const uint64_t secondEnd = uint64_t(p.second_dir_offset) + L.dir_size;
    const uint64_t indexEnd = uint64_t(p.index_offset) + L.index_size;
    // Directory items of every cluster, then the second directory area, the index, data.
    EXPECT_LT(p.dir_offset + last / 16, dirEnd);
    EXPECT_LE(dirEnd, p.second_dir_offset);
    EXPECT_LE(secondEnd, p.index_offset);
    EXPECT_LT(p.index_offset + last / 512, indexEnd);
    EXPECT_LE(indexEnd, p.data_offset);
    EXPECT_LE(uint64_t(p.data_offset) + uint64_t(p.total_clus) * p.sec_pre_clus, size);
    // The extended and second index: behind the reserved clusters' marks, inside the area,
    // the second behind the first.
    const uint64_t R = p.rev_clus - p.real_sql_clus;
    const uint64_t ext0 = p.second_dir_offset + R * 16, extLast = ext0 + last / 512;
    const uint64_t sec0 = p.second_dir_offset + R * 16 + p.total_clus / 512 + 16, secLast = sec0 + last / 512;
    EXPECT_GT(ext0, p.second_dir_offset + (p.rev_clus - 1) / 16);
    EXPECT_LT(extLast, sec0);
    EXPECT_LT(secLast, secondEnd);
    // The reserved areas end inside the reserved clusters.
    const uint64_t recordings = uint64_t(p.data_offset) + uint64_t(p.rev_clus) * p.sec_pre_clus;
    EXPECT_LE(uint64_t(p.hdd_log_offset) + p.hdd_log_size, recordings);
    EXPECT_LE(uint64_t(p.rev_header_offset) + p.rev_header_size, recordings);
}

// Where the Part's position formulas put the end of the second index for the unguarded
// layout arithmetic (valid where the reserved clusters are a fiftieth of the partition
// or their cap, that is from 50 x 0x16000 sectors on).
bool part_items_fit(uint64_t size, uint32_t spc)
{
    kl_layout L{};
    if (kl_calc_layout(size, spc, false, &L) != 0) {
        return false;
    }
    const uint64_t end = uint64_t(L.rev_clus) * 16 + L.total_clus / 512 + 16 + (L.total_clus + 511) / 512;
    return end <= L.dir_size;
}

} // namespace

TEST(KlfsItemAreas, FormatKeepsEveryItemAreaInsideItsAreaOrRefusesTheClusterSize)
{
    const uint64_t sizes[] = {64 * 2048, kGiB, 2 * kGiB, 2 * kGiB + kGiB / 4, 3 * kGiB, 4 * kGiB, 5 * kGiB, 8 * kGiB,
                              16 * kGiB, 24 * kGiB, 25 * kGiB, 32 * kGiB, 36 * kGiB, 37 * kGiB, 40 * kGiB,
                              64 * kGiB, 512 * kGiB, 4096 * kGiB};
    LogCapture log;
    int refused = 0, formatted = 0;
    for (uint32_t spc = 256; spc <= 4096; spc += 256) {
        for (uint64_t size : sizes) {
            SCOPED_TRACE(std::to_string(spc) + " sectors per cluster, " + gib(size));
            for (bool ext : {false, true}) {
                kl_driver_param p{};
                kl_layout L{};
                g_log.clear();
                const int rc = kl_format_plan(0, size, spc, false, ext, ext ? 4096 : 0, &p, &L);
                if (rc == 0) {
                    ++formatted;
                    expect_inside(p, L, size);
                    EXPECT_EQ(g_log.find("leave the second directory area"), std::string::npos);
                    continue;
                }
                ++refused;
                if (size >= 50 * 0x16000) {
                    // Large enough for the reserved areas: refused only for the items.
                    EXPECT_EQ(rc, 1);
                    EXPECT_FALSE(part_items_fit(size, spc));
                    EXPECT_NE(g_log.find("kl_format_driver bad parameter\n"), std::string::npos) << g_log;
                    EXPECT_NE(g_log.find("leave the second directory area"), std::string::npos) << g_log;
                }
            }
            if (size >= 50 * 0x16000) {
                kl_driver_param p{};
                EXPECT_EQ(kl_format_plan(0, size, spc, false, false, 0, &p, nullptr) == 0, part_items_fit(size, spc));
            }
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(formatted, 0);

    // Rows to hold on to: small clusters fit only from about 36 GiB on (and 1024 up to
    // about 4.6 GiB); 1792 sectors and more always; the recorders' default unchanged.
    const struct Row {
        uint64_t size;
        uint32_t spc;
        bool formats;
    } rows[] = {
        {3 * kGiB, 256, false},  {32 * kGiB, 256, false},  {36 * kGiB, 256, false}, {37 * kGiB, 256, true},
        {40 * kGiB, 256, true},  {2 * kGiB, 512, true},    {3 * kGiB, 512, false},  {3 * kGiB, 1024, true},
        {8 * kGiB, 1024, false}, {25 * kGiB, 1024, true},  {10 * kGiB, 1536, false}, {10 * kGiB, 1792, true},
        {3 * kGiB, 4096, true},  {4096 * kGiB, 4096, true},
    };
    for (const Row& r : rows) {
        kl_driver_param p{};
        EXPECT_EQ(kl_format_plan(0, r.size, r.spc, false, false, 0, &p, nullptr) == 0, r.formats)
            << r.spc << " sectors per cluster, " << gib(r.size);
    }
    // A partition of 1 073 741 824 sectors at the default 4096 keeps the Part's layout.
    kl_driver_param p{};
    kl_layout L{};
    ASSERT_EQ(kl_format_plan(0, 1073741824ull, 4096, false, false, 0, &p, &L), 0);
    EXPECT_EQ(L.dir_size, 18432u);
    EXPECT_EQ(p.second_dir_offset, 18688u);
    EXPECT_EQ(p.index_offset, 37120u);
    EXPECT_EQ(p.data_offset, 37888u);
    EXPECT_EQ(p.rev_clus, 72u);
    EXPECT_EQ(p.total_clus, 262134u);
}

class KlfsItemAreasImage : public ::testing::Test {
protected:
    VirtualClock clock;
    std::string img;
    void TearDown() override
    {
        kl_set_log_sink(nullptr, 0);
        ide_close_all();
        kl_set_host_mode(0);
        kl_set_capability(0, 0);
        kl_set_sec_per_clus(4096);
        ide_set_disk_list({});
    }
};

TEST_F(KlfsItemAreasImage, RefusedFormatsLeaveTheDiskAsItWas)
{
    // A volume of the recorders' default clusters with a recording on it.
    img = work() + "/items-refused.img";
    make_image(img, 8 * kGiB * 512);
    stamp_magic(img, 0);
    ASSERT_EQ(recorder_init({img}, 4096), 1);
    auto data = pattern(300000, 3);
    ASSERT_EQ(record(0, 0, 70, data), 0);
    sync_all_dev();
    const std::string before = sha(img);
    {
        LogCapture log;
        EXPECT_EQ(kl_format_driver(0, 0, 1024), 1);
        EXPECT_NE(g_log.find("kl_format_driver bad parameter\n"), std::string::npos) << g_log;
        EXPECT_EQ(kl_format_driver_ext(0, 0, 256, 0), 1);
        EXPECT_EQ(kl_format_disk_ext(0, 512, 4096), 1);
        kl_set_sec_per_clus(1024);
        EXPECT_EQ(kl_format_disk(0), 1); // the table is not rewritten either
        sync_all_dev();
        EXPECT_EQ(sha(img), before);
    }
    ide_close_all();
    LogCapture log;
    ASSERT_EQ(host_init({img}), 1);
    EXPECT_EQ(g_log.find("reach past the second directory area"), std::string::npos);
    auto found = search();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].channel, 70u);
    EXPECT_TRUE(same_prefix(read_all(found[0], 32768), data));
    ide_close_all();
    EXPECT_EQ(sha(img), before);
}

// A partition as an older build formatted it with 1024-sector clusters on 8 GiB: the
// reserved clusters (0x48000 / 1024 = 288) push the extended index to relative sector
// 3328 + 288 * 16 = 7936, past the index area (6400) into the user-data area (6656 on).
// Made from a 2048-sector format of the same disk, whose areas lie at the same places.
class KlfsSmallClusterLayout : public KlfsItemAreasImage {
protected:
    kl_item_areas areas{};
    std::vector<uint8_t> userData;

    void SetUp() override
    {
        img = work() + "/items-collide.img";
        make_image(img, 8 * kGiB * 512);
        stamp_magic(img, 0);
        ASSERT_EQ(recorder_init({img}, 2048), 1);
        ide_close_all();
        kl_driver_param p{};
        std::vector<uint8_t> block = read_at(img, 34 * 512, 512);
        kl_driver_param_decode(block.data(), &p);
        ASSERT_EQ(p.second_dir_offset, 3328u);
        ASSERT_EQ(p.index_offset, 6400u);
        ASSERT_EQ(p.data_offset, 6656u);
        p.sec_pre_clus = 1024;
        p.rev_clus = 0x48000 / 1024;
        p.total_clus = uint32_t((8 * kGiB - p.data_offset) / 1024);
        p.status = 0; // left open: a mount would restore it
        kl_driver_param_encode(p, block.data());
        int fd = open(img.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, block.data(), 512, 34 * 512), 512);
        ASSERT_EQ(pwrite(fd, block.data(), 512, 66 * 512), 512);
        // User data where the extended and second index now lie.
        areas = kl_calc_item_areas(p);
        ASSERT_EQ(areas.ext_first, 7936u);
        ASSERT_GT(areas.ext_first, p.data_offset);
        userData = pattern(size_t(areas.second_end - areas.ext_first) * 512, 9);
        ASSERT_EQ(pwrite(fd, userData.data(), userData.size(), off_t(areas.ext_first * 512)), ssize_t(userData.size()));
        close(fd);
    }
};

TEST_F(KlfsSmallClusterLayout, RecorderModeMountsItInErrorAndWritesNothingThere)
{
    const std::string before = img + ".before";
    ASSERT_EQ(std::system(("cp --sparse=always '" + img + "' '" + before + "'").c_str()), 0);
    LogCapture log;
    EXPECT_EQ(recorder_init({img}, 1024), 0); // nothing usable
    kl_driver* d = get_pdp(0, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->p.error_flag, uint32_t(KL_ERR_FAILED));
    EXPECT_EQ(d->p.sec_pre_clus, 1024u);
    EXPECT_NE(g_log.find("kl_fs_mount, extended and second index (sectors 7936-"), std::string::npos) << g_log;
    EXPECT_NE(g_log.find("error flag 15, nothing is written"), std::string::npos) << g_log;
    // Nothing records on it, and its item bytes are not written even when asked directly.
    int h = -1;
    EXPECT_NE(kl_rec_open(0, 0, 70, 2, 0, 0, &h), 0);
    EXPECT_EQ(set_index_item_info_ext(d, d->p.rev_clus, 1, 1), KL_ERR_FAILED);
    EXPECT_EQ(set_second_index_item_info(d, d->p.total_clus - 1, 2, 1), KL_ERR_FAILED);
    kl_fs_mount_check(0, 0);
    EXPECT_EQ(d->p.error_flag, uint32_t(KL_ERR_FAILED));
    sync_all_dev();
    ide_close_all();
    // The open partition was not restored, its error flag not saved: the user data under
    // the items and the parameter block are as they were; at most the disk log grew.
    EXPECT_EQ(read_at(img, areas.ext_first * 512, userData.size()), userData);
    EXPECT_EQ(read_at(img, 34 * 512, 512), read_at(before, 34 * 512, 512));
    kl_driver_param p{};
    kl_driver_param_decode(read_at(img, 34 * 512, 512).data(), &p);
    for (uint64_t s : changed_sectors(before, img)) {
        EXPECT_TRUE(s >= p.hdd_log_offset && s < uint64_t(p.hdd_log_offset) + p.hdd_log_size) << "sector " << s;
    }
    unlink(before.c_str());
}

TEST_F(KlfsSmallClusterLayout, HostModeReadsItAndSaysSo)
{
    const std::string before = sha(img);
    LogCapture log;
    ASSERT_EQ(host_init({img}), 1);
    kl_driver* d = get_pdp(0, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->p.error_flag, 0u);
    EXPECT_NE(g_log.find("read as it is in host mode"), std::string::npos) << g_log;
    // Not even to the overlay, which a later write permission would carry to the disk.
    const size_t overlay = ide_overlay_sectors(0);
    EXPECT_EQ(set_index_item_info_ext(d, d->p.rev_clus, 1, 1), KL_ERR_FAILED);
    EXPECT_EQ(set_second_index_item_info(d, d->p.rev_clus, 2, 1), KL_ERR_FAILED);
    EXPECT_EQ(ide_overlay_sectors(0), overlay);
    // Nor do the index backup's copies, which write to the disk itself.
    EXPECT_EQ(kl_copy_data_to_index(d), 1);
    EXPECT_EQ(before_update_save_index(d), 1);
    ide_close_all();
    EXPECT_EQ(sha(img), before);
}

TEST_F(KlfsSmallClusterLayout, DatabaseAreaOfAnOlderLayoutIsNotMovedOntoOtherAreas)
{
    // Database clusters that an older recorder did not count: the mount would move the
    // extended area below them, to 3328 + 288 * 16, over the user data.
    {
        kl_driver_param p{};
        std::vector<uint8_t> block = read_at(img, 34 * 512, 512);
        kl_driver_param_decode(block.data(), &p);
        p.rev_clus += 16;
        p.sql_offset = p.data_offset + 288 * 1024;
        p.sql_total_cap = 16 * 1024;
        p.real_sql_clus = 0;
        p.status = 0x55;
        kl_driver_param_encode(p, block.data());
        int fd = open(img.c_str(), O_RDWR);
        ASSERT_EQ(pwrite(fd, block.data(), 512, 34 * 512), 512);
        ASSERT_EQ(pwrite(fd, block.data(), 512, 66 * 512), 512);
        close(fd);
    }
    LogCapture log;
    // Host mode does not move it either, not even in its overlay.
    ASSERT_EQ(host_init({img}), 0);
    std::vector<uint8_t> seen(userData.size());
    ASSERT_EQ(blk_read_sectors(0, uint16_t(seen.size() / 512), areas.ext_first, seen.data()), 0);
    EXPECT_EQ(seen, userData);
    ide_close_all();
    EXPECT_EQ(recorder_init({img}, 1024), 0);
    kl_driver* d = get_pdp(0, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->p.error_flag, uint32_t(KL_ERR_FAILED));
    EXPECT_EQ(d->p.real_sql_clus, 0u);
    sync_all_dev();
    ide_close_all();
    EXPECT_EQ(read_at(img, areas.ext_first * 512, userData.size()), userData);
}
} // namespace KlfsItemAreasTest_cpp
