// Restore of an interrupted recording with a stream parser installed as restore notice:
// the recording ends after its last whole frame instead of at an estimated length, and a
// chain whose data breaks off inside a cluster ends there.
#include "KlfsInternal.h"
#include "KlfsTestUtil.h"

// This file's own names, apart from the other test sources built with it.
namespace KlfsRestoreParseTest_cpp {
using namespace klfs_test;
namespace {

// KLAV frames as the recorders write them: "KLAV", sequence, total length at 12, time,
// payload, then "klav" and the length again at the end.
std::vector<uint8_t> frame(uint32_t length, uint32_t seq)
{
    std::vector<uint8_t> f = pattern(length, seq + 1);
    std::memcpy(f.data(), "KLAV", 4);
    WriteLe32(&f[8], seq);
    WriteLe32(&f[12], length);
    std::memcpy(&f[length - 8], "klav", 4);
    WriteLe32(&f[length - 4], length);
    return f;
}

bool header_at(const uint8_t* p)
{
    const uint32_t L = ReadLe32(p + 12);
    return std::memcmp(p, "KLAV", 4) == 0 && L >= 32 && L <= (1u << 20) && L % 16 == 0;
}

// A KLAV-aware notice: follows the frames from piece to piece and says where the first
// frame that is not whole begins. Frames start on 16-byte boundaries.
int64_t g_next = -1;
int g_calls = 0;
uint32_t g_channel = 0;
int klav_notice(uint8_t* buf, uint32_t* len, int first, uint32_t, uint32_t channel, uint32_t, kl_time, uint32_t,
                uint32_t, uint32_t)
{
    ++g_calls;
    g_channel = channel;
    const uint32_t n = *len;
    int64_t pos = first ? -1 : g_next;
    if (first) {
        for (uint32_t o = 0; o + 16 <= n; o += 16) {
            if (header_at(buf + o)) {
                pos = o;
                break;
            }
        }
    }
    if (pos < 0) {
        *len = 0;
        g_next = -1;
        return 1;
    }
    while (pos + 16 <= int64_t(n)) {
        const uint8_t* f = buf + pos;
        if (!header_at(f)) {
            *len = uint32_t(pos);
            g_next = -1;
            return 1;
        }
        const uint32_t L = ReadLe32(f + 12);
        if (pos + L <= n && (std::memcmp(f + L - 8, "klav", 4) != 0 || ReadLe32(f + L - 4) != L)) {
            *len = uint32_t(pos);
            g_next = -1;
            return 1;
        }
        pos += L;
    }
    g_next = pos - int64_t(n);
    return 0;
}

struct Stream {
    std::vector<uint8_t> bytes;    // what is written (whole sectors)
    std::vector<size_t> starts;    // frame starts
    size_t whole = 0;              // bytes of whole frames
};

// Frames over about `clusters` clusters, then a frame that was cut by the power loss.
Stream make_stream(uint32_t spc, double clusters)
{
    Stream s;
    std::mt19937 rng(11);
    uint32_t seq = 0;
    auto add = [&](uint32_t L) {
        s.starts.push_back(s.bytes.size());
        auto f = frame(L, seq++);
        s.bytes.insert(s.bytes.end(), f.begin(), f.end());
    };
    while (s.bytes.size() < size_t(clusters * spc * 512)) {
        add(16 * (20 + rng() % 200));
    }
    // The cut frame is checked inside the 8 KB piece it begins in.
    while (s.bytes.size() % 8192 > 8192 - 1024 - 16) {
        add(64);
    }
    s.whole = s.bytes.size();
    auto cut = frame(1024, seq);
    s.bytes.insert(s.bytes.end(), cut.begin(), cut.begin() + 300);
    s.bytes.resize((s.bytes.size() + 511) / 512 * 512, 0);
    return s;
}

class KlfsRestoreParse : public ::testing::Test {
protected:
    VirtualClock clock;
    std::vector<std::string> imgs;
    kl_driver* d = nullptr;
    uint32_t spc = 0;
    void SetUp() override
    {
        imgs = {work() + "/restoreparse.img"};
        make_image(imgs[0], kDiskBytes);
        stamp_magic(imgs[0], 0);
        ASSERT_EQ(recorder_init(imgs), 1);
        d = get_pdp(0, 0);
        spc = d->p.sec_pre_clus;
        g_next = -1;
        g_calls = 0;
    }
    void TearDown() override
    {
        kl_set_restore_notice_ex(nullptr);
        kl_set_restore_notice(nullptr);
        ide_close_all();
        kl_set_host_mode(0);
        ide_set_disk_list({});
    }
    // Writes the stream as channel 6 and leaves the recording open, as a power loss does;
    // everything written reaches the disk.
    kl_file_handle* write_open(const Stream& s)
    {
        kl_file_handle* h = nullptr;
        EXPECT_EQ(kl_file_create(6, 2, 0, 3, 0, 0, d->p.driver_type, &h), 0);
        for (size_t off = 0; off < s.bytes.size(); off += 64 * 512) {
            const uint32_t n = uint32_t(std::min<size_t>(64 * 512, s.bytes.size() - off) / 512);
            EXPECT_EQ(kl_file_write(h, s.bytes.data() + off, n), 0);
            g_now += 1;
        }
        sync_all_dev();
        return h;
    }
    kl_dir_item item(uint32_t c)
    {
        kl_dir_item it{};
        EXPECT_EQ(get_dir_item_info(d, c, &it), 0);
        return it;
    }
};

} // namespace

TEST_F(KlfsRestoreParse, MountEndsTheOpenRecordingAfterItsLastWholeFrame)
{
    const Stream s = make_stream(spc, 2.4);
    struct Case {
        bool notice;
        size_t wantBytes; // the recording's length after the restore
    } cases[] = {
        {true, (s.whole + 511) / 512 * 512},
        // No parser: the open cluster counts whole (no shutdown time is known).
        {false, (s.bytes.size() + size_t(spc) * 512 - 1) / (size_t(spc) * 512) * size_t(spc) * 512},
    };
    for (const Case& c : cases) {
        SetUp();
        kl_set_restore_notice_ex(c.notice ? klav_notice : nullptr);
        kl_file_handle* h = write_open(s);
        ASSERT_NE(d->p.status, 0x55u);
        ASSERT_EQ(recorder_init(imgs), 1); // the mount finds the partition unclosed
        kl_file_close(h);
        d = get_pdp(0, 0);
        EXPECT_EQ(d->p.status, 0x55u);
        EXPECT_EQ(g_calls > 0, c.notice);
        auto found = search(6);
        ASSERT_EQ(found.size(), 1u) << c.notice;
        auto got = read_all(found[0], 65536);
        EXPECT_EQ(got.size(), c.wantBytes) << c.notice;
        ASSERT_GE(got.size(), s.whole);
        EXPECT_TRUE(std::equal(s.bytes.begin(), s.bytes.begin() + long(s.whole), got.begin()));
        if (c.notice) {
            EXPECT_EQ(g_channel, 6u);
        }
        TearDown();
    }
}

TEST_F(KlfsRestoreParse, SecondRestoreTakesParsedLengthsAndCutsBrokenData)
{
    const Stream s = make_stream(spc, 2.4);
    const size_t clusterBytes = size_t(spc) * 512;
    struct Case {
        bool damage;
    } cases[] = {{false}, {true}};
    for (const Case& c : cases) {
        SetUp();
        kl_set_restore_notice_ex(klav_notice);
        kl_file_handle* h = write_open(s);
        const uint32_t first = h->first_cluster;
        const uint32_t last = h->cur_cluster;
        size_t validEnd = s.whole;
        uint32_t endCluster = last;
        if (c.damage) {
            // A frame in the second cluster whose end lies in the same 8 KB piece, at
            // least 8 bytes into a sector: that sector is lost.
            size_t k = 0;
            for (; k + 1 < s.starts.size(); ++k) {
                const size_t P = s.starts[k], F = s.starts[k + 1];
                if (P > clusterBytes + 20000 && P / 8192 == (F - 1) / 8192 && F % 512 >= 8) {
                    break;
                }
            }
            ASSERT_LT(k + 1, s.starts.size());
            const size_t F = s.starts[k + 1];
            const uint32_t second = item(first).down_cluster_no;
            std::vector<uint8_t> zero(512, 0);
            const uint64_t sector = d->p.start_sector + d->p.data_offset + uint64_t(second) * spc + (F - clusterBytes) / 512;
            ASSERT_EQ(blk_write_sectors(kl_dev_of(d), 1, sector, zero.data()), 0);
            validEnd = s.starts[k];
            endCluster = second;
        }
        ASSERT_EQ(restore_fs_new(d), 0);
        EXPECT_EQ(d->p.status, 0x55u);
        EXPECT_EQ(d->p.current_cluster, endCluster);
        const kl_dir_item head = item(first);
        const kl_dir_item tail = item(endCluster);
        const uint32_t index = uint32_t(validEnd / clusterBytes);
        const uint32_t sectors = uint32_t((validEnd % clusterBytes + 511) / 512);
        EXPECT_EQ(head.item_num, index) << c.damage;
        EXPECT_EQ(head.end_length, sectors) << c.damage;
        EXPECT_EQ(tail.end_length, sectors) << c.damage;
        EXPECT_EQ(tail.down_cluster_no, 0u);
        // The caller saves the restored partition; the writer's handle died with the power.
        ASSERT_EQ(save_pdp(d), 0);
        sync_all_dev();
        ASSERT_EQ(recorder_init(imgs), 1);
        kl_file_close(h);
        d = get_pdp(0, 0);
        auto found = search(6);
        ASSERT_EQ(found.size(), 1u);
        auto got = read_all(found[0], 65536);
        EXPECT_EQ(got.size(), (validEnd + 511) / 512 * 512) << c.damage;
        ASSERT_GE(got.size(), validEnd);
        EXPECT_TRUE(std::equal(s.bytes.begin(), s.bytes.begin() + long(validEnd), got.begin()));
        TearDown();
    }
}

TEST_F(KlfsRestoreParse, ParseReportsItsParts)
{
    // Without a notice nothing can be parsed; the plain notice is used when it is the
    // only one.
    const Stream s = make_stream(spc, 0.5);
    kl_file_handle* h = write_open(s);
    uint16_t L = 7;
    EXPECT_EQ(parse_clus(d, h->first_cluster, &L), 1);
    EXPECT_EQ(L, 0);
    static int plainCalls = 0;
    kl_set_restore_notice([](uint8_t* buf, uint32_t* len, int first) {
        ++plainCalls;
        return klav_notice(buf, len, first, 0, 0, 0, 0, 0, 0, 0);
    });
    EXPECT_NE(parse_clus(d, h->first_cluster, &L), 0);
    EXPECT_EQ(L, (s.whole + 511) / 512);
    EXPECT_GT(plainCalls, 0);
    EXPECT_EQ(parse_clus(d, d->p.total_clus, &L), 1);
    kl_file_close(h);
}

// A cut inside the chain frees the clusters behind it: when the power fails again before
// the restored parameters are saved, the next restore keeps the recording cut instead of
// taking those clusters back into it.
TEST_F(KlfsRestoreParse, CutHoldsThroughASecondPowerLossBeforeTheParametersAreSaved)
{
    const Stream s = make_stream(spc, 2.4);
    const size_t clusterBytes = size_t(spc) * 512;
    kl_set_restore_notice_ex(klav_notice);
    kl_file_handle* h = write_open(s);
    const uint32_t first = h->first_cluster;
    const uint32_t last = h->cur_cluster;
    // A lost sector in the second cluster, inside the 8 KB piece of a frame.
    size_t k = 0;
    for (; k + 1 < s.starts.size(); ++k) {
        const size_t P = s.starts[k], F = s.starts[k + 1];
        if (P > clusterBytes + 20000 && P / 8192 == (F - 1) / 8192 && F % 512 >= 8) {
            break;
        }
    }
    ASSERT_LT(k + 1, s.starts.size());
    const size_t F = s.starts[k + 1];
    const uint32_t second = item(first).down_cluster_no;
    ASSERT_EQ(item(second).down_cluster_no, last);
    std::vector<uint8_t> zero(512, 0);
    const uint64_t sector = d->p.start_sector + d->p.data_offset + uint64_t(second) * spc + (F - clusterBytes) / 512;
    ASSERT_EQ(blk_write_sectors(kl_dev_of(d), 1, sector, zero.data()), 0);
    const size_t validEnd = s.starts[k];

    ASSERT_EQ(restore_fs_new(d), 0);
    EXPECT_EQ(item(second).down_cluster_no, 0u);
    // The cluster behind the cut no longer names the recording.
    const kl_dir_item behind = item(last);
    EXPECT_EQ(behind.item_flag, KL_DIR_FREE);
    EXPECT_NE(behind.first_cluster_no, first);
    uint8_t idx = 0xFF;
    ASSERT_EQ(get_index_item_info(d, last, &idx), 0);
    EXPECT_EQ(idx >> 6, 0);
    // The repaired items reach the disk, the parameters do not: the power fails again.
    sync_all_dev();
    ide_close_all();
    ASSERT_EQ(recorder_init(imgs), 1); // restores once more from the old parameters
    kl_file_close(h);
    d = get_pdp(0, 0);
    EXPECT_EQ(d->p.status, 0x55u);
    const kl_dir_item head = item(first);
    EXPECT_EQ(head.item_num, uint32_t(validEnd / clusterBytes));
    auto found = search(6);
    ASSERT_EQ(found.size(), 1u);
    auto got = read_all(found[0], 65536);
    EXPECT_EQ(got.size(), (validEnd + 511) / 512 * 512);
    ASSERT_GE(got.size(), validEnd);
    EXPECT_TRUE(std::equal(s.bytes.begin(), s.bytes.begin() + long(validEnd), got.begin()));
}
}  // namespace KlfsRestoreParseTest_cpp
