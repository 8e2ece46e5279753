// Raw areas inside the reserved clusters and the database area of the extended format.
#include "KlfsInternal.h"
#include "KlfsTestUtil.h"

// This file's own names, apart from the other test sources built with it.
namespace KlfsAreasTest_cpp {
using namespace klfs_test;
namespace {

// Checks the on-disk areas around the recordings on a partition mounted by the recorder: raw
// areas, database area, index and directory copies, bad-cluster marks, rebuilt index bytes,
// recovery after an unclean stop, and the channel encoding upgrade. A typical test changes
// something through the library, flushes with sync_all_dev, then compares the image file itself by
// read_at or sha, so a result that exists only in the cache does not pass. Several tests edit the
// live parameters behind get_pdp to set up a damaged or older state. That pointer is fetched again
// after a remount. TearDown resets host mode and the disk list, which are process-wide and would
// otherwise carry over into the next test.
class KlfsAreas : public ::testing::Test {
protected:
    VirtualClock clock;
    std::string img;
    void SetUp() override
    {
        img = work() + "/areas.img";
        make_image(img, kDiskBytes);
        stamp_magic(img, 0);
        ASSERT_EQ(recorder_init({img}), 1);
    }
    void TearDown() override
    {
        ide_close_all();
        kl_set_host_mode(0);
        ide_set_disk_list({});
    }
    // Reads one 512-byte sector straight from the image file. The flush has to come first, since a
    // write may still sit in the cache. The base counts sectors from the start of the cluster
    // data, not from the start of the disk or partition.
    std::vector<uint8_t> area_sector(uint32_t base, uint32_t sector)
    {
        sync_all_dev();
        kl_driver* d = get_pdp(0, 0);
        return read_at(img, (d->p.start_sector + d->p.data_offset + base + sector) * 512, 512);
    }
};

} // namespace

TEST_F(KlfsAreas, RawAreasStayInsideTheirBounds)
{
    // A known non-zero background shows whether the short write below disturbs its neighbours: it
    // must change bytes 0x100 to 0x163 only, because 0x100 + 100 = 0x164.
    std::vector<uint8_t> fill(512, 0x11);
    ASSERT_EQ(kl_write_raw_area_a(0, 0, 0, 512, fill.data()), 0);
    auto bytes = pattern(100, 3);
    ASSERT_EQ(kl_write_raw_area_a(0, 0, 0x100, 100, bytes.data()), 0);
    auto sec = area_sector(0x12000, 0);
    for (size_t i = 0; i < 512; ++i) {
        uint8_t want = (i >= 0x100 && i < 0x164) ? bytes[i - 0x100] : 0x11;
        ASSERT_EQ(sec[i], want) << i;
    }
    // Refused before any disk access: a short write crossing its sector's end, ranges
    // past the area, reads reaching beyond it.
    struct Case {
        bool write;
        uint32_t offset, length;
    } refused[] = {
        {true, 0x1C0, 100},      {true, 0x1FFFF0, 0x20}, {true, 0x200000, 1},
        {false, 0x200200, 512},  {false, 0x1FFE00, 1024}, {false, 0x200000, 512},
    };
    std::vector<uint8_t> buf(2048, 0);
    // An area holds 0x200000 bytes, 4096 sectors. The first write would end at 448 + 100 = 548,
    // past its 512-byte sector, though well inside the area. The second ends at 0x200010, and the
    // third starts just past the end. The 1024-byte read starts in the last valid sector but ends
    // at 0x200200.
    for (const Case& c : refused) {
        int rc = c.write ? kl_write_raw_area_a(0, 0, c.offset, c.length, buf.data())
                         : kl_read_raw_area_a(0, 0, c.offset, c.length, buf.data());
        EXPECT_EQ(rc, 1) << c.write << " " << std::hex << c.offset << " " << c.length;
    }
    EXPECT_EQ(area_sector(0x12000, 0), sec); // the crossing write changed nothing
    // The area's last sector reads; the two areas are apart.
    auto last = pattern(512, 9);
    // Offset 0x1FFE00 is 4095 * 512, the last sector. Area b starts 0x1000 sectors after area a,
    // exactly one area length, so an overrun of a would land in b.
    ASSERT_EQ(kl_write_raw_area_b(0, 0, 0x1FFE00, 512, last.data()), 0);
    ASSERT_EQ(kl_read_raw_area_b(0, 0, 0x1FFE00, 512, buf.data()), 0);
    EXPECT_TRUE(std::equal(last.begin(), last.end(), buf.begin()));
    EXPECT_EQ(area_sector(0x13000, 4095), last);
    EXPECT_EQ(area_sector(0x12000, 0), sec);
    EXPECT_EQ(kl_read_raw_area_a(0, 3, 0, 512, buf.data()), 1); // no such partition
}

TEST_F(KlfsAreas, ExtendedFormatKeepsTheDatabaseAreaApart)
{
    // A database area that leaves too few recording clusters: 5, nothing written.
    sync_all_dev();
    // The flush before each hash keeps older cached writes from looking like changes made by the
    // refused format.
    std::string before = sha(img);
    EXPECT_EQ(kl_format_driver_ext(0, 0, 256, 0xF0000000u), KL_ERR_RANGE);
    sync_all_dev();
    EXPECT_EQ(sha(img), before);
    ASSERT_EQ(kl_format_driver_ext(0, 0, 256, 10000), 0);
    // The format changed the layout, so the disk is mounted again before the parameters are read.
    ASSERT_EQ(recorder_init({img}), 1);
    kl_driver* d = get_pdp(0, 0);
    uint32_t size = 0;
    ASSERT_EQ(kl_get_rev_area_size(0, 0, &size), 0);
    EXPECT_EQ(size, 10000u);
    // The size is asked for in sectors but reserved in whole clusters: 10000 sectors need 40
    // clusters of 256, which is 10240 sectors. The area still ends at 10000, as the refused write
    // below shows.
    EXPECT_EQ(d->p.real_sql_clus, (10000u + 255) / 256);
    auto data = pattern(2 * 512, 4);
    EXPECT_EQ(kl_write_rev_area(0, 0, 9999, 1, data.data()), 0);
    EXPECT_EQ(kl_write_rev_area(0, 0, 9999, 2, data.data()), -10);
    // Start plus count overflows to 1 here, so a bounds check on the plain sum would accept it.
    EXPECT_EQ(kl_write_rev_area(0, 0, ~0ull, 2, data.data()), -10); // wraps: refused
    EXPECT_EQ(kl_read_rev_area(0, 3, 0, 1, data.data()), -7);
    std::vector<uint8_t> got(512);
    ASSERT_EQ(kl_read_rev_area(0, 0, 9999, 1, got.data()), 0);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
    // The reserved-area manager's largest item ends before the database area.
    kl_rev_item_info item{};
    uint32_t units = 0;
    // Tries sizes downwards in steps of 1024 until one is accepted, which finds the largest item
    // that fits to within a step. The variable units keeps the last refused size and serves only
    // as the failure message.
    for (uint32_t s = 1u << 20; s >= 1024 && rev_manager_add_item(0, 0, "Big", s, &item) != 0; s -= 1024) {
        units = s;
    }
    ASSERT_GT(item.sectors, 0u) << units;
    // The sum is taken in 64 bits so that it cannot wrap and pass by accident.
    EXPECT_LE(uint64_t(item.offset) + item.sectors, d->p.sql_offset);
    // Recordings go behind it all.
    auto rec = pattern(300000, 5);
    ASSERT_EQ(record(0, 0, 1, rec), 0);
    auto found = search();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_GE(found[0].first_cluster, d->p.rev_clus);
    EXPECT_TRUE(same_prefix(read_all(found[0], 32768), rec));
    // Reading the same sector again after the recording shows that the recording did not overwrite
    // the database area.
    ASSERT_EQ(kl_read_rev_area(0, 0, 9999, 1, got.data()), 0);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
}

TEST_F(KlfsAreas, IndexAndDirectoryCopiesStayInPlace)
{
    // Clusters of 1024 sectors: the index area of this disk fits into one.
    ASSERT_EQ(kl_format_driver(0, 0, 1024), 0);
    ASSERT_EQ(kl_fs_mount(0, 0), 0);
    kl_driver* d = get_pdp(0, 0);
    ASSERT_EQ(d->p.sec_pre_clus, 1024u);
    ASSERT_EQ(record(0, 0, 1, pattern(200000, 6)), 0);
    sync_all_dev();
    // The index area runs from index_offset up to the start of the cluster data, so the difference
    // is its length in sectors.
    const uint64_t size = d->p.data_offset - d->p.index_offset;
    auto index = read_at(img, (d->p.start_sector + d->p.index_offset) * 512, size_t(size) * 512);
    ASSERT_EQ(copy_index(0, 0, 1), 0);
    // The copy goes to the start of the partition's last cluster. The cast makes the product
    // 64-bit before the offsets are added.
    const uint64_t last = d->p.start_sector + d->p.data_offset + uint64_t(d->p.total_clus - 1) * d->p.sec_pre_clus;
    EXPECT_EQ(read_at(img, last * 512, size_t(size) * 512), index);
    EXPECT_LE(size, d->p.sec_pre_clus); // inside the partition's last cluster
    EXPECT_EQ(copy_index(0, 3, 1), 1);
    // An index area larger than a cluster would run past the partition's end: refused.
    const uint32_t saved = d->p.index_offset;
    // Makes the index area 1024 + 16 = 1040 sectors long, 16 more than a cluster. This alters the
    // live parameters, so the checks that follow use EXPECT: a failure there still reaches the
    // line that puts the offset back.
    d->p.index_offset = d->p.data_offset - d->p.sec_pre_clus - 16;
    sync_all_dev();
    std::string before = sha(img);
    EXPECT_EQ(copy_index(0, 0, 1), KL_ERR_RANGE);
    EXPECT_EQ(sha(img), before);
    d->p.index_offset = saved;
}

TEST_F(KlfsAreas, DirectoryBackupAddressesDisksBeyondTwoTerabytes)
{
    // 3 TiB, sparse: the backup lies beyond sector 2^32.
    std::string big = work() + "/big.img";
    make_image(big, 3ull << 40);
    stamp_magic(big, 0);
    ide_set_disk_list({big});
    ide_close_all();
    ASSERT_GE(ide_init(), 0);
    kl_storage_info si{};
    ASSERT_EQ(StorageGetInfo(0, &si), 0);
    // 3 TiB is 6442450944 sectors of 512 bytes, above 2^32 = 4294967296, so a sector number cut to
    // 32 bits would point to the wrong place.
    ASSERT_GT(si.sectors, 1ull << 32);
    // The directory runs from sector 187 up to 20000, which is 19813 sectors, rounded up to a
    // multiple of 16: 19824. That still fits the 16-bit count passed to ide_write_sectors.
    auto dir = pattern((20000 - 187 + 15) / 16 * 16 * 512, 8);
    ASSERT_EQ(ide_write_sectors(0, uint16_t(dir.size() / 512), 187, dir.data()), 0);
    ASSERT_EQ(backup_dir(0, 1), 0);
    // The backup starts five whole units of 4096 sectors before the last unit boundary. Those
    // 20480 sectors are enough for the 19824 of the directory. With 6442450944 sectors on the disk
    // it starts at 6442430464.
    const uint64_t at = (si.sectors / 4096 - 5) * 4096;
    EXPECT_EQ(read_at(big, at * 512, dir.size()), dir);
    // Back again over a cleared directory.
    std::vector<uint8_t> zero(dir.size(), 0);
    ASSERT_EQ(ide_write_sectors(0, uint16_t(zero.size() / 512), 187, zero.data()), 0);
    // The second argument picks the direction: 1 copies the directory to the backup, 0 copies the
    // backup over the directory.
    ASSERT_EQ(backup_dir(0, 0), 0);
    EXPECT_EQ(read_at(big, 187 * 512, dir.size()), dir);
    ide_close_all();
    unlink(big.c_str());
}

TEST_F(KlfsAreas, BadClustersAreScannedMarkedAndRepaired)
{
    kl_driver* d = get_pdp(0, 0);
    ASSERT_EQ(record(0, 0, 4, pattern(131072 * 2, 2)), 0);
    const uint32_t r = d->p.rev_clus;
    // Turns a cluster number into the absolute disk sector where it starts, the form the
    // bad-cluster calls take.
    auto first = [&](uint32_t c) { return d->p.start_sector + d->p.data_offset + uint64_t(c) * d->p.sec_pre_clus; };
    auto junk = pattern(16 * 512, 3);
    // Non-zero content in this cluster lets the later check for zeros prove that the repair really
    // wrote to it.
    ASSERT_EQ(ide_write_sectors(0, 16, first(r + 5), junk.data()), 0);
    for (uint32_t c : {r + 5, r + 9, r + 20}) {
        // The error is reported for four sectors starting at the fourth of the cluster, yet the
        // whole cluster is marked: the scan below returns its first sector and full length.
        ASSERT_EQ(bad_clus_proc(d, first(c) + 3, 4), 0);
    }
    EXPECT_EQ(d->p.e_clus, 3u);
    kl_storage_info si{};
    ASSERT_EQ(StorageGetInfo(0, &si), 0);
    // Collects a whole scan in batches. On entry n is the room in the buffer, on return the number
    // of entries filled, and 0 ends the scan. The guard turns a scan that never ends into a failed
    // count instead of a hang. EXPECT is used because ASSERT cannot return from a lambda that
    // yields a value.
    auto scan = [&](uint64_t from, uint64_t to, uint32_t cap) {
        std::vector<kl_bad_clus_info> all;
        kl_bad_scan* s = nullptr;
        EXPECT_EQ(kl_scan_bad_clus_open(0, from, to, &s), 0);
        for (int guard = 0; guard < 100; ++guard) {
            std::vector<kl_bad_clus_info> got(cap);
            uint32_t n = cap;
            EXPECT_EQ(kl_scan_bad_clus_next(s, got.data(), &n), 0);
            if (n == 0) {
                break;
            }
            EXPECT_LE(n, cap);
            all.insert(all.end(), got.begin(), got.begin() + n);
        }
        kl_scan_bad_clus_close(s);
        return all;
    };
    // Room for one entry per call forces the scan to resume between results, so a skipped or
    // repeated cluster would show up in the count.
    auto all = scan(0, si.sectors, 1);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].first_sector, first(r + 5));
    EXPECT_EQ(all[2].first_sector, first(r + 20));
    EXPECT_EQ(all[1].sectors, d->p.sec_pre_clus);
    EXPECT_TRUE(scan(0, first(r), 4).empty()); // before the recording clusters
    kl_bad_scan* s = nullptr;
    EXPECT_EQ(kl_scan_bad_clus_open(0, 10, 10, &s), KL_ERR_INVALID);
    EXPECT_EQ(kl_scan_bad_clus_open(0, 0, si.sectors + 1, &s), KL_ERR_INVALID);
    EXPECT_EQ(kl_scan_bad_clus_open(5, 0, 10, &s), KL_ERR_NO_PARTITION);

    int state = -1;
    // Any sector inside the cluster identifies it, here the 101st. State 0 means not marked, 1
    // bad, 2 unreparable.
    ASSERT_EQ(kl_query_bad_clus(0, first(r + 9) + 100, &state), 0);
    EXPECT_EQ(state, 1);
    ASSERT_EQ(kl_query_bad_clus(0, 5, &state), 0);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(kl_set_clus_unreparable(0, first(r + 9), 3), 10);
    ASSERT_EQ(kl_set_clus_unreparable(0, first(r + 9), 2), 0);
    EXPECT_EQ(kl_set_clus_unreparable(0, first(r + 9), 2), 10);
    ASSERT_EQ(kl_query_bad_clus(0, first(r + 9), &state), 0);
    EXPECT_EQ(state, 2);
    // Repair rewrites the cluster; an unreparable one is left alone.
    ASSERT_EQ(kl_repair_bad_clus(0, first(r + 5)), 0);
    // Repairing an unreparable cluster also returns 0, so the return value does not tell whether
    // anything was repaired; the state does.
    ASSERT_EQ(kl_repair_bad_clus(0, first(r + 9)), 0);
    sync_all_dev();
    EXPECT_EQ(read_at(img, first(r + 5) * 512, 16 * 512), std::vector<uint8_t>(16 * 512, 0));
    // Only the repaired cluster leaves the count. The unreparable one is still counted and still
    // found by the scan.
    EXPECT_EQ(d->p.e_clus, 2u);
    ASSERT_EQ(kl_query_bad_clus(0, first(r + 5), &state), 0);
    EXPECT_EQ(state, 0);
    all = scan(0, si.sectors, 8);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].flag, 2u);
    EXPECT_EQ(all[1].flag, 1u);
}

TEST_F(KlfsAreas, DriverIndexIsRebuiltFromTheDirectory)
{
    kl_driver* d = get_pdp(0, 0);
    ASSERT_EQ(record(0, 0, 70, pattern(131072 * 3, 2)), 0);
    const uint32_t r = d->p.rev_clus;
    uint8_t want0 = 0, want1 = 0, zero = 0;
    ASSERT_EQ(get_index_item_info(d, r, &want0), 0);
    ASSERT_EQ(get_index_item_info(d, r + 1, &want1), 0);
    // The two tables are damaged separately, the index byte of the first cluster and the extended
    // item of the second, so the repair has to restore both. Channel 70 is used because it does
    // not fit in the six channel bits of the index byte and needs a non-zero extended item.
    ASSERT_EQ(set_index_item_info(d, r, &zero, 1), 0);
    ASSERT_EQ(set_index_item_info_ext(d, r + 1, 0, 1), 0);
    ASSERT_EQ(kl_repair_driver_index(0, 0), 0);
    uint8_t got = 0, ext = 0;
    ASSERT_EQ(get_index_item_info(d, r, &got), 0);
    EXPECT_EQ(got, want0);
    ASSERT_EQ(get_index_item_info(d, r + 1, &got), 0);
    EXPECT_EQ(got, want1);
    ASSERT_EQ(get_index_item_info_ext(d, r + 1, &ext), 0);
    EXPECT_EQ(ext, kl_ext_of_channel(d, 70));
    EXPECT_EQ(kl_repair_driver_index(0, 3), 1);
}

TEST_F(KlfsAreas, UncleanMountKeepsUserDataOfAnInterruptedAdd)
{
    kl_driver* d = get_pdp(0, 0);
    const uint32_t last = d->p.ud_last_item;
    const uint8_t card[12] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', 2, 0};
    uint32_t slot = 0;
    ASSERT_EQ(ud_add_item(d, d->p.rev_clus + 7, card, &slot), 0);
    EXPECT_EQ(slot, last);
    // The parameters lag behind the item: as if power failed before they were saved.
    d->p.ud_last_item = last;
    // Status 0 marks the partition as not cleanly closed, which makes the next mount run its
    // recovery.
    d->p.status = 0;
    ASSERT_EQ(save_pdp(d), 0);
    ide_close_all();
    ASSERT_EQ(recorder_init({img}), 1);
    d = get_pdp(0, 0);
    // The mount has to find the item beyond the saved end and move the end past it; otherwise the
    // next add would reuse the slot.
    EXPECT_EQ(d->p.ud_last_item, last + 1);
    uint8_t got[12];
    ASSERT_EQ(ud_read_item(d, last, d->p.rev_clus + 7, got), 0);
    EXPECT_EQ(std::memcmp(got, card, 12), 0);
}

TEST_F(KlfsAreas, SecondRestoreClosesTheOpenRecordingFromASafeCluster)
{
    kl_driver* d = get_pdp(0, 0);
    ASSERT_EQ(record(0, 0, 1, pattern(131072 * 2 + 100, 1)), 0);
    g_now += 50;
    int h = -1;
    ASSERT_EQ(kl_rec_open(0, 0, 2, 2, 0, 0, &h), 0); // left open
    // Three full clusters of 131072 bytes and one more sector, so the recording takes four
    // clusters and its head lies three before the current one. The clock moves on with each piece
    // written.
    auto data = pattern(131072 * 3 + 512, 2);
    for (size_t off = 0; off < data.size(); off += 65536) {
        ASSERT_EQ(kl_rec_write(h, data.data() + off, uint32_t(std::min<size_t>(65536, data.size() - off))), 0);
        g_now += 2;
    }
    sync_all_dev();
    const uint32_t head = d->p.current_cluster - 3;
    // The saved write position lags: it still names the first recording's end.
    d->p.current_cluster = d->p.rev_clus + 2;
    d->p.status = 0;
    uint32_t safe = 0, count = 0, list[KL_MAX_COLLISIONS];
    // The starting point may not lie beyond the lagging position r + 2, or the recovery could
    // begin past data it has to examine.
    ASSERT_EQ(search_safe_clus(d, &safe, list, &count), 0);
    EXPECT_GE(safe, d->p.rev_clus);
    EXPECT_LE(safe, d->p.rev_clus + 2);
    kl_set_restore_shutdown_time(0);
    ASSERT_EQ(restore_fs_new(d), 0);
    EXPECT_EQ(d->p.status, 0x55);
    // The restore must move the write position forward from the first recording to the open one's
    // last cluster. Left behind, it would let new recordings overwrite the second one.
    EXPECT_EQ(d->p.current_cluster, head + 3);
    kl_dir_item it{};
    ASSERT_EQ(get_dir_item_info(d, head, &it), 0);
    uint32_t links = 0, last = 0;
    // Following the chain from the head must give as many links as the head item records and end
    // at the last written cluster.
    ASSERT_EQ(kl_walk_down(d, head, &links, &last), 0);
    EXPECT_EQ(links, it.item_num);
    EXPECT_EQ(last, head + 3);
    auto found = search(2);
    ASSERT_EQ(found.size(), 1u);
    // The dry run around it changes nothing.
    sync_all_dev();
    std::string before = sha(img);
    EXPECT_EQ(test_restore_fs41(0, 0, head), 0);
    sync_all_dev();
    EXPECT_EQ(sha(img), before);
    auto got = read_all(found[0], 65536);
    // Only the three full clusters are required back. The last 512 bytes were in a recording that
    // was never closed, so the test does not demand them.
    ASSERT_GE(got.size(), size_t(131072) * 3);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 131072 * 3, data.begin()));
    kl_rec_close(h);
}

TEST_F(KlfsAreas, OlderChannelEncodingIsUpgradedAfterABackup)
{
    kl_driver* d = get_pdp(0, 0);
    // A driver of the older layout holding channel 70 in the older encoding: low six
    // bits 63 plus 7 in byte 31; index bits 63 with extended item 7.
    d->p.major = d->p.version = d->p.build = 0;
    ASSERT_TRUE(kl_is_v7_driver(d));
    const uint32_t c = d->p.rev_clus + 3;
    kl_dir_item it{};
    kl_make_dir_item(&it, 63, 2, 0, 3, KL_DIR_HEAD, 0, c, 0, 0);
    it.channel_high = 7;
    ASSERT_EQ(set_dir_item_info(d, c, &it, 1), 0);
    // The top two bits hold the type and the low six the channel part: 2 * 64 + 63 = 191. The
    // extended item 7 is added to the 63 to give channel 70.
    uint8_t idx = 2 * 64 + 63;
    ASSERT_EQ(set_index_item_info(d, c, &idx, 1), 0);
    ASSERT_EQ(set_index_item_info_ext(d, c, 7, 1), 0);
    d->p.current_cluster = c;
    ASSERT_EQ(save_pdp(d), 0);
    EXPECT_EQ(kl_dir_channel(d, it), 70u);
    sync_all_dev();
    ide_close_all();
    EXPECT_EQ(kl_index_update(get_pdp(0, 0)), 1); // refused outside host mode
    ASSERT_EQ(host_init({img}), 1);
    d = get_pdp(0, 0);
    ASSERT_EQ(kl_check_index_calc_is_new_method(d), 1);
    ASSERT_EQ(kl_index_update(d), 0);
    EXPECT_FALSE(kl_is_v7_driver(d));
    kl_dir_item got{};
    ASSERT_EQ(get_dir_item_info(d, c, &got), 0);
    // In the newer encoding the parts are bit fields instead of a sum: channel_high holds 70 / 64
    // = 1, the low bits of byte29 hold bits 4 and 5, here 0, and card_info holds the low four
    // bits, 6. Together 64 + 0 + 6 = 70.
    EXPECT_EQ(got.channel_high, 1);
    EXPECT_EQ(got.card_info & 0x0F, 6);
    EXPECT_EQ(got.byte29 & 3, 0);
    EXPECT_EQ(kl_dir_channel(d, got), 70u);
    uint8_t gi = 0, ge = 0;
    ASSERT_EQ(get_index_item_info(d, c, &gi), 0);
    ASSERT_EQ(get_index_item_info_ext(d, c, &ge), 0);
    // The index splits the channel at bit 6: 6 in the index byte and 1 in the extended item, 6 +
    // 64 = 70. The type in the top two bits must survive the conversion.
    EXPECT_EQ(uint32_t(gi & 0x3F) | uint32_t(ge) << 6, 70u);
    EXPECT_EQ(gi >> 6, 2);
    // The backup holds the areas as they were; the comparison finds the difference,
    // and a copy back restores them.
    EXPECT_EQ(check_index_is_equal(d), 0);
    ASSERT_EQ(kl_copy_data_to_index(d), 0);
    ASSERT_EQ(get_index_item_info_ext(d, c, &ge), 0);
    EXPECT_EQ(ge, 7);
    ASSERT_EQ(kl_index_update(d), 0); // already current: nothing to do
    // A save area whose end is not a multiple of 8 puts the backup over it: refused.
    d->p.index_save_size = 0x4000 - 3;
    EXPECT_EQ(before_update_save_index(d), 1);
    // An empty save area is refused with the same code. Both sizes are set only in the live
    // parameters and are not saved by the test.
    d->p.index_save_size = 0;
    EXPECT_EQ(before_update_save_index(d), 1);
}
}  // namespace KlfsAreasTest_cpp
