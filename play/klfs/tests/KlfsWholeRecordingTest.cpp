// A recording read through its virtual path: positions from its first byte with the
// header sectors counted, reads through the file layer, a recording that grows while a
// read handle is open; and the handle table: handles of another channel's moment that
// close like any read handle, and an initialisation that closes what it drops.
#include "KlfsInternal.h"
#include "KlfsTestUtil.h"

// This file's own names, apart from the other test sources built with it.
namespace KlfsWholeRecordingTest_cpp {
using namespace klfs_test;
namespace {

constexpr uint64_t kHeader = 262144;

class KlfsWholeRecording : public ::testing::Test {
protected:
    VirtualClock clock;
    std::string img;
    void SetUp() override
    {
        img = work() + "/whole.img";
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
};

// A recording written through a path: its 262144-byte header first, then the data;
// the header's first bytes are then written through the recording's index path.
kl_file_info write_with_header(uint32_t channelFrom1, const std::vector<uint8_t>& data,
                               const std::vector<uint8_t>& header)
{
    char path[128];
    std::snprintf(path, sizeof path, "/idea0/2026-12-14/%u/10.00.00-10.05.00[M].kav", channelFrom1);
    kl_file_handle* w = kl_fopen(path, "wb");
    EXPECT_NE(w, nullptr);
    if (!w) {
        return {};
    }
    EXPECT_EQ(kl_fwrite(data.data(), 1, data.size(), w), data.size());
    g_now += 30;
    EXPECT_EQ(kl_fclose(w), 0);
    g_now += 5;
    auto found = search(channelFrom1 - 1);
    EXPECT_EQ(found.size(), 1u);
    if (found.empty()) {
        return {};
    }
    if (!header.empty()) {
        std::string idx = kl_file_path(found[0]);
        idx = idx.substr(0, idx.size() - 4) + ".idx";
        kl_file_handle* x = kl_fopen(idx.c_str(), "wb");
        EXPECT_NE(x, nullptr) << idx;
        if (x) {
            EXPECT_EQ(kl_fwrite(header.data(), 1, header.size(), x), header.size());
            EXPECT_EQ(kl_fclose(x), 0);
        }
    }
    return found[0];
}

TEST_F(KlfsWholeRecording, PositionsCountTheHeaderAndReadingStartsBehindIt)
{
    const auto data = pattern(300000, 1);
    const std::vector<uint8_t> header = {'K', 'L', 'I', 'I', 1, 2, 3, 4};
    const kl_file_info f = write_with_header(2, data, header);
    const kl_file_info plain = [] {
        EXPECT_EQ(record(0, 0, 5, pattern(70000, 2)), 0); // no header sectors
        return search(5).at(0);
    }();
    ide_close_all();
    ASSERT_EQ(host_init({img}), 1);

    kl_file_handle* h = kl_fopen(kl_file_path(f).c_str(), "rb");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(kl_ftell(h), long(kHeader));
    std::vector<uint8_t> got(1000);
    ASSERT_EQ(kl_fread(got.data(), 1, got.size(), h), got.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
    // The header is part of the file: position 0 is its first byte.
    ASSERT_EQ(kl_fseek(h, 0, SEEK_SET), 0);
    ASSERT_EQ(kl_fread(got.data(), 1, header.size(), h), header.size());
    EXPECT_TRUE(std::equal(header.begin(), header.end(), got.begin()));
    // The end is the whole recording: header, data, the flush's padding to whole KB.
    ASSERT_EQ(kl_fseek(h, 0, SEEK_END), 0);
    const long end = kl_ftell(h);
    EXPECT_EQ(end, long(kHeader + (data.size() + 1023) / 1024 * 1024));
    EXPECT_EQ(kl_fread(got.data(), 1, 1, h), 0u);
    EXPECT_EQ(kl_fseek(h, 1, SEEK_END), -1); // past the end: refused, the position stays
    EXPECT_EQ(kl_ftell(h), end);
    // Every byte from the first one, in pieces that cross buffers and clusters.
    ASSERT_EQ(kl_fseek(h, 0, SEEK_SET), 0);
    std::vector<uint8_t> all;
    std::vector<uint8_t> piece(7001);
    size_t n;
    while ((n = kl_fread(piece.data(), 1, piece.size(), h)) > 0) {
        all.insert(all.end(), piece.begin(), piece.begin() + long(n));
    }
    ASSERT_EQ(all.size(), size_t(end));
    EXPECT_TRUE(std::equal(header.begin(), header.end(), all.begin()));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), all.begin() + long(kHeader)));
    EXPECT_EQ(kl_fclose(h), 0);

    // A recording without header sectors starts at 0, as before.
    kl_file_handle* p = kl_fopen(kl_file_path(plain).c_str(), "rb");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(kl_ftell(p), 0);
    ASSERT_EQ(kl_fseek(p, 0, SEEK_END), 0);
    EXPECT_EQ(kl_ftell(p), long((70000 + 511) / 512 * 512));
    EXPECT_EQ(kl_fclose(p), 0);
}

TEST_F(KlfsWholeRecording, ReadsGoThroughTheFileLayer)
{
    const auto data = pattern(400000, 3);
    const kl_file_info f = write_with_header(3, data, {});
    ide_close_all();
    ASSERT_EQ(host_init({img}), 1);
    kl_file_handle* h = kl_fopen(kl_file_path(f).c_str(), "rb");
    ASSERT_NE(h, nullptr);
    // Placed on the recording's head by the file layer.
    EXPECT_EQ(h->cur_cluster, f.first_cluster);
    EXPECT_EQ(h->first_cluster, f.first_cluster);
    uint32_t sector = 0;
    // A large aligned read goes straight from the file layer: it stands behind the bytes
    // read, and nothing is buffered.
    std::vector<uint8_t> got(32768);
    ASSERT_EQ(kl_fread(got.data(), 1, got.size(), h), got.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
    ASSERT_EQ(kl_file_tell(h, &sector), 0);
    EXPECT_EQ(uint64_t(sector) * 512, kHeader + got.size());
    EXPECT_EQ(h->bufStart, ~uint64_t(0));
    // A small read fills the buffer from the sector that holds the position.
    ASSERT_EQ(kl_fseek(h, long(kHeader + 131072 - 100), SEEK_SET), 0);
    ASSERT_EQ(kl_fread(got.data(), 1, 200, h), 200u);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 200, data.begin() + 131072 - 100));
    EXPECT_EQ(h->bufStart, (kHeader + 131072 - 100) / 512 * 512);
    // A seek outside the buffer moves the file layer there at once.
    ASSERT_EQ(kl_fseek(h, long(kHeader + 3 * 65536), SEEK_SET), 0);
    ASSERT_EQ(kl_file_tell(h, &sector), 0);
    EXPECT_EQ(uint64_t(sector) * 512, kHeader + 3 * 65536);
    EXPECT_EQ(kl_fclose(h), 0);
}

TEST_F(KlfsWholeRecording, ARecordingGrowsWhileItIsRead)
{
    kl_driver* d = get_pdp(0, 0);
    const uint32_t spc = d->p.sec_pre_clus;
    kl_file_handle* w = nullptr;
    ASSERT_EQ(kl_file_create(6, 2, 0, 3, 0, 0, d->p.driver_type, &w), 0);
    const auto data = pattern(size_t(spc) * 512 * 3, 4);
    ASSERT_EQ(kl_file_write(w, data.data(), spc + 8), 0);
    kl_file_info fi{};
    ASSERT_EQ(kl_fill_file_info(d, w->first_cluster, &fi), 0);

    kl_file_handle* r = kl_fopen(kl_file_path(fi).c_str(), "rb");
    ASSERT_NE(r, nullptr);
    std::vector<uint8_t> all, piece(5000);
    size_t n;
    auto drain = [&] {
        while ((n = kl_fread(piece.data(), 1, piece.size(), r)) > 0) {
            all.insert(all.end(), piece.begin(), piece.begin() + long(n));
        }
    };
    drain();
    ASSERT_EQ(all.size(), size_t(spc + 8) * 512);
    // Two more clusters are written while the handle stays open: reading goes on to the
    // newest length, and the end is the newest end.
    ASSERT_EQ(kl_file_write(w, data.data() + size_t(spc + 8) * 512, 2 * spc - 8), 0);
    drain();
    ASSERT_EQ(all.size(), data.size());
    EXPECT_EQ(all, data);
    ASSERT_EQ(kl_fseek(r, 0, SEEK_SET), 0);
    ASSERT_EQ(kl_fseek(r, 0, SEEK_END), 0);
    EXPECT_EQ(kl_ftell(r), long(data.size()));
    // A seek from the end asks for the length again too.
    std::vector<uint8_t> more = pattern(size_t(spc) * 512, 5);
    ASSERT_EQ(kl_file_write(w, more.data(), spc), 0);
    ASSERT_EQ(kl_fseek(r, -512, SEEK_END), 0);
    EXPECT_EQ(kl_ftell(r), long(data.size() + more.size() - 512));
    ASSERT_EQ(kl_fread(piece.data(), 1, 512, r), 512u);
    EXPECT_TRUE(std::equal(piece.begin(), piece.begin() + 512, more.end() - 512));
    EXPECT_EQ(kl_fclose(r), 0);
    EXPECT_EQ(kl_file_close(w), 0);
}

// kl_file_open_near copied its source whole: from a write handle the copy was a write
// handle whose close wrote the writer's counters into the other channel's recording;
// from a suspended one it could not be closed at all.
TEST_F(KlfsWholeRecording, NearHandlesAreReadHandlesWhateverTheirSource)
{
    kl_driver* d = get_pdp(0, 0);
    const uint32_t spc = d->p.sec_pre_clus;
    const auto data = pattern(size_t(spc) * 512, 6);
    for (bool suspend : {false, true}) {
        const size_t open = kl_file_handle_count();
        // Two channels written side by side, a cluster each in turn.
        kl_file_handle* a = nullptr;
        kl_file_handle* b = nullptr;
        ASSERT_EQ(kl_file_create(1, 2, 0, 3, 0, 0, d->p.driver_type, &a), 0);
        ASSERT_EQ(kl_file_create(2, 2, 0, 3, 0, 0, d->p.driver_type, &b), 0);
        ASSERT_EQ(kl_file_write(a, data.data(), spc), 0);
        ASSERT_EQ(kl_file_write(b, data.data(), spc), 0);
        g_now += 10;
        ASSERT_EQ(kl_file_write(a, data.data(), spc / 2), 0);
        ASSERT_EQ(kl_file_write(b, data.data(), 10), 0);
        kl_dir_item before{};
        ASSERT_EQ(get_dir_item_info(d, a->first_cluster, &before), 0);
        if (suspend) {
            kl_time t = 0;
            kl_time_now(&t);
            ASSERT_EQ(kl_file_suspend(b, t), 0);
        }
        kl_file_handle* n = nullptr;
        ASSERT_EQ(kl_file_open_near(b, 1, &n), 0) << suspend;
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->state, KL_FILE_READ);
        EXPECT_EQ(n->first_cluster, a->first_cluster);
        EXPECT_EQ(kl_file_close(n), 0);
        EXPECT_EQ(kl_file_handle_count(), open + 2) << suspend; // only the writers are left
        kl_dir_item after{};
        ASSERT_EQ(get_dir_item_info(d, a->first_cluster, &after), 0);
        EXPECT_EQ(after.item_num, before.item_num) << suspend;
        EXPECT_EQ(after.end_length, before.end_length) << suspend;
        if (suspend) {
            ASSERT_EQ(kl_file_resume(b, d->p.driver_type), 0);
        }
        EXPECT_EQ(kl_file_close(a), 0);
        EXPECT_EQ(kl_file_close(b), 0);
        EXPECT_EQ(kl_file_handle_count(), open);
        g_now += 10;
    }
    // Only the states a close frees are handed out.
    EXPECT_EQ(kl_file_get_handle(KL_FILE_FREE, 256), nullptr);
    EXPECT_EQ(kl_file_get_handle(KL_FILE_SUSPENDED, 256), nullptr);
}

TEST_F(KlfsWholeRecording, AnInitialisationClosesTheHandlesItDrops)
{
    ASSERT_EQ(record(0, 0, 3, pattern(200000, 8)), 0);
    const kl_file_info f = search(3).at(0);
    ASSERT_EQ(kl_file_handle_count(), 0u);
    kl_file_handle* r = kl_fopen(kl_file_path(f).c_str(), "rb");
    ASSERT_NE(r, nullptr);
    kl_file_handle* fh = nullptr;
    ASSERT_EQ(kl_file_open(&fh, 1, 0), 0);
    kl_find_record rec{};
    const int listing = kl_findfirst("/idea0", &rec);
    ASSERT_GE(listing, 0);
    int rh = -1;
    ASSERT_EQ(kl_rec_open(0, 0, 9, 2, 0, 0, &rh), 0);
    ASSERT_EQ(kl_rec_write(rh, pattern(1000, 9).data(), 1000), 0);
    EXPECT_EQ(kl_file_handle_count(), 4u);

    ASSERT_EQ(recorder_init({img}), 1);
    EXPECT_EQ(kl_file_handle_count(), 0u);
    // The old handles are unknown now: every call refuses them.
    uint8_t b[16];
    EXPECT_EQ(kl_fread(b, 1, sizeof b, r), 0u);
    EXPECT_EQ(kl_fclose(r), -1);
    EXPECT_EQ(kl_file_read(fh, b, 1), KL_ERR_END);
    EXPECT_EQ(kl_findnext(listing, &rec), -1);
    EXPECT_EQ(kl_rec_write(rh, b, sizeof b), KL_ERR_PARAM);
    EXPECT_EQ(kl_rec_close(rh), KL_ERR_PARAM);
    // And the table takes new ones.
    r = kl_fopen(kl_file_path(f).c_str(), "rb");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(kl_file_handle_count(), 1u);
    EXPECT_EQ(kl_fclose(r), 0);
}

} // namespace
} // namespace KlfsWholeRecordingTest_cpp
