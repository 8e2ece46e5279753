// Write handles: cluster boundaries, the head's bookkeeping, companions, in-place
// changes, failed writes that mark a cluster bad, and the overwrite notice.
#include "KlfsInternal.h"
#include "KlfsTestUtil.h"

// This file's own names, apart from the other test sources built with it.
namespace KlfsWriteTest_cpp {
using namespace klfs_test;
namespace {

// A test calls make() with the number of disks it needs, then writes through handles on the
// virtual clock and checks the result in three places: the handle's own fields, the tables on the
// disk and a reader's view. TearDown undoes the process-wide hooks, so tests may leave their
// notices set.
class KlfsWrite : public ::testing::Test {
protected:
    VirtualClock clock;
    std::vector<std::string> imgs;
    // Builds fresh images and mounts them as disks 0 to disks - 1. The position in imgs is the
    // disk number that get_pdp and the search calls take later.
    void make(int disks)
    {
        imgs.clear();
        for (int i = 0; i < disks; ++i) {
            imgs.push_back(work() + "/write" + std::to_string(i) + ".img");
            make_image(imgs.back(), kDiskBytes);
            stamp_magic(imgs.back(), 0);
        }
        // recorder_init returns the number of disks it mounted, so a lower value means that an
        // image was not accepted.
        ASSERT_EQ(recorder_init(imgs), disks);
    }
    void TearDown() override
    {
        // The hooks go first, before the disks are closed. An ASSERT that fails leaves the test
        // body at once, so a reset written there may not have run.
        kl_set_dev_ops(0, nullptr, nullptr);
        kl_set_overwrite_notice(nullptr);
        kl_set_bad_cluster_notice(nullptr);
        ide_close_all();
        kl_set_host_mode(0);
        ide_set_disk_list({});
    }
};

std::vector<uint8_t> file_bytes(const kl_file_info& f) { return read_all(f, 65536); }

// With -1 no disk fails: the uint16_t disk number is promoted to int for the comparison and cannot
// be negative.
int g_failDisk = -1;
uint64_t g_failFrom = 0;
// Stands in for the disk's write function and fails requests on g_failDisk that start at
// g_failFrom or later. Requests below that sector still reach the image, so the file system can
// record on the failing disk itself that a cluster is bad.
int failing_write(uint16_t disk, uint16_t count, uint64_t sector, void* buf)
{
    if (disk == g_failDisk && sector >= g_failFrom) { // data area only
        return -1;
    }
    return ide_write_sectors(disk, count, sector, buf);
}
// kl_set_dev_ops takes the read and write functions as a pair, so a test that only wants failing
// writes still has to supply a read that passes through.
int plain_read(uint16_t disk, uint16_t count, uint64_t sector, void* buf)
{
    return ide_read_sectors(disk, count, sector, buf);
}

// Keeps the arguments of the latest notice and a running count, so that a test can tell one notice
// from several for the same cluster.
struct BadNotice {
    int dev = -1;
    uint64_t first = 0;
    uint32_t sectors = 0;
    int calls = 0;
} g_bad;
// The new value is built completely before it is assigned, so g_bad.calls + 1 still reads the old
// count while the other fields are replaced.
void on_bad(int dev, uint64_t first, uint32_t sectors, int) { g_bad = {dev, first, sectors, g_bad.calls + 1}; }

// One entry for each overwrite notice, in the order of arrival: the cluster that is lost and the
// channel it belonged to.
struct Overwritten {
    uint32_t clus;
    uint32_t channel;
};
std::vector<Overwritten> g_over;
void on_over(int, int, uint32_t clus, kl_time, kl_time, uint32_t channel, uint32_t) { g_over.push_back({clus, channel}); }

} // namespace

// Writes exactly one cluster and then one more sector. The next cluster is taken when a sector
// needs it, not when the current one becomes full; a recording that ends on the boundary therefore
// owns no empty cluster.
TEST_F(KlfsWrite, SectorsFillAClusterBeforeTheNextIsTaken)
{
    make(1);
    kl_driver* d = get_pdp(0, 0);
    const uint32_t spc = d->p.sec_pre_clus;
    kl_file_handle* h = nullptr;
    ASSERT_EQ(kl_file_create(5, 2, 1, 3, 0, 0, d->p.driver_type, &h), 0);
    EXPECT_EQ(h->first_cluster, 0u); // the first write takes the first cluster
    auto data = pattern(size_t(spc + 1) * 512, 77);
    ASSERT_EQ(kl_file_write(h, data.data(), spc), 0);
    // Can be read only now: first_cluster is 0 until a write has taken a cluster.
    const uint32_t first = h->first_cluster;
    EXPECT_EQ(h->cur_cluster, first); // exactly a cluster: still in it
    EXPECT_EQ(h->cur_offset, spc);
    ASSERT_EQ(kl_file_write(h, data.data() + size_t(spc) * 512, 1), 0);
    EXPECT_NE(h->cur_cluster, first);
    EXPECT_EQ(h->cur_offset, 1u);
    // total_clus_num counts the clusters after the first, so a recording of two clusters has 1
    // here. The head's item_num below follows the same rule, and end_length is the number of
    // sectors used in the last cluster.
    EXPECT_EQ(h->total_clus_num, 1u);
    const uint32_t second = h->cur_cluster;
    ASSERT_EQ(kl_file_close(h), 0);
    // A cluster's place on the disk is the partition's start, plus the offset of its data area,
    // plus cluster number times cluster size, in sectors. The cast makes the product 64 bits wide
    // before it is turned into bytes.
    sync_all_dev();
    // The extra sector lies at offset 0 of the second cluster.
    auto onDisk = read_at(imgs[0], (d->p.start_sector + d->p.data_offset + uint64_t(second) * spc) * 512, 512);
    EXPECT_TRUE(std::equal(onDisk.begin(), onDisk.end(), data.begin() + long(spc) * 512));
    // The head counts what was written; a reader gets exactly those bytes.
    kl_dir_item head{};
    ASSERT_EQ(get_dir_item_info(d, first, &head), 0);
    EXPECT_EQ(head.item_flag, KL_DIR_HEAD);
    EXPECT_EQ(head.item_num, 1);
    EXPECT_EQ(head.end_length, 1);
    uint8_t idx = 0;
    ASSERT_EQ(get_index_item_info(d, first, &idx), 0);
    // The index byte holds the channel in its low bits and the kind of cluster in the top two: 2 *
    // 64 + 5 = 133 for the head of channel 5, and plain 5 for a cluster that continues it.
    EXPECT_EQ(idx, uint8_t(2 * 64 + 5));
    ASSERT_EQ(get_index_item_info(d, second, &idx), 0);
    EXPECT_EQ(idx, uint8_t(5));
    auto found = search();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].channel, 5u);
    EXPECT_EQ(found[0].type, 1);
    EXPECT_EQ(file_bytes(found[0]), data);
}

// Checks what create and the writer calls refuse: driver types that no mounted partition has, a
// null place for the handle, and a handle that was opened before the latest initialisation.
TEST_F(KlfsWrite, CreateRefusesUnknownOrMissingDriverTypes)
{
    make(1);
    kl_file_handle* h = nullptr;
    for (uint32_t t : {1u, 38u, 4u, 1000u}) {
        EXPECT_EQ(kl_file_create(1, 2, 0, 3, 0, 0, t, &h), KL_ERR_NO_PARTITION) << t;
    }
    EXPECT_EQ(kl_file_create(1, 2, 0, 3, 0, 0, 0, nullptr), KL_ERR_PARAM);
    // A closed or stale handle is refused by every writer call.
    ASSERT_EQ(kl_file_create(1, 2, 0, 3, 0, 0, 0, &h), 0);
    uint8_t sec[512] = {};
    ASSERT_EQ(kl_file_write(h, sec, 1), 0);
    recorder_init(imgs); // a new mount generation
    EXPECT_EQ(kl_file_write(h, sec, 1), KL_ERR_END);
    EXPECT_EQ(kl_file_flush(h), KL_ERR_END);
    // Closing a stale handle still returns 0, while write and flush report KL_ERR_END. A caller
    // can close its handles after a new initialisation without treating that as an error.
    EXPECT_EQ(kl_file_close(h), 0);
}

// One write goes to two disks. When the companion's disk fails, the caller gets the error although
// the main recording has taken the data, so an error from kl_file_write does not mean that nothing
// was written.
TEST_F(KlfsWrite, CompanionReceivesTheSameDataAndFailuresAreMerged)
{
    make(2);
    kl_driver* main = get_pdp(0, 0);
    kl_driver* side = get_pdp(1, 0);
    ASSERT_TRUE(main && side);
    side->p.driver_type = 3; // the companion's partition
    kl_file_handle* h = nullptr;
    ASSERT_EQ(kl_file_create_ex(9, 2, 0, 3, 0, 1, main->p.driver_type, &h), 0);
    ASSERT_NE(h->companion, nullptr);
    EXPECT_EQ(h->companion->d, side);
    // 600 sectors are two clusters of 256 and 88 sectors of a third. The ten sectors written later
    // therefore go into a cluster that is already in use.
    auto data = pattern(600 * 512, 3);
    ASSERT_EQ(kl_file_write(h, data.data(), 600), 0);

    // The companion's disk fails: the result shows it, the main recording goes on and
    // the failing cluster is marked bad once.
    kl_set_bad_cluster_notice(on_bad);
    g_bad = {};
    g_failDisk = 1;
    // The first sector of the companion's data area. The tables in front of it stay writable,
    // which the bad mark checked below depends on.
    g_failFrom = side->p.start_sector + side->p.data_offset;
    kl_set_dev_ops(0, plain_read, failing_write);
    auto more = pattern(10 * 512, 4);
    EXPECT_EQ(kl_file_write(h, more.data(), 10), KL_ERR_WRITE);
    // The real functions return before the close, so the write above is the one call that meets
    // the failing disk.
    kl_set_dev_ops(0, nullptr, nullptr);
    // The failed write leaves the companion standing on the cluster it could not write, which is
    // how the test finds the cluster's index byte.
    const uint32_t badClus = h->companion->cur_cluster;
    uint8_t idx = 0;
    ASSERT_EQ(get_index_item_info(side, badClus, &idx), 0);
    // 0xC0 is 3 * 64: both top bits set mark a bad cluster, whatever the low bits hold.
    EXPECT_GE(idx, 0xC0);
    EXPECT_EQ(side->p.e_clus, 1u);
    EXPECT_EQ(g_bad.calls, 1);
    EXPECT_EQ(g_bad.dev, 1);
    // The notice gives an absolute sector on the disk and the length of the whole cluster, not
    // just the ten sectors that failed.
    EXPECT_EQ(g_bad.first, side->p.start_sector + side->p.data_offset + uint64_t(badClus) * side->p.sec_pre_clus);
    EXPECT_EQ(g_bad.sectors, side->p.sec_pre_clus);
    ASSERT_EQ(kl_file_close(h), 0);
    sync_all_dev();

    std::vector<uint8_t> both = data;
    both.insert(both.end(), more.begin(), more.end());
    std::vector<kl_file_info> v(8);
    // n is the room in v on the way in and the number found on the way out, so it must be set
    // again before the second search.
    int n = 8;
    ASSERT_EQ(kl_file_search_driver(0, 0, 9, 0, 0xFFFFFFFF, &n, v.data(), 0xFF, 0), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(file_bytes(v[0]), both);
    n = 8;
    ASSERT_EQ(kl_file_search_driver(1, 0, 9, 0, 0xFFFFFFFF, &n, v.data(), 0xFF, 0), 0);
    ASSERT_EQ(n, 1);
    auto got = file_bytes(v[0]);
    // The main recording has to match exactly. For the companion only the 600 sectors from before
    // the failure are compared; what follows them is left open.
    ASSERT_GE(got.size(), data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
}

// Follows one handle through reserving space and changing data in place. Neither operation takes a
// new cluster; what does not fit in the current one is refused.
TEST_F(KlfsWrite, ModifyAndAddLengthStayInsideTheCluster)
{
    make(1);
    kl_driver* d = get_pdp(0, 0);
    const uint32_t spc = d->p.sec_pre_clus;
    kl_file_handle* h = nullptr;
    ASSERT_EQ(kl_file_create_ex(2, 2, 0, 3, 0, 0, d->p.driver_type, &h), 0);
    auto data = pattern(8 * 512, 8);
    ASSERT_EQ(kl_file_write(h, data.data(), 8), 0);
    // Reserved length: counted, not written.
    ASSERT_EQ(kl_file_add_len(h, 4), 0);
    EXPECT_EQ(h->cur_offset, 12u);
    EXPECT_EQ(kl_file_add_len(h, spc), 2); // would reach the cluster's end
    // In-place change past the cluster's end is refused; a fitting one lands where the
    // handle stands and moves it on.
    EXPECT_EQ(kl_file_modify(h, data.data(), spc), KL_ERR_WRITE);
    EXPECT_EQ(kl_file_modify(h, data.data(), 0), 0);
    auto patch = pattern(2 * 512, 9);
    // Moves the handle by hand, since kl_file_modify writes at the current offset: sectors 3 and 4
    // are replaced and the offset ends at 5.
    h->cur_offset = 3;
    ASSERT_EQ(kl_file_modify(h, patch.data(), 2), 0);
    EXPECT_EQ(h->cur_offset, 5u);
    // Puts the handle back at the end of the 12 counted sectors, undoing the move by hand before
    // the recording is closed.
    h->cur_offset = 12;
    ASSERT_EQ(kl_file_close(h), 0);
    sync_all_dev();
    auto found = search();
    ASSERT_EQ(found.size(), 1u);
    auto got = file_bytes(found[0]);
    ASSERT_EQ(got.size(), 12u * 512);
    std::vector<uint8_t> want = data;
    for (size_t i = 0; i < patch.size(); ++i) {
        want[3 * 512 + i] = patch[i];
    }
    // want holds 8 sectors and got holds 12, so the comparison stops before the four reserved
    // sectors. Nothing was written there and their content is not defined by this test.
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
}

// A suspended writer keeps its handle but not its recording. After the resume the same handle
// writes a second recording with its own head, and the search finds two: the first complete as it
// was at the suspension, the second with the later data.
TEST_F(KlfsWrite, SuspendedWritersResumeAsNewRecordings)
{
    make(1);
    kl_driver* d = get_pdp(0, 0);
    kl_file_handle* h = nullptr;
    ASSERT_EQ(kl_file_create(4, 2, 0, 3, 0, 0, d->p.driver_type, &h), 0);
    auto a = pattern(300 * 512, 1);
    ASSERT_EQ(kl_file_write(h, a.data(), 300), 0);
    g_now += 5;
    ASSERT_EQ(kl_file_suspend_driver(0, d), 0);
    EXPECT_EQ(h->state, KL_FILE_SUSPENDED);
    uint8_t sec[512] = {};
    EXPECT_EQ(kl_file_write(h, sec, 1), KL_ERR_END);
    ASSERT_EQ(kl_file_resume_all(d->p.driver_type), 0);
    EXPECT_EQ(h->state, KL_FILE_WRITE);
    auto b = pattern(20 * 512, 2);
    g_now += 5;
    ASSERT_EQ(kl_file_write(h, b.data(), 20), 0);
    kl_dir_item head{};
    // Looked up after the write, when first_cluster names the new head. KL_DIR_RESUMED in place of
    // KL_DIR_HEAD tells a continued recording from a fresh one.
    ASSERT_EQ(get_dir_item_info(d, h->first_cluster, &head), 0);
    EXPECT_EQ(head.item_flag, KL_DIR_RESUMED);
    ASSERT_EQ(kl_file_close(h), 0);
    sync_all_dev();
    auto found = search(4);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(file_bytes(found[0]), a);
    EXPECT_EQ(file_bytes(found[1]), b);
}

// Lets a lone disk wrap and overwrite a recording of three clusters. All three are lost, but the
// notice comes once, for the head, so a listener gets one call for each lost recording and not one
// for each cluster.
TEST_F(KlfsWrite, OverwriteNoticeNamesOnlyOlderHeads)
{
    make(1);
    kl_driver* d = get_pdp(0, 0);
    const uint32_t r = d->p.rev_clus;
    ASSERT_EQ(record(0, 0, 7, pattern(131072 * 3, 1)), 0); // r .. r+2
    g_now += 100;
    kl_set_overwrite_notice(on_over);
    g_over.clear();
    // The writer takes the cluster after current_cluster, so this leaves one free cluster before
    // the end and saves filling the disk. Four clusters of data then wrap round onto the old
    // recording.
    d->p.current_cluster = d->p.total_clus - 2;
    ASSERT_EQ(record(0, 0, 2, pattern(131072 * 4, 3)), 0); // total-1, then r, r+1, r+2
    ASSERT_EQ(g_over.size(), 1u);
    EXPECT_EQ(g_over[0].clus, r);
    EXPECT_EQ(g_over[0].channel, 7u);
}

// Moves read handles by length, by time and across channels. Because the two channels take
// clusters in turn, consecutive clusters of one recording are not neighbours on the disk, and
// every move has to follow the recording's own chain.
TEST_F(KlfsWrite, MovesByLengthTimeAndToAnotherChannel)
{
    make(1);
    kl_driver* d = get_pdp(0, 0);
    const uint32_t spc = d->p.sec_pre_clus;
    // Two channels recorded side by side, one cluster each per 10 s.
    kl_file_handle* a = nullptr;
    kl_file_handle* b = nullptr;
    ASSERT_EQ(kl_file_create(1, 2, 0, 3, 0, 0, d->p.driver_type, &a), 0);
    ASSERT_EQ(kl_file_create(2, 2, 0, 3, 0, 0, d->p.driver_type, &b), 0);
    kl_time t0 = 0;
    kl_time_now(&t0);
    auto data = pattern(size_t(spc) * 512, 1);
    for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(kl_file_write(a, data.data(), spc), 0);
        ASSERT_EQ(kl_file_write(b, data.data(), spc), 0);
        g_now += 10;
    }
    ASSERT_EQ(kl_file_close(a), 0);
    ASSERT_EQ(kl_file_close(b), 0);

    kl_file_handle* h = nullptr;
    ASSERT_EQ(kl_file_open(&h, 1, 0), 0);
    ASSERT_EQ(kl_file_goto_time(h, 1, t0, 0xFF, 0xFFFFFFFF), 0);
    // A cluster boundary stays at the end of the earlier cluster.
    ASSERT_EQ(kl_file_moveto_len(h, spc), 0);
    EXPECT_EQ(h->curr_clus_num, 0u);
    EXPECT_EQ(h->cur_offset, spc);
    ASSERT_EQ(kl_file_moveto_len(h, spc + 1), 0);
    EXPECT_EQ(h->curr_clus_num, 1u);
    EXPECT_EQ(h->cur_offset, 1u);
    // Half-way into the third cluster's 10 s: a multiple of 16 sectors.
    ASSERT_EQ(kl_file_moveto_time(h, kl_time_add(t0, 25)), 0);
    EXPECT_EQ(h->curr_clus_num, 2u);
    EXPECT_EQ(h->cur_offset, spc / 2 / 16 * 16);

    // The same moment on channel 2, and a failure that keeps no handle behind.
    size_t before = 0;
    // Counted while h is open, so the count at the end has to be taken before h is closed.
    kl_for_each_handle([&](kl_file_handle*) { ++before; });
    kl_file_handle* n = nullptr;
    ASSERT_EQ(kl_file_open_near(h, 2, &n), 0);
    ASSERT_NE(n, nullptr);
    kl_file_info fi{};
    ASSERT_EQ(kl_file_get_info(n, &fi), 0);
    EXPECT_EQ(fi.channel, 2u);
    EXPECT_EQ(n->curr_clus_num, 2u);
    EXPECT_EQ(n->cur_offset, h->cur_offset);
    EXPECT_EQ(kl_file_close(n), 0);
    // The same moment on a handle of the caller's.
    kl_file_handle* s2 = nullptr;
    ASSERT_EQ(kl_file_open(&s2, 1, 0), 0);
    // Places a handle the caller already owns instead of opening one. s2 has no position before
    // this call and gets both its channel and its place from it.
    ASSERT_EQ(kl_file_sync(h, 2, s2), 0);
    ASSERT_EQ(kl_file_get_info(s2, &fi), 0);
    EXPECT_EQ(fi.channel, 2u);
    EXPECT_EQ(s2->curr_clus_num, 2u);
    EXPECT_EQ(s2->cur_offset, h->cur_offset);
    EXPECT_EQ(kl_file_close(s2), 0);
    kl_file_handle* same = nullptr;
    // Returns 0 and leaves the pointer null, so a caller has to test the pointer as well as the
    // result before using the handle.
    EXPECT_EQ(kl_file_open_near(h, 1, &same), 0); // its own channel: nothing opened
    EXPECT_EQ(same, nullptr);
    kl_file_handle* none = nullptr;
    EXPECT_EQ(kl_file_open_near(h, 9, &none), KL_ERR_NOT_FOUND);
    EXPECT_EQ(none, nullptr);
    size_t after = 0;
    kl_for_each_handle([&](kl_file_handle*) { ++after; });
    EXPECT_EQ(after, before);
    EXPECT_EQ(kl_file_close(h), 0);
}

namespace {
std::string g_out;
// Joins the pieces without adding anything. The searches below start with a newline to tie a match
// to the start of a table row.
void sink(int, const char* line) { g_out += line; }
} // namespace

// With two disks each driver is the other's successor. Both tables have to show that ring, and a
// star in place of the leading bar marks the row of the work driver.
TEST_F(KlfsWrite, DriverTablesShowTheRingAndTheWorkDriver)
{
    make(2);
    ASSERT_EQ(record(1, 0, 3, pattern(5000, 1)), 0); // disk 1 becomes the work driver
    g_out.clear();
    kl_set_log_sink(sink, 9);
    kl_dump_drivers();
    kl_dump_fs_info();
    kl_set_log_sink(nullptr, 0);
    EXPECT_NE(g_out.find("\n|0.0 -> 1.0|   0|"), std::string::npos) << g_out;
    EXPECT_NE(g_out.find("\n|1.0 -> 0.0|   0|"), std::string::npos);
    EXPECT_NE(g_out.find("\n*1.0 -> 0.0| 0| O|"), std::string::npos);
    EXPECT_NE(g_out.find("\n|0.0 -> 1.0| 0| O|"), std::string::npos);
    // Zero times print as zeros in the tables.
    EXPECT_NE(g_out.find("|00-00 00:00:00"), std::string::npos);
    EXPECT_NE(g_out.find("work driver info:\n"), std::string::npos);
}

// The size given to the format call is read back from the mounted driver with no new
// initialisation in between, so the new layout is in force as soon as the format returns.
TEST_F(KlfsWrite, ExtendedDiskFormatMountsWithItsDatabaseArea)
{
    make(1);
    ASSERT_EQ(kl_format_disk_ext(0, 256, 4096), 0);
    uint32_t size = 0;
    ASSERT_EQ(kl_get_rev_area_size(0, 0, &size), 0);
    EXPECT_EQ(size, 4096u);
    ASSERT_EQ(record(0, 0, 1, pattern(1000, 1)), 0);
    EXPECT_EQ(search().size(), 1u);
}

// Covers how a work driver is chosen and what happens when it is full: the write ends with an
// error, the ring's next driver takes over, and the change is left in a history and in the new
// driver's log.
TEST_F(KlfsWrite, RingsChooseAndHandOverTheWorkDriver)
{
    make(2);
    kl_driver* d0 = get_pdp(0, 0);
    kl_driver* d1 = get_pdp(1, 0);
    // A driver with room comes before a wrapped one, whatever the times.
    d0->p.start_cluster2 = d0->p.rev_clus + 300;
    d0->p.start_time2 = 1;
    ASSERT_EQ(kl_build_type_ring(0), 0);
    EXPECT_EQ(p_certain_driver(0), d1);
    d0->p.start_cluster2 = 0;
    d0->p.start_time2 = 0;
    ASSERT_EQ(kl_build_type_ring(0), 0);
    ASSERT_EQ(kl_set_work_driver(0, d0), 0);
    EXPECT_EQ(kl_ring_successor(d0), d1);
    EXPECT_EQ(kl_ring_successor(d1), d0);

    // Filling the work driver ends the recording there and hands over to the next.
    kl_change_record cr{};
    // Empties the history, so that the record read after the handover is the one this test causes.
    while (kl_get_change_record(&cr) == 0) {
    }
    d0->p.current_cluster = d0->p.total_clus - 2;
    kl_file_handle* h = nullptr;
    ASSERT_EQ(kl_file_create(1, 2, 0, 3, 0, 0, 0, &h), 0);
    std::vector<uint8_t> data(size_t(d0->p.sec_pre_clus) * 512 * 3, 0x42);
    // One cluster is left and three are written. The call fails with KL_ERR_RANGE and does not
    // continue on the next disk; the caller has to start a new recording there.
    EXPECT_EQ(kl_file_write(h, data.data(), d0->p.sec_pre_clus * 3), KL_ERR_RANGE);
    EXPECT_EQ(p_certain_driver(0), d1);
    ASSERT_EQ(kl_get_change_record(&cr), 0);
    EXPECT_EQ(cr.old_disk, 0u);
    EXPECT_EQ(cr.new_disk, 1u);
    EXPECT_EQ(cr.reason, 0);
    EXPECT_EQ(kl_get_change_record(&cr), -1);
    EXPECT_EQ(kl_file_close(h), 0);
    uint32_t off = 0;
    char text[4096];
    hddlog_get(d1, &off, text, sizeof text);
    // The text is matched as the log writes it, spelling included, so a change to the message has
    // to be made here too.
    EXPECT_NE(std::string(text).find("ChangePart from [0-0] to [1-0] resean 0"), std::string::npos) << text;
    int disk = -1, part = -1;
    ASSERT_EQ(kl_get_work_driver(0, &disk, &part), 0);
    EXPECT_EQ(disk, 1);

    // The history holds 16 changes until it is read out.
    for (int i = 0; i < 17; ++i) {
        // The work driver is asked for again on each pass because every change moves it to the
        // other disk.
        change_work_pdp(p_certain_driver(0), 1);
    }
    int n = 0;
    while (kl_get_change_record(&cr) == 0) {
        ++n;
    }
    EXPECT_EQ(n, 16);
    // Reading the history out makes room again, so a later change is recorded once more.
    change_work_pdp(p_certain_driver(0), 1);
    EXPECT_EQ(kl_get_change_record(&cr), 0);
}

// With one disk a change of work driver has nowhere to go, so the same driver starts a new cycle.
// Also checks that a driver type is written only when it really changes, and that the new one
// survives an initialisation.
TEST_F(KlfsWrite, LoneDriverStartsOverAndFNeverReturnsToZero)
{
    make(1);
    kl_driver* d = get_pdp(0, 0);
    ASSERT_EQ(record(0, 0, 1, pattern(131072 * 260, 1), 1 << 20), 0);
    const uint32_t cur = d->p.current_cluster;
    d->p.F = 254;
    change_work_pdp(d, 0);
    EXPECT_EQ(d->p.F, 255);
    // One before the first data cluster, because the writer takes the cluster after the current
    // one.
    EXPECT_EQ(d->p.current_cluster, d->p.rev_clus - 1);
    // The old cycle stays readable from 256 clusters ahead of the writer. With 260 clusters
    // written from rev_clus on, that leaves rev_clus + 255 to rev_clus + 259, which is why the
    // test records more than 256.
    EXPECT_EQ(d->p.start_cluster2, d->p.rev_clus - 1 + 256);
    EXPECT_EQ(d->p.end_cluster2, cur);
    change_work_pdp(d, 0);
    EXPECT_EQ(d->p.F, 1);
    // Changing the type: the same type writes nothing; another is saved.
    sync_all_dev();
    // Taken after the sync, so that no pending write can change the image between the two hashes.
    // Both refused calls are covered by the one comparison.
    std::string before = sha(imgs[0]);
    EXPECT_EQ(SetDriverType(0, 0, d->p.driver_type), 1);
    EXPECT_EQ(SetDriverType(0, 0, 38), 1);
    EXPECT_EQ(sha(imgs[0]), before);
    ASSERT_EQ(SetDriverType(0, 0, 5), 0);
    ASSERT_EQ(recorder_init(imgs), 1);
    uint32_t type = 0;
    ASSERT_EQ(kl_get_driver_type(0, 0, &type), 0);
    EXPECT_EQ(type, 5u);
    EXPECT_EQ(kl_get_work_state(5), 0);
    EXPECT_EQ(kl_get_work_state(0), KL_ERR_NO_PARTITION);
}

// A clock set back between recordings starts a new section, noted as a collision at the first
// cluster written after the jump. A large jump inside a recording ends that recording. The last
// part covers the list's limit and how a new cycle clears it.
TEST_F(KlfsWrite, ClockJumpsSplitSectionsAndEndOpenRecordings)
{
    make(1);
    kl_driver* d = get_pdp(0, 0);
    ASSERT_EQ(record(0, 0, 1, pattern(140000, 1)), 0);
    const uint32_t before = d->p.current_cluster;
    g_now -= 2 * 86400; // set back by two days before the next recording
    ASSERT_EQ(record(0, 0, 2, pattern(5000, 2)), 0);
    ASSERT_EQ(d->p.collision_count, 1u);
    EXPECT_EQ(d->p.collision_curpos, 1u);
    EXPECT_EQ(kl_collision_at(d, 0), before + 1);
    // The list is on the disk.
    ASSERT_EQ(recorder_init(imgs), 1);
    // Fetched again because the initialisation builds the drivers anew; the count then comes from
    // the disk.
    d = get_pdp(0, 0);
    EXPECT_EQ(d->p.collision_count, 1u);
    EXPECT_EQ(kl_collision_at(d, 0), before + 1);
    EXPECT_EQ(search().size(), 2u);

    // A jump of three hours inside a recording ends it; what came before stays.
    int h = -1;
    ASSERT_EQ(kl_rec_open(0, 0, 3, 2, 0, 0, &h), 0);
    auto a = pattern(4096, 3);
    ASSERT_EQ(kl_rec_write(h, a.data(), uint32_t(a.size())), 0);
    g_now += 3 * 3600;
    EXPECT_EQ(kl_rec_write(h, a.data(), uint32_t(a.size())), KL_ERR_WRITE);
    g_now -= 3 * 3600;
    kl_rec_close(h);
    auto found = search(3);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(same_prefix(read_all(found[0], 4096), a));

    // At most 128 collisions; a new cycle drops those the writer comes close to.
    for (uint32_t k = d->p.collision_count; k < KL_MAX_COLLISIONS; ++k) {
        ASSERT_EQ(kl_add_time_collision(d, 0, 0), 0);
    }
    EXPECT_EQ(kl_add_time_collision(d, 0, 0), KL_ERR_RANGE);
    // Shortens the list by hand to the one real collision. It lies just ahead of where a new cycle
    // begins, so the next recording comes close enough to drop it.
    d->p.collision_count = 1;
    d->p.collision_curpos = 1;
    change_work_pdp(d, 0);
    EXPECT_EQ(d->p.collision_curpos, 0u);
    ASSERT_EQ(record(0, 0, 4, pattern(5000, 4)), 0);
    EXPECT_EQ(d->p.collision_count, 0u);
}

// Reads a recording's attributes and times back through a handle, then moves relative to the
// current position.
TEST_F(KlfsWrite, HandleQueriesAndRelativeMoves)
{
    make(1);
    kl_driver* d = get_pdp(0, 0);
    const uint32_t spc = d->p.sec_pre_clus;
    kl_file_handle* w = nullptr;
    ASSERT_EQ(kl_file_create_ex(6, 2, 2, 3, 0, 0, d->p.driver_type, &w), 0);
    std::vector<uint8_t> data(size_t(spc) * 512, 0x31);
    ASSERT_EQ(kl_file_write(w, data.data(), spc), 0);
    g_now += 20;
    ASSERT_EQ(kl_file_write(w, data.data(), spc), 0);
    kl_file_info fi{};
    fi.dev = d->p.dev;
    fi.part = d->p.part;
    fi.first_cluster = w->first_cluster;
    // 0 means that the recording is being written and 1 that it is not, the reverse of a truth
    // value.
    EXPECT_EQ(kl_file_is_writing(&fi), 0);
    ASSERT_EQ(kl_file_close(w), 0);
    EXPECT_EQ(kl_file_is_writing(&fi), 1);

    kl_file_handle* h = nullptr;
    ASSERT_EQ(kl_file_open(&h, 1, 0), 0);
    ASSERT_EQ(kl_file_goto_clus(h, int(fi.dev), int(fi.part), fi.first_cluster), 0);
    uint32_t ch = 0, size = 0, dur = 0, off = 0;
    uint8_t alarm = 0, image = 0, av = 0;
    ASSERT_EQ(kl_file_get_attr(h, &ch, &alarm, &image, &av), 0);
    EXPECT_EQ(ch, 6u);
    EXPECT_EQ(alarm, 2);
    EXPECT_EQ(image, 3);
    EXPECT_EQ(av, 2);
    ASSERT_EQ(kl_file_get_clus_size(h, &size), 0);
    EXPECT_EQ(size, spc);
    kl_time start = 0;
    ASSERT_EQ(kl_file_get_time(h, &start, &dur, &off), 0);
    // In milliseconds. The last cluster's start is the latest time known, and the clock moved 20 s
    // between the two writes.
    EXPECT_EQ(dur, 20000u); // up to the start of the second cluster
    ASSERT_EQ(kl_file_move_size(h, 0, spc + 10), 0);
    uint32_t at = 0;
    ASSERT_EQ(kl_file_tell(h, &at), 0);
    EXPECT_EQ(at, spc + 10);
    // From sector spc + 10, going back 5 * spc would pass the beginning. The move succeeds and
    // stops at 0 instead of failing.
    ASSERT_EQ(kl_file_move_size(h, 1, 5 * spc), 0); // back past the start: position 0
    ASSERT_EQ(kl_file_tell(h, &at), 0);
    EXPECT_EQ(at, 0u);
    EXPECT_EQ(kl_file_close_all(), 0);
    EXPECT_EQ(kl_file_tell(h, &at), KL_ERR_END); // closed
}

// Sections follow the order of clusters, not of time: the one written first holds the later dates.
// Year and month masks have to collect from both.
TEST_F(KlfsWrite, SectionsFollowTheClockBackwards)
{
    make(1);
    kl_driver* d = get_pdp(0, 0);
    const int64_t start = g_now;
    ASSERT_EQ(record(0, 0, 1, pattern(140000, 1)), 0); // December 2026
    g_now -= int64_t(6) * 365 * 86400;                 // the clock goes back six years
    ASSERT_EQ(record(0, 0, 1, pattern(140000, 2)), 0);
    ASSERT_EQ(d->p.collision_count, 1u);
    ASSERT_EQ(make_search_section_list(d), 0);
    auto secs = kl_valid_sections(d);
    ASSERT_EQ(secs.size(), 2u);
    EXPECT_EQ(secs[0].start_cluster, d->p.rev_clus);
    EXPECT_EQ(secs[1].start_cluster, kl_collision_at(d, 0));
    EXPECT_EQ(secs[1].end_cluster, d->p.current_cluster);
    EXPECT_GT(secs[0].start_time, secs[1].end_time);
    uint64_t years = 0;
    ASSERT_EQ(kl_get_year_mask(0, 0, &years), 0);
    kl_time a = 0;
    kl_time_now(&a);
    // The clock returns to the start to work out the first recording's year; a was taken while it
    // was still set back.
    g_now = start;
    kl_time b = 0;
    kl_time_now(&b);
    EXPECT_EQ(years, (1ull << kl_time_year(a)) | (1ull << kl_time_year(b)));
    uint32_t months = 0;
    ASSERT_EQ(kl_get_month_mask(0, 0, kl_time_year(b), &months), 0);
    // Bit 0 is January, so December is bit 11, or 2048. The recording from the other year must not
    // add a bit.
    EXPECT_EQ(months, 1u << (kl_time_month(b) - 1));
}

// An initialisation with no disks succeeds, drops the drivers, makes open handles stale and resets
// the period to its default of 3600000 ms, one hour.
TEST_F(KlfsWrite, InitialisationWithoutDisksForgetsEverything)
{
    make(1);
    kl_file_handle* h = nullptr;
    ASSERT_EQ(kl_file_create(1, 2, 0, 3, 0, 0, 0, &h), 0);
    int n = -1;
    ASSERT_EQ(kl_file_sys_init_nodisk(&n, nullptr), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(get_pdp(0, 0), nullptr);
    uint8_t sec[512] = {};
    EXPECT_EQ(kl_file_write(h, sec, 1), KL_ERR_END);
    EXPECT_EQ(kl_file_close(h), 0);
    EXPECT_EQ(search().size(), 0u);
    // kl_set_period: 60 s and more are kept in milliseconds, shorter ones ignored.
    EXPECT_EQ(kl_get_period_ms(), 3600000u);
    kl_set_period(30);
    EXPECT_EQ(kl_get_period_ms(), 3600000u);
    kl_set_period(120);
    EXPECT_EQ(kl_get_period_ms(), 120000u);
    ASSERT_EQ(kl_file_sys_init_nodisk(&n, nullptr), 0);
    EXPECT_EQ(kl_get_period_ms(), 3600000u); // back to its default
}
}  // namespace KlfsWriteTest_cpp
