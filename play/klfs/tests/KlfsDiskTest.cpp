// Disk images in the build tree: formatted and filled in recorder mode, then mounted,
// searched and read in host mode; partition tables made by sfdisk and sgdisk.
#include "KlfsTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>


// This file's own names, apart from the other test sources built with it.
namespace KlfsDiskTest_cpp {
using namespace klplay;
using namespace klfs_test;
namespace {

class KlfsImage : public ::testing::Test {
protected:
    VirtualClock clock;
    void TearDown() override
    {
        ide_close_all();
        kl_set_host_mode(0);
        ide_set_disk_list({});
    }
};

} // namespace

TEST_F(KlfsImage, FormatsFillsAndReadsBackWithoutChangingTheImage)
{
    std::string img = work() + "/whole.img";
    make_image(img, kDiskBytes);
    stamp_magic(img, 0);
    ASSERT_EQ(recorder_init({img}), 1);
    EXPECT_EQ(sh("xxd -s 0 -l 8 -p '" + img + "'"), "4b4c4653342e3100\n");
    // Key data copies agree.
    EXPECT_EQ(read_at(img, 30 * 512, 512), read_at(img, 62 * 512, 512));
    EXPECT_EQ(read_at(img, 34 * 512, 512), read_at(img, 66 * 512, 512));

    std::string h264 = work() + "/clip.h264";
    sh("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=10 -t 2 -c:v libx264 -pix_fmt yuv420p '" + h264 +
       "' 2>&1");
    std::ifstream in(h264, std::ios::binary);
    std::vector<uint8_t> clip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(clip.size(), 1000u);

    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> recs = {
        {0, clip},
        {1, pattern(300000, 1)},    // several 128 KB clusters
        {70, pattern(131072, 2)},   // exactly one cluster, a channel above 63
        {1, pattern(1000, 3)},
    };
    for (size_t i = 0; i < recs.size(); ++i) {
        ASSERT_EQ(record(0, 0, recs[i].first, recs[i].second), 0) << i;
        g_now += (i == 1) ? 40 * 3600 : 60; // a clock jump of 40 hours
    }

    std::string before = sha(img);
    ASSERT_EQ(host_init({img}), 1);
    std::vector<kl_file_info> found = search();
    ASSERT_EQ(found.size(), recs.size());
    for (size_t i = 0; i < recs.size(); ++i) {
        EXPECT_EQ(found[i].channel, recs[i].first);
        EXPECT_EQ(found[i].type, 0);
        EXPECT_TRUE(same_prefix(read_all(found[i], 32768), recs[i].second)) << i;
        EXPECT_TRUE(same_prefix(read_all(found[i], 4000), recs[i].second)) << i;
    }
    EXPECT_EQ(search(1).size(), 2u);
    // The first recording is the H.264 clip: a real tool reads it back.
    std::vector<uint8_t> back = read_all(found[0], 4096);
    std::string out = work() + "/back.h264";
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(back.data()), long(back.size()));
    EXPECT_NE(sh("ffprobe -v error -show_entries stream=codec_name,width -of csv=p=0 '" + out + "'").find("h264,160"),
              std::string::npos);

    // Seeking.
    kl_file_handle* h = kl_fopen(kl_file_path(found[1]).c_str(), "rb");
    ASSERT_NE(h, nullptr);
    uint8_t b[1000];
    ASSERT_EQ(kl_fseek(h, 131000, SEEK_SET), 0);
    ASSERT_EQ(kl_fread(b, 1, sizeof b, h), sizeof b);
    EXPECT_EQ(std::memcmp(b, recs[1].second.data() + 131000, sizeof b), 0);
    EXPECT_EQ(kl_ftell(h), 132000);
    ASSERT_EQ(kl_fseek(h, -100, SEEK_END), 0);
    EXPECT_EQ(kl_ftell64(h), int64_t(300032 - 100));
    EXPECT_NE(kl_fseek(h, 1, SEEK_END), 0);
    kl_fclose(h);
    EXPECT_EQ(sha(img), before);
}

TEST_F(KlfsImage, UncleanPartitionMountsInHostModeWithoutWriting)
{
    std::string img = work() + "/unclean.img";
    make_image(img, kDiskBytes);
    stamp_magic(img, 0);
    ASSERT_EQ(recorder_init({img}), 1);
    int h = -1;
    ASSERT_EQ(kl_rec_open(0, 0, 3, 2, 0, 0, &h), 0); // left open: status 0 on disk
    auto data = pattern(5000, 9);
    ASSERT_EQ(kl_rec_write(h, data.data(), uint32_t(data.size())), 0);
    sync_all_dev();
    ide_close_all();
    std::string before = sha(img);
    chmod(img.c_str(), 0444);
    ASSERT_EQ(host_init({img}), 1);
    EXPECT_GT(ide_overlay_sectors(0), 0u); // the mount's own repair stays in memory
    search();
    ide_close_all();
    chmod(img.c_str(), 0644);
    EXPECT_EQ(sha(img), before);
}

TEST_F(KlfsImage, PartitionedDrivesKeepEachVolumeApart)
{
    struct Layout {
        const char* name;
        std::string make;
        std::vector<uint64_t> starts;
    } layouts[] = {
        {"mbr", "printf 'label: dos\\nstart=2048, size=4608000, type=83\\nstart=4610048, type=5\\n"
                "start=4612096, size=4608000, type=83\\n' | sfdisk -q '%s'",
         {2048, 4612096}},
        {"gpt", "sgdisk -o -n 1:2048:+2250M -n 2:0:+2250M '%s'", {2048, 4610048}},
    };
    for (const Layout& L : layouts) {
        SCOPED_TRACE(L.name);
        std::string img = work() + "/" + L.name + ".img";
        make_image(img, 4700ull << 20);
        char cmd[512];
        std::snprintf(cmd, sizeof cmd, L.make.c_str(), img.c_str());
        sh(std::string(cmd) + " 2>&1");
        for (uint64_t s : L.starts) {
            stamp_magic(img, s);
        }
        std::vector<uint8_t> table = read_at(img, 0, 512 * 34);
        // Partitions of 2.2 GiB: clusters of 1024 sectors keep their index items in place.
        ASSERT_EQ(recorder_init({img}, 1024), int(L.starts.size()));
        for (size_t k = 0; k < L.starts.size(); ++k) {
            EXPECT_EQ(ide_partition_start(uint16_t(k)), L.starts[k] * 512);
            ASSERT_EQ(record(int(k), 0, uint32_t(5 + k), pattern(200000, uint32_t(k))), 0);
        }
        EXPECT_EQ(read_at(img, 0, 512 * 34), table); // the drive's own table is untouched
        ASSERT_EQ(host_init({img}), int(L.starts.size()));
        auto found = search();
        ASSERT_EQ(found.size(), L.starts.size());
        for (const auto& f : found) {
            EXPECT_EQ(f.channel, 5 + f.dev);
            EXPECT_TRUE(same_prefix(read_all(f, 32768), pattern(200000, f.dev)));
        }
        ide_close_all();
    }
}

TEST_F(KlfsImage, DamagedVolumesAreRefusedWithoutCrashOrHang)
{
    std::string img = work() + "/damaged.img";
    make_image(img, kDiskBytes);
    stamp_magic(img, 0);
    ASSERT_EQ(recorder_init({img}), 1);
    ASSERT_EQ(record(0, 0, 2, pattern(400000, 5)), 0);
    ide_close_all();
    std::vector<uint8_t> good = read_at(img, 34 * 512, 512);
    auto put32 = [](std::vector<uint8_t>& s, size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            s[off + size_t(i)] = uint8_t(v >> (8 * i));
        }
    };
    struct Case {
        const char* what;
        size_t off;
        uint32_t value;
    } cases[] = {
        {"zero cluster size", 48, 0},
        {"areas outside the partition", 76, 0x7FFFFFFF},
        {"200 collisions", 160, 200},
        {"position past count", 164, 9},
        {"current cluster past total", 24, 0xFFFFFF00},
        {"overlapping entries", 60, 187},
    };
    std::string backup = img + ".bak";
    sh("cp --sparse=always '" + img + "' '" + backup + "'");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        put32(bad, c.off, c.value);
        int fd = open(img.c_str(), O_RDWR);
        ASSERT_EQ(pwrite(fd, bad.data(), 512, 34 * 512), 512);
        ASSERT_EQ(pwrite(fd, bad.data(), 512, 66 * 512), 512);
        close(fd);
        std::string before = sha(img);
        EXPECT_EQ(host_init({img}), 0);
        EXPECT_TRUE(search().empty());
        ide_close_all();
        EXPECT_EQ(sha(img), before);
        sh("cp --sparse=always '" + backup + "' '" + img + "'");
    }
}

TEST_F(KlfsImage, CyclicChainsAndHugeCountsStayBounded)
{
    std::string img = work() + "/cyclic.img";
    make_image(img, kDiskBytes);
    stamp_magic(img, 0);
    ASSERT_EQ(recorder_init({img}), 1);
    ASSERT_EQ(record(0, 0, 4, pattern(400000, 6)), 0);
    kl_driver* d = get_pdp(0, 0);
    ASSERT_NE(d, nullptr);
    uint32_t head = d->p.rev_clus;
    kl_dir_item it{};
    ASSERT_EQ(get_dir_item_info(d, head, &it), 0);
    it.item_num = 60000;
    ASSERT_EQ(set_dir_item_info(d, head, &it, 1), 0);
    ASSERT_EQ(set_dir_item_down_clus(d, head + 2, head, 1), 0); // back to the head
    sync_all_dev();
    ASSERT_EQ(host_init({img}), 1);
    auto found = search();
    ASSERT_EQ(found.size(), 1u);
    auto back = read_all(found[0], 32768);
    EXPECT_EQ(back.size(), 3u * 131072); // the three distinct clusters, no more
    uint32_t links = 0, last = 0;
    EXPECT_EQ(kl_walk_down(get_pdp(0, 0), head, &links, &last), KL_ERR_FAILED);
}

TEST_F(KlfsImage, EndLengthPastTheClusterIsCutAtTheCluster)
{
    std::string img = work() + "/endlen.img";
    make_image(img, kDiskBytes);
    stamp_magic(img, 0);
    ASSERT_EQ(recorder_init({img}), 1);
    ASSERT_EQ(record(0, 0, 4, pattern(200000, 6)), 0); // two clusters
    kl_driver* d = get_pdp(0, 0);
    uint32_t head = d->p.rev_clus;
    kl_dir_item it{};
    ASSERT_EQ(get_dir_item_info(d, head, &it), 0);
    ASSERT_EQ(it.item_num, 1);
    it.end_length = 0xFFFF;
    ASSERT_EQ(set_dir_item_info(d, head, &it, 1), 0);
    sync_all_dev();
    ASSERT_EQ(host_init({img}), 1);
    auto found = search();
    ASSERT_EQ(found.size(), 1u);
    // The read ends inside the last cluster: where its own item ends, at most at its end.
    auto back = read_all(found[0], 32768);
    EXPECT_GE(back.size(), 200000u);
    EXPECT_LE(back.size(), 2u * 131072);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 200000, pattern(200000, 6).begin()));
}

// A recording opened by its path is a handle of the file layer, and its bytes come
// through the file layer's read across cluster boundaries, in pieces of any size and
// after seeks to just before a boundary.
TEST_F(KlfsImage, OpenedRecordingIsAFileLayerHandleAndReadsAcrossClusters)
{
    std::string img = work() + "/fread.img";
    make_image(img, kDiskBytes);
    stamp_magic(img, 0);
    ASSERT_EQ(recorder_init({img}), 1);
    const auto data = pattern(3 * 131072 + 5000, 11); // four clusters, the last partly filled
    ASSERT_EQ(record(0, 0, 4, data), 0);
    ASSERT_EQ(host_init({img}), 1);
    auto found = search();
    ASSERT_EQ(found.size(), 1u);
    kl_file_handle* h = kl_fopen(kl_file_path(found[0]).c_str(), "rb");
    ASSERT_NE(h, nullptr);
    uint32_t type = 999;
    EXPECT_EQ(kl_file_get_driver_index(h, &type), 0);
    EXPECT_EQ(type, get_pdp(0, 0)->p.driver_type);

    for (size_t chunk : {size_t(1000), size_t(512), size_t(131072), size_t(400000)}) {
        SCOPED_TRACE(chunk);
        ASSERT_EQ(kl_fseek(h, 0, SEEK_SET), 0);
        std::vector<uint8_t> back, buf(chunk);
        size_t n;
        while ((n = kl_fread(buf.data(), 1, chunk, h)) > 0) {
            back.insert(back.end(), buf.begin(), buf.begin() + long(n));
        }
        ASSERT_GE(back.size(), data.size());
        EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
    }
    // The file layer followed the chain: the handle stands on a cluster of channel 4.
    uint32_t ch = 0;
    uint8_t alarm = 0, image = 0, av = 0;
    EXPECT_EQ(kl_file_get_attr(h, &ch, &alarm, &image, &av), 0);
    EXPECT_EQ(ch, 4u);
    for (long at : {131072L - 7, 2 * 131072L - 300, 3 * 131072L - 1}) {
        SCOPED_TRACE(at);
        uint8_t piece[600];
        ASSERT_EQ(kl_fseek(h, at, SEEK_SET), 0);
        ASSERT_EQ(kl_fread(piece, 1, sizeof piece, h), sizeof piece);
        EXPECT_TRUE(std::equal(piece, piece + sizeof piece, data.begin() + at));
    }
    EXPECT_EQ(kl_fclose(h), 0);
    EXPECT_EQ(kl_file_get_driver_index(h, &type), KL_ERR_END); // closed: no longer a handle
}

TEST_F(KlfsImage, WritingWrapsToTheStartAndKeepsTheOlderRecordings)
{
    std::string img = work() + "/wrap.img";
    make_image(img, kDiskBytes);
    stamp_magic(img, 0);
    ASSERT_EQ(recorder_init({img}), 1);
    kl_driver* d = get_pdp(0, 0);
    const uint32_t r = d->p.rev_clus;
    ASSERT_EQ(record(0, 0, 1, pattern(131072 * 3, 1)), 0);   // r .. r+2, overwritten later
    ASSERT_EQ(record(0, 0, 1, pattern(131072 * 300, 2)), 0); // r+3 .. r+302, loses its head
    auto kept = pattern(131072 + 7, 5);
    ASSERT_EQ(record(0, 0, 6, kept), 0); // r+303 .. r+304, stays in section 2
    g_now += 100;
    // Jump the write position close to the end: the next recording runs across it.
    d->p.current_cluster = d->p.total_clus - 3;
    ASSERT_EQ(save_pdp(d), 0);
    auto across = pattern(131072 * 5 + 100, 3);
    ASSERT_EQ(record(0, 0, 2, across), 0);
    g_now += 100;
    EXPECT_GT(d->p.F, 0);
    EXPECT_EQ(d->p.current_cluster, r + 3); // two clusters before the end, four after it
    auto fresh = pattern(131072 + 5, 4);
    ASSERT_EQ(record(0, 0, 3, fresh), 0);   // r+4: inside what was the second recording
    ASSERT_NE(d->p.start_cluster2, 0u);
    EXPECT_GT(d->p.start_cluster2, d->p.current_cluster);
    ide_close_all();

    ASSERT_EQ(host_init({img}), 1);
    auto found = search();
    // The first recording is gone, the second lost its head; the one behind the write
    // position, the one across the end and the new one are whole.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].channel, 6u);
    EXPECT_TRUE(same_prefix(read_all(found[0], 32768), kept));
    EXPECT_EQ(found[1].channel, 2u);
    EXPECT_TRUE(same_prefix(read_all(found[1], 32768), across));
    EXPECT_EQ(found[2].channel, 3u);
    EXPECT_TRUE(same_prefix(read_all(found[2], 32768), fresh));
}

TEST_F(KlfsImage, DamagedTableIsReportedInHostModeAndRewrittenOnlyWhenAllowed)
{
    std::string img = work() + "/table.img";
    make_image(img, kDiskBytes);
    stamp_magic(img, 0);
    ASSERT_EQ(recorder_init({img}), 1);
    auto data = pattern(300000, 8);
    ASSERT_EQ(record(0, 0, 9, data), 0);
    ide_close_all();
    std::vector<uint8_t> junk(512, 0x77);
    int fd = open(img.c_str(), O_RDWR);
    ASSERT_EQ(pwrite(fd, junk.data(), 512, 30 * 512), 512);
    ASSERT_EQ(pwrite(fd, junk.data(), 512, 62 * 512), 512);
    close(fd);
    std::string before = sha(img);
    EXPECT_EQ(host_init({img}), 0);
    kl_driver* d = get_pdp(0, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->p.error_flag, uint32_t(KL_ERR_FAILED)); // a placeholder in error
    ide_close_all();
    EXPECT_EQ(sha(img), before);

    // Allowed explicitly: the table is rewritten on the disk, the old parameters still fit.
    ide_set_disk_list({img});
    ide_init();
    kl_set_host_mode(1);
    ASSERT_EQ(kl_set_capability(0, 1), 0);
    int n = 0;
    kl_time t0 = 0;
    kl_file_sys_init(&n, &t0);
    EXPECT_EQ(n, 1);
    ide_close_all();
    EXPECT_NE(sha(img), before);
    EXPECT_EQ(read_at(img, 30 * 512, 316), read_at(img, 62 * 512, 316));
    ASSERT_EQ(host_init({img}), 1);
    auto found = search();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(same_prefix(read_all(found[0], 32768), data));
}

// Rewriting the table on request writes the table alone: the repairs of an interrupted
// recording that the mount behind it makes, or that an earlier mount made, stay in memory
// as at any host-mode mount.
TEST_F(KlfsImage, TableRewriteLeavesTheMountsRepairsInMemory)
{
    std::string img = work() + "/rewrite.img";
    make_image(img, kDiskBytes);
    stamp_magic(img, 0);
    ASSERT_EQ(recorder_init({img}), 1);
    auto done = pattern(300000, 5);
    ASSERT_EQ(record(0, 0, 4, done), 0);
    int h = -1;
    ASSERT_EQ(kl_rec_open(0, 0, 6, 2, 0, 0, &h), 0); // left open: the power is cut
    auto cut = pattern(200000, 6);
    ASSERT_EQ(kl_rec_write(h, cut.data(), uint32_t(cut.size())), 0);
    sync_all_dev();
    ide_close_all();
    const std::string pristine = img + ".pristine";
    ASSERT_EQ(std::system(("cp --sparse=always '" + img + "' '" + pristine + "'").c_str()), 0);

    struct Case {
        const char* name;
        bool damageTable;
    } cases[] = {{"damaged table, rewritten at init", true}, {"format after a host mount", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(std::system(("cp --sparse=always '" + pristine + "' '" + img + "'").c_str()), 0);
        if (c.damageTable) {
            std::vector<uint8_t> junk(512, 0x77);
            int fd = open(img.c_str(), O_RDWR);
            ASSERT_EQ(pwrite(fd, junk.data(), 512, 30 * 512), 512);
            ASSERT_EQ(pwrite(fd, junk.data(), 512, 62 * 512), 512);
            close(fd);
        }
        const std::string before = img + ".before";
        ASSERT_EQ(std::system(("cp --sparse=always '" + img + "' '" + before + "'").c_str()), 0);
        ide_set_disk_list({img});
        ide_close_all();
        ide_init();
        kl_set_host_mode(1);
        ASSERT_EQ(kl_set_capability(0, 1), 0);
        int n = 0;
        kl_time t0 = 0;
        kl_file_sys_init(&n, &t0);
        EXPECT_EQ(n, 1);
        if (!c.damageTable) {
            EXPECT_GT(ide_overlay_sectors(0), 0u); // the mount's repair, kept aside
            EXPECT_EQ(kl_format_disk(0), 0);
        }
        EXPECT_GT(ide_overlay_sectors(0), 0u);
        // The interrupted recording is repaired in memory: both read back.
        auto found = search();
        ASSERT_EQ(found.size(), 2u);
        EXPECT_TRUE(same_prefix(read_all(found[0], 32768), done));
        std::vector<uint8_t> back = read_all(found[1], 32768);
        EXPECT_EQ(found[1].channel, 6u);
        ASSERT_GE(back.size(), cut.size()) << back.size();
        // The whole sectors written before the cut (the last partial one was still buffered).
        const size_t whole = cut.size() / 512 * 512;
        EXPECT_TRUE(std::equal(cut.begin(), cut.begin() + long(whole), back.begin()));
        ide_close_all();
        kl_set_capability(0, 0);
        // Only the table's sectors (and the magic's) changed on the disk.
        std::vector<uint64_t> changed = changed_sectors(before, img);
        for (uint64_t sector : changed) {
            EXPECT_TRUE(sector == 0 || sector == 30 || sector == 62) << "sector " << sector;
        }
        EXPECT_NE(std::find(changed.begin(), changed.end(), 30u), changed.end());
        EXPECT_EQ(read_at(img, 30 * 512, 316), read_at(img, 62 * 512, 316));
        unlink(before.c_str());
    }
    unlink(pristine.c_str());
}

TEST_F(KlfsImage, FormatReportsItsFirstFailure)
{
    // 32 MB cannot hold the reserved areas and any recording cluster at 256 sectors per
    // cluster: nothing is formatted, and the disk format says so instead of reporting
    // success. (Larger small disks are formatted with reserved clusters that hold the
    // reserved areas; see the layout tests.)
    std::string img = work() + "/small.img";
    make_image(img, 32ull << 20);
    stamp_magic(img, 0);
    EXPECT_EQ(recorder_init({img}), 0);
    EXPECT_NE(kl_format_disk(0), 0);
    kl_driver* d = get_pdp(0, 0);
    EXPECT_TRUE(d == nullptr || d->p.error_flag != 0);
    std::vector<kl_file_info> v(4);
    int count = 4;
    EXPECT_EQ(kl_file_search_all(0xFFFF, 1, ~0u, &count, v.data(), 0xFF, 0, ~0u), KL_ERR_NOT_FOUND);
}
}  // namespace KlfsDiskTest_cpp
