// Failures and where they leave the file system: a partition put in error by one failed
// read stays in the next searches and opens, clusters outside a partition are refused
// before any read, a failed parameter save puts its driver in error and hands its type
// over, and positioning by time stays on the partition a path names.
#include "KlfsInternal.h"
#include "KlfsRangeImage.h"

#include <cstring>
#include <mutex>
#include <string>

// This file's own names, apart from the other test sources built with it.
namespace KlfsErrorPathsTest_cpp {
using namespace klfs_test;
namespace {

std::mutex g_logMutex;
std::string g_log;
void capture(int, const char* line)
{
    std::lock_guard<std::mutex> g(g_logMutex);
    g_log += line;
}
std::string log_text()
{
    std::lock_guard<std::mutex> g(g_logMutex);
    return g_log;
}
void clear_log()
{
    std::lock_guard<std::mutex> g(g_logMutex);
    g_log.clear();
}

// Transfers of one disk fail: reads of one sector, or every write.
int g_failDisk = -1;
uint64_t g_badSector = ~0ull;
bool g_failWrites = false;
std::vector<uint64_t> g_writes; // first sector of every write that reached the disks

int faulty_read(uint16_t disk, uint16_t count, uint64_t sector, void* buf)
{
    if (disk == g_failDisk && g_badSector >= sector && g_badSector < sector + count) {
        return -1;
    }
    return ide_read_sectors(disk, count, sector, buf);
}
int faulty_write(uint16_t disk, uint16_t count, uint64_t sector, void* buf)
{
    if (disk == g_failDisk && g_failWrites) {
        return -1;
    }
    g_writes.push_back(sector);
    return ide_write_sectors(disk, count, sector, buf);
}

int g_notices = 0;
void write_error_notice(int* hot, uint32_t*)
{
    ++g_notices;
    *hot = 0;
}

std::vector<kl_file_info> search_range(kl_time from, kl_time to, int* rc, uint8_t headFlag = 0)
{
    std::vector<kl_file_info> v(16);
    int n = int(v.size());
    *rc = kl_file_search_all(0xFFFF, from, to, &n, v.data(), 0xFF, headFlag, 0xFFFFFFFF);
    v.resize(size_t(std::max(n, 0)));
    return v;
}

size_t on_disk(const std::vector<kl_file_info>& v, uint32_t dev)
{
    return size_t(std::count_if(v.begin(), v.end(), [dev](const kl_file_info& f) { return f.dev == dev; }));
}

// Two disks of one partition each (both of driver type 0), two recordings of channel 2
// on each, interleaved in time.
class KlfsErrorPaths : public ::testing::Test {
protected:
    VirtualClock clock;
    std::string a, b;
    kl_time t0 = 0;
    void SetUp() override
    {
        g_now = 1797261253;
        a = work() + "/errors-a.img";
        b = work() + "/errors-b.img";
        make_recorded_images({a, b},
                             {{0, 0, 2, 10, 1, 40}, {1, 0, 2, 10, 2, 40}, {0, 0, 2, 10, 3, 40}, {1, 0, 2, 10, 4, 40}},
                             &t0);
        kl_set_log_sink(capture, 9);
        clear_log();
    }
    void TearDown() override
    {
        kl_set_log_sink(nullptr, 0);
        kl_set_write_error_notice(nullptr);
        kl_set_dev_ops(0, nullptr, nullptr);
        g_failDisk = -1;
        g_badSector = ~0ull;
        g_failWrites = false;
        g_notices = 0;
        kl_set_keep_time(0);
        while (kl_get_change_record(&m_rec) == 0) {
        }
        ide_close_all();
        kl_set_host_mode(0);
        ide_set_disk_list({});
    }
    kl_time end() const { return kl_time_add(t0, 1000); }
    kl_change_record m_rec{};
};

} // namespace

TEST_F(KlfsErrorPaths, AFailedIndexReadDoesNotHideThePartitionFromLaterSearches)
{
    ASSERT_EQ(host_init({a, b}), 2);
    int rc = -1;
    const auto all = search_range(t0, end(), &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(all.size(), 4u);
    ASSERT_EQ(on_disk(all, 1), 2u);
    const kl_file_info later1 = all[3];
    ASSERT_EQ(later1.dev, 1u);

    // Nothing cached; the index sector of disk 1's recordings fails once.
    ASSERT_EQ(host_init({a, b}), 2);
    kl_driver* d1 = get_pdp(1, 0);
    g_failDisk = 1;
    g_badSector = d1->p.start_sector + d1->p.index_offset + later1.first_cluster / 512;
    kl_set_dev_ops(0, faulty_read, faulty_write);
    EXPECT_EQ(search_range(t0, end(), &rc).size() < 4, true);
    EXPECT_EQ(rc, KL_ERR_READ);
    EXPECT_EQ(d1->p.error_flag, uint32_t(KL_ERR_FAILED));

    // The sector reads again (a transient failure): the next searches, over the whole
    // range and over a later one, list disk 1 with the others.
    g_badSector = ~0ull;
    auto again = search_range(t0, end(), &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(again.size(), 4u);
    EXPECT_EQ(on_disk(again, 1), 2u);
    auto tail = search_range(kl_time_add(later1.start_time, -1), end(), &rc);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(tail.size(), 1u);
    EXPECT_EQ(tail[0].first_cluster, later1.first_cluster);
    EXPECT_EQ(tail[0].dev, 1u);
    // Its recordings open and read.
    EXPECT_TRUE(same_prefix(read_all(later1, 32768), pattern(10 * 7001, 4)));
}

TEST_F(KlfsErrorPaths, ClustersOutsideThePartitionAreRefusedBeforeAnyRead)
{
    ASSERT_EQ(host_init({a, b}), 2);
    int rc = -1;
    const auto all = search_range(t0, end(), &rc);
    ASSERT_EQ(all.size(), 4u);
    kl_driver* d = get_pdp(0, 0);
    const uint32_t errorsBefore = kl_io_error_count();
    for (uint32_t clus : {d->p.total_clus, d->p.total_clus + 1000, 0xFFFFFFFFu, d->p.rev_clus - 1, 0u}) {
        uint8_t state = 0xAA;
        EXPECT_EQ(kl_get_file_state_by_clus(0, 0, clus, &state), KL_ERR_PARAM) << clus;
        EXPECT_EQ(state, 0) << clus;
        kl_file_info fi{};
        EXPECT_EQ(kl_file_info_by_clus(0, 0, clus, &fi), KL_ERR_PARAM) << clus;
    }
    EXPECT_EQ(kl_io_error_count(), errorsBefore);
    EXPECT_EQ(d->p.error_flag, 0u);
    // A recording's head still answers.
    uint8_t state = 0xAA;
    EXPECT_EQ(kl_get_file_state_by_clus(0, 0, all[0].first_cluster, &state), 0);
    EXPECT_EQ(state, 0);
    kl_file_info fi{};
    ASSERT_EQ(kl_file_info_by_clus(0, 0, all[0].first_cluster, &fi), 0);
    EXPECT_EQ(fi.start_time, all[0].start_time);
}

TEST_F(KlfsErrorPaths, AFailedSaveIsNeverSilentAndHandsTheTypeOver)
{
    ASSERT_EQ(recorder_init({a, b}), 2);
    kl_set_log_sink(capture, 9);
    kl_set_write_error_notice(write_error_notice);
    kl_driver* work = p_certain_driver(0);
    ASSERT_NE(work, nullptr);
    kl_driver* other = work == get_pdp(0, 0) ? get_pdp(1, 0) : get_pdp(0, 0);
    g_failDisk = int(kl_dev_of(work));
    g_failWrites = true;
    kl_set_dev_ops(0, faulty_read, faulty_write);
    clear_log();
    kl_write_intent intent;
    EXPECT_NE(save_pdp(work), 0);
    EXPECT_EQ(work->p.error_flag, uint32_t(KL_ERR_FAILED));
    EXPECT_EQ(g_notices, 1);
    const std::string log = log_text();
    EXPECT_NE(log.find("when happened error ,and driver_type[0]'s number  = 2\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("can't change pdp !!\n"), std::string::npos);
    // The type's other driver writes from now on; the change is recorded with reason 2.
    EXPECT_EQ(p_certain_driver(0), other);
    ASSERT_EQ(kl_get_change_record(&m_rec), 0);
    EXPECT_EQ(m_rec.old_disk, work->p.dev);
    EXPECT_EQ(m_rec.new_disk, other->p.dev);
    EXPECT_EQ(m_rec.reason, 2);
    // The other driver, now alone in its type, fails too: nothing to hand over to.
    g_failDisk = int(kl_dev_of(other));
    clear_log();
    EXPECT_NE(save_pdp(other), 0);
    EXPECT_EQ(other->p.error_flag, uint32_t(KL_ERR_FAILED));
    EXPECT_NE(log_text().find("driver_type[0]'s number  = 1\n"), std::string::npos) << log_text();
    EXPECT_NE(log_text().find("can't change pdp !!\n"), std::string::npos);
    EXPECT_EQ(kl_get_change_record(&m_rec), -1);
    // No driver at all.
    EXPECT_EQ(save_pdp(nullptr), KL_ERR_WRITE);
}

TEST_F(KlfsErrorPaths, ASaveSyncsTheDiskWritesTheCollisionsFirstAndKeepsTheSavedCluster)
{
    ASSERT_EQ(recorder_init({a, b}), 2);
    kl_driver* d = get_pdp(0, 0);
    // A directory sector changed in the cache only, a collision list to save, and a write
    // position the parameters do not know yet.
    const uint64_t dirSector = kl_abs(d, d->p.dir_offset) + 40;
    kl_buffer_head* bh = blk_get(0, dirSector);
    ASSERT_NE(bh, nullptr);
    std::memset(bh->data, 0x5A, 512);
    bh->dirt = 1;
    blk_put(bh);
    d->p.collision_dirty = 1;
    const uint32_t position = d->p.current_cluster + 7;
    d->p.current_cluster = position;
    g_writes.clear();
    kl_set_dev_ops(0, faulty_read, faulty_write);
    {
        kl_write_intent intent;
        ASSERT_EQ(save_pdp(d), 0);
    }
    kl_set_dev_ops(0, nullptr, nullptr);
    auto at = [](uint64_t s) { return std::find(g_writes.begin(), g_writes.end(), s) - g_writes.begin(); };
    const uint64_t params = kl_abs(d, d->p.temp_param_offset), collisions = kl_abs(d, d->p.collision_offset);
    ASSERT_LT(at(dirSector), long(g_writes.size()));
    ASSERT_LT(at(collisions), long(g_writes.size()));
    ASSERT_LT(at(params), long(g_writes.size()));
    EXPECT_LT(at(dirSector), at(collisions));
    EXPECT_LT(at(collisions), at(params));
    EXPECT_EQ(d->p.collision_dirty, 0);
    ide_close_all();
    // The saved-cluster and index-restored-to words on the disk follow the write position.
    const auto sector = read_at(a, params * 512, 512);
    EXPECT_EQ(ReadLe32(sector.data() + 112), position);
    EXPECT_EQ(ReadLe32(sector.data() + 116), position);
    EXPECT_EQ(read_at(a, dirSector * 512, 4), std::vector<uint8_t>(4, 0x5A));
}

TEST_F(KlfsErrorPaths, ALoneDriverEndsItsOldCycleAtTheEndOfItsLastCluster)
{
    ASSERT_EQ(recorder_init({a}), 1);
    kl_driver* d = get_pdp(0, 0);
    // The writer far enough in for a second range; the last cluster's item ends at t2.
    const uint32_t c = d->p.rev_clus + 400;
    const kl_time t1 = kl_time_add(t0, 5000), t2 = kl_time_add(t0, 5040);
    kl_dir_item it{};
    it.item_flag = KL_DIR_HEAD;
    it.start_time = t1;
    it.end_time = t2;
    it.first_cluster_no = c;
    {
        kl_write_intent intent;
        ASSERT_EQ(set_dir_item_info(d, c, &it, 1), 0);
    }
    d->p.current_cluster = c;
    d->p.end_time1 = kl_time_add(t0, 9000);
    change_work_pdp(d, 0);
    EXPECT_EQ(d->p.current_cluster, d->p.rev_clus - 1);
    EXPECT_EQ(d->p.end_cluster2, c);
    EXPECT_EQ(d->p.end_time2, t2);
    EXPECT_EQ(d->p.start_cluster2, d->p.rev_clus - 1 + 256);
    ASSERT_EQ(kl_get_change_record(&m_rec), 0);
    EXPECT_EQ(m_rec.reason, 0);
    EXPECT_EQ(m_rec.old_disk, m_rec.new_disk);
}

TEST_F(KlfsErrorPaths, SectionRangesCountValidSectionsWithTheKeepTime)
{
    ASSERT_EQ(host_init({a, b}), 2);
    kl_time s = 0, e = 0;
    ASSERT_EQ(kl_get_section_range(0, 0, 0, &s, &e), 0);
    EXPECT_NE(s, 0u);
    // Everything ended longer ago than the keep time: no valid section, so section 0
    // answers with empty times instead of an error.
    kl_set_keep_time(60);
    g_now += 3600;
    s = e = 1;
    EXPECT_EQ(kl_get_section_range(0, 0, 0, &s, &e), 0);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(e, 0u);
    EXPECT_EQ(kl_get_section_range(0, 0, 2, &s, &e), KL_ERR_PARAM);
}

TEST_F(KlfsErrorPaths, DriverTablesShowTheRingAndTheSectionList)
{
    ASSERT_EQ(recorder_init({a, b}), 2);
    kl_set_log_sink(capture, 9);
    kl_driver* d0 = get_pdp(0, 0);
    kl_driver* d1 = get_pdp(1, 0);
    // A clock jump inside disk 0's recordings makes three sections of it.
    int rc = -1;
    const auto all = search_range(t0, end(), &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(all.size(), 4u);
    d0->p.collision_count = 1;
    set_collision(d0, 0, all[2].first_cluster);
    make_search_section_list(d0);
    // Disk 1 failed: it is in no ring, and disk 0 is alone in its own.
    d1->p.error_flag = KL_ERR_FAILED;
    kl_build_type_ring(0);
    clear_log();
    kl_dump_drivers();
    const std::string log = log_text();
    EXPECT_NE(log.find("|0.0 -> 0.0|"), std::string::npos) << log;
    EXPECT_NE(log.find("|1.0 -> ?.?|"), std::string::npos) << log;
    const std::string sections = log.substr(log.find("driver time sections:\n"));
    auto rows = [&](const char* cell) {
        size_t n = 0;
        for (size_t p = sections.find(cell); p != std::string::npos; p = sections.find(cell, p + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(rows("|   0. 0  |"), 3u) << sections;
    EXPECT_EQ(rows("|   1. 0  |"), 2u) << sections;
    // The section that begins at the jump is listed with its own start.
    char cell[64];
    std::snprintf(cell, sizeof cell, "|   0. 0  |  %7d |", int(all[2].first_cluster));
    EXPECT_NE(sections.find(cell), std::string::npos) << sections;
}

TEST_F(KlfsErrorPaths, AHeadFlagSearchKeepsRecordingsThatBeginInsideTheRange)
{
    ASSERT_EQ(host_init({a, b}), 2);
    int rc = -1;
    const auto all = search_range(t0, end(), &rc);
    ASSERT_EQ(all.size(), 4u);
    // From a gap before the second recording: every recording from it on began inside
    // the range, on either disk.
    for (uint8_t headFlag : {uint8_t(0), uint8_t(1)}) {
        const auto got = search_range(kl_time_add(all[1].start_time, -5), end(), &rc, headFlag);
        EXPECT_EQ(rc, 0) << int(headFlag);
        ASSERT_EQ(got.size(), 3u) << int(headFlag);
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first_cluster, all[i + 1].first_cluster) << int(headFlag) << " " << i;
            EXPECT_EQ(got[i].dev, all[i + 1].dev) << int(headFlag) << " " << i;
        }
    }
    // From inside the second recording the flag leaves it out.
    const auto inside = search_range(kl_time_add(all[1].start_time, 3), end(), &rc, 1);
    ASSERT_EQ(inside.size(), 2u);
    EXPECT_EQ(inside[0].first_cluster, all[2].first_cluster);
}

TEST_F(KlfsErrorPaths, AnInitialisationForgetsTheCacheWithoutWritingIt)
{
    ASSERT_EQ(recorder_init({a}), 1);
    kl_driver* d = get_pdp(0, 0);
    const uint64_t s = kl_abs(d, d->p.data_offset) + uint64_t(d->p.total_clus - 3) * d->p.sec_pre_clus;
    kl_buffer_head* bh = blk_get(0, s);
    ASSERT_NE(bh, nullptr);
    std::memset(bh->data, 0x77, 512);
    bh->dirt = 1;
    blk_put(bh);
    int n = 0;
    kl_time t = 0;
    ASSERT_EQ(kl_file_sys_init(&n, &t), 0);
    ide_close_all();
    EXPECT_EQ(read_at(a, s * 512, 512), std::vector<uint8_t>(512, 0));
}

// Recordings with headers written through paths in host mode, two of them on two
// partitions of one disk with the same channel and start time.
class KlfsTwoPartitions : public ::testing::Test {
protected:
    VirtualClock clock;
    std::string img;
    void SetUp() override
    {
        g_now = 1797261253;
        img = work() + "/two-parts.img";
        make_image(img, 8ull << 30);
        stamp_magic(img, 0);
        ide_set_disk_list({img});
        kl_set_host_mode(0);
        kl_set_capability(0, 1);
        kl_set_sec_per_clus(1024); // two 4 GiB partitions: the item areas fit at 1024
        ide_close_all();
        ide_init();
        int n = 0;
        kl_time t0 = 0;
        kl_file_sys_init2(&n, &t0, 2);
        ASSERT_EQ(n, 2);
        ide_close_all();
        ASSERT_EQ(host_init({img}), 2);
    }
    void TearDown() override
    {
        ide_close_all();
        kl_set_host_mode(0);
        ide_set_disk_list({});
    }
    static void write(const char* ide, uint32_t channelFrom1, const std::vector<uint8_t>& data)
    {
        char path[128];
        std::snprintf(path, sizeof path, "%s/2026-12-14/%u/10.00.00-10.05.00[M].kav", ide, channelFrom1);
        kl_file_handle* w = kl_fopen(path, "wb");
        ASSERT_NE(w, nullptr) << path;
        ASSERT_EQ(kl_fwrite(data.data(), 1, data.size(), w), data.size());
        g_now += 30;
        ASSERT_EQ(kl_fclose(w), 0);
    }
    // The name up to its type bracket: no cluster, repeat number 0.
    static std::string without_cluster(const std::string& p, const char* ext) { return p.substr(0, p.find("[@")) + ext; }
};

TEST_F(KlfsTwoPartitions, OpensByTimeStayOnThePartitionThePathNames)
{
    // Partition 0 has one more recording first, so that the two of channel 5 lie on
    // different clusters.
    write("/idea0", 9, pattern(50000, 9));
    g_now += 10;
    const int64_t start = g_now;
    write("/idea0", 5, pattern(60000, 10));
    g_now = start;
    write("/idea1", 5, pattern(70000, 11));
    auto found = search(4);
    ASSERT_EQ(found.size(), 2u);
    ASSERT_EQ(found[0].start_time, found[1].start_time);
    ASSERT_EQ(found[0].repeat_no, found[1].repeat_no);
    ASSERT_NE(found[0].first_cluster, found[1].first_cluster);
    // Each recording's index says which partition it lies on.
    for (const kl_file_info& f : found) {
        const std::string idx = kl_file_path(f).substr(0, kl_file_path(f).size() - 4) + ".idx";
        kl_file_handle* w = kl_fopen(idx.c_str(), "wb");
        ASSERT_NE(w, nullptr) << idx;
        const std::string text = "partition " + std::to_string(f.part);
        ASSERT_EQ(kl_fwrite(text.data(), 1, text.size(), w), text.size());
        ASSERT_EQ(kl_fclose(w), 0);
    }
    for (const kl_file_info& f : found) {
        // The index by the name's time, without its cluster.
        const std::string idx = without_cluster(kl_file_path(f), ".idx");
        kl_file_handle* r = kl_fopen(idx.c_str(), "rb");
        ASSERT_NE(r, nullptr) << idx;
        char text[16] = {};
        EXPECT_EQ(kl_fread(text, 1, 11, r), 11u);
        EXPECT_EQ(std::string(text), "partition " + std::to_string(f.part)) << idx;
        kl_fclose(r);
        // The recording itself the same way.
        const std::string kav = without_cluster(kl_file_path(f), ".kav");
        kl_file_handle* v = kl_fopen(kav.c_str(), "rb");
        ASSERT_NE(v, nullptr) << kav;
        const std::vector<uint8_t> want = read_all(f, 32768);
        ASSERT_FALSE(want.empty());
        std::vector<uint8_t> got(want.size() + 512);
        got.resize(kl_fread(got.data(), 1, got.size(), v));
        EXPECT_TRUE(got == want) << kav;
        kl_fclose(v);
        // The day's summary of the channel on that partition starts with its own line.
        char dir[64];
        std::snprintf(dir, sizeof dir, "/ide%c%u/%d-%d-%d/5/summary.idx", char('a' + f.dev), f.part,
                      2000 + kl_time_year(f.start_time), kl_time_month(f.start_time), kl_time_day(f.start_time));
        kl_file_handle* s = kl_fopen(dir, "rb");
        ASSERT_NE(s, nullptr) << dir;
        char line[256] = {};
        ASSERT_NE(kl_fgets(line, sizeof line, s), nullptr) << dir;
        char own[32];
        std::snprintf(own, sizeof own, "[@%x]", f.first_cluster);
        EXPECT_NE(std::string(line).find(own), std::string::npos) << line;
        kl_fclose(s);
    }
}

TEST_F(KlfsTwoPartitions, ARecordingWrittenSinceTheMountOpensByTime)
{
    // Nothing has searched since the mount: opening by time brings the partition's
    // sections up to date itself.
    kl_time start = 0;
    kl_time_now(&start);
    const auto data = pattern(40000, 21);
    write("/idea1", 3, data);
    char path[128];
    std::snprintf(path, sizeof path, "/idea1/%d-%d-%d/3/%02d.%02d.%02d-00.00.00[M].kav", 2000 + kl_time_year(start),
                  kl_time_month(start), kl_time_day(start), kl_time_hour(start), kl_time_minute(start),
                  kl_time_second(start));
    kl_file_handle* v = kl_fopen(path, "rb");
    ASSERT_NE(v, nullptr) << path;
    kl_fclose(v);
    std::string idx(path);
    idx.replace(idx.size() - 4, 4, ".idx");
    kl_file_handle* r = kl_fopen(idx.c_str(), "rb");
    ASSERT_NE(r, nullptr) << idx;
    kl_fclose(r);
}
}  // namespace KlfsErrorPathsTest_cpp
