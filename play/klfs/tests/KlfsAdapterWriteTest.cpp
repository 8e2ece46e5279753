// Writing through virtual paths in host mode: a new recording with its header, seeks
// back into written bytes, player-directory entries and the index save area.
#include "KlfsInternal.h"
#include "KlfsTestUtil.h"

#include <cstdlib>

// This file's own names, apart from the other test sources built with it.
namespace KlfsAdapterWriteTest_cpp {
using namespace klfs_test;
namespace {

class KlfsAdapterWrite : public ::testing::Test {
protected:
    VirtualClock clock;
    std::string img;
    void SetUp() override
    {
        img = work() + "/adapter_write.img";
        make_image(img, kDiskBytes);
        stamp_magic(img, 0);
        ASSERT_EQ(recorder_init({img}), 1);
        ide_close_all();
        ASSERT_EQ(host_init({img}), 1);
    }
    void TearDown() override
    {
        ide_close_all();
        kl_set_host_mode(0);
        ide_set_disk_list({});
    }
};

std::vector<uint8_t> read_path(const std::string& path, size_t chunk = 4096)
{
    std::vector<uint8_t> out;
    kl_file_handle* h = kl_fopen(path.c_str(), "rb");
    if (!h) {
        return out;
    }
    std::vector<uint8_t> buf(chunk);
    size_t n;
    while ((n = kl_fread(buf.data(), 1, chunk, h)) > 0) {
        out.insert(out.end(), buf.begin(), buf.begin() + long(n));
    }
    kl_fclose(h);
    return out;
}

} // namespace

TEST_F(KlfsAdapterWrite, RecordingWrittenThroughAPathReadsBackWithItsHeader)
{
    const std::string path = "/idea0/2026-12-14/3/10.00.00-10.05.00[M].kav";
    kl_file_handle* w = kl_fopen(path.c_str(), "wb");
    ASSERT_NE(w, nullptr);
    auto data = pattern(400000, 21);
    // Odd pieces through the buffer, one large aligned piece straight to the disk.
    void* aligned = std::aligned_alloc(512, 65536);
    std::memcpy(aligned, data.data() + 102400, 65536);
    size_t off = 0;
    for (size_t piece : {size_t(1), size_t(999), size_t(40000), size_t(61400)}) {
        ASSERT_EQ(kl_fwrite(data.data() + off, 1, piece, w), piece);
        off += piece;
    }
    ASSERT_EQ(off, 102400u);
    // Sector-aligned position, length and memory: the large piece bypasses the buffer.
    ASSERT_EQ(kl_fwrite(aligned, 65536, 1, w), 1u);
    off += 65536;
    ASSERT_EQ(kl_fwrite(data.data() + off, 1, data.size() - off, w), data.size() - off);
    EXPECT_EQ(kl_ftell(w), long(262144 + data.size()));
    // Seeking past the end fails and keeps the position.
    EXPECT_EQ(kl_fseek(w, 10, SEEK_END), -1);
    EXPECT_EQ(kl_ftell(w), long(262144 + data.size()));
    // Back into written bytes: a patch of the data and the header's first bytes.
    ASSERT_EQ(kl_fseek(w, 262144 + 70000, SEEK_SET), 0);
    const uint8_t patch[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(kl_fwrite(patch, 1, sizeof patch, w), sizeof patch);
    ASSERT_EQ(kl_fseek(w, 0, SEEK_SET), 0);
    ASSERT_EQ(kl_fwrite("HEADER", 1, 6, w), 6u);
    ASSERT_EQ(kl_fclose(w), 0);
    std::free(aligned);
    std::memcpy(data.data() + 70000, patch, sizeof patch);

    // A fresh host-mode mount finds it closed, with the written bytes behind the header
    // and the last kilobyte filled up with 0xFF.
    ide_close_all();
    ASSERT_EQ(host_init({img}), 1);
    auto found = search();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].channel, 2u);
    EXPECT_EQ(found[0].type, 2);
    auto got = read_all(found[0], 32768);
    ASSERT_EQ(got.size(), (data.size() + 1023) / 1024 * 1024);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + long(data.size()), got.end(), [](uint8_t b) { return b == 0xFF; }));
    kl_driver* d = get_pdp(0, 0);
    auto head = read_at(img, (d->p.start_sector + d->p.data_offset + uint64_t(found[0].first_cluster) * 256) * 512, 6);
    EXPECT_EQ(std::string(head.begin(), head.end()), "HEADER");
}

TEST_F(KlfsAdapterWrite, PlayerEntriesKeepTheirBytesAndStayInTheirArea)
{
    EXPECT_EQ(kl_fopen("/idea0/player/cfg.bin", "rb"), nullptr); // no directory yet
    kl_file_handle* w = kl_fopen("/idea0/player/cfg.bin", "wb");
    ASSERT_NE(w, nullptr);
    auto a = pattern(700, 1);
    // Two small writes inside one sector keep each other's bytes.
    ASSERT_EQ(kl_fwrite(a.data(), 1, 10, w), 10u);
    ASSERT_EQ(kl_fwrite(a.data() + 10, 1, 690, w), 690u);
    ASSERT_EQ(kl_fclose(w), 0);
    w = kl_fopen("/idea0/player/b", "wb");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(kl_fwrite("0123456789", 1, 10, w), 10u);
    ASSERT_EQ(kl_fclose(w), 0);
    EXPECT_EQ(read_path("/idea0/player/cfg.bin"), a);
    auto b = read_path("/idea0/player/b");
    EXPECT_EQ(std::string(b.begin(), b.end()), "0123456789");
    kl_file_handle* r = kl_fopen("/idea0/player/cfg.bin", "rb");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(kl_fseek(r, 0, SEEK_END), 0);
    EXPECT_EQ(kl_ftell(r), 700);
    kl_fclose(r);
    // The directory sector: two entries, the second at the boundary after the first.
    kl_driver* d = get_pdp(0, 0);
    auto dir = read_at(img, (d->p.start_sector + d->p.player_offset) * 512, 512);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dir.data())), "PLAYER2.0");
    EXPECT_EQ(dir[16], 2);
    EXPECT_EQ(dir[44] | dir[45] << 8, 512);
    EXPECT_EQ(dir[44 + 28] | dir[45 + 28] << 8, 1536);

    // Writing a name again leaves it alone in the directory.
    w = kl_fopen("/idea0/player/cfg.bin", "wb");
    ASSERT_NE(w, nullptr);
    // An entry never writes past the player area.
    const size_t area = size_t(d->p.player_size) * 512;
    std::vector<uint8_t> big(area + 4096, 0x5A);
    EXPECT_EQ(kl_fwrite(big.data(), 1, big.size(), w), area - 512);
    ASSERT_EQ(kl_fclose(w), 0);
    EXPECT_EQ(kl_fopen("/idea0/player/b", "rb"), nullptr);
    EXPECT_EQ(read_path("/idea0/player/cfg.bin", 65536).size(), area - 512);
    EXPECT_EQ(kl_fopen(("/idea0/player/" + std::string(20, 'n')).c_str(), "wb"), nullptr);
}

TEST_F(KlfsAdapterWrite, IndexSaveAreaIsABoundedByteStream)
{
    kl_driver* d = get_pdp(0, 0);
    const long size = long(d->p.index_save_size) * 512;
    kl_file_handle* w = kl_fopen("/idea0/FreeUsedArea1", "wb");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(kl_fseek(w, size - 100, SEEK_SET), 0);
    auto tail = pattern(200, 5);
    EXPECT_EQ(kl_fwrite(tail.data(), 1, tail.size(), w), 100u); // cut at the area's end
    EXPECT_EQ(kl_fwrite(tail.data(), 1, 1, w), 0u);
    ASSERT_EQ(kl_fclose(w), 0);
    kl_file_handle* r = kl_fopen("/idea0/FreeUsedArea1", "rb");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(kl_fseek(r, size - 100, SEEK_SET), 0);
    uint8_t got[200];
    ASSERT_EQ(kl_fread(got, 1, sizeof got, r), 100u);
    EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 100, got));
    kl_fclose(r);
    // The bytes are on the image itself.
    auto disk = read_at(img, (d->p.start_sector + d->p.index_save_offset) * 512 + uint64_t(size) - 100, 100);
    EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 100, disk.begin()));
}

TEST_F(KlfsAdapterWrite, StatisticsAndTheCleanFormat)
{
    kl_driver* d = get_pdp(0, 0);
    uint64_t f1 = 0, total = 0, f2 = 0;
    ASSERT_EQ(kl_statfs("/mnt/idea0/whatever", &f1, &total, &f2), 0);
    EXPECT_EQ(total, uint64_t(d->p.total_clus) * d->p.sec_pre_clus * 512);
    EXPECT_EQ(f1, f2);
    EXPECT_LE(f1, total);
    EXPECT_EQ(kl_statfs("/idea3", &f1, &total, &f2), -1);
    EXPECT_EQ(kl_statfs("nothing", &f1, &total, &f2), -1);
    // Outside host mode, or on a disk without the magic, nothing is written.
    kl_set_host_mode(0);
    EXPECT_EQ(kl_format_clean(0), -1);
    kl_set_host_mode(1);
    ASSERT_EQ(kl_format_clean(0), 0);
    auto head = read_at(img, 0, 4096 * 512);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(head.data() + 512), 31), "WINDOWS CLEAN KLFS4.1 KEY WORDS");
    EXPECT_TRUE(std::all_of(head.begin(), head.begin() + 512, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(head.begin() + 1024, head.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(kl_format_clean(0), -1); // no magic any more
}

TEST_F(KlfsAdapterWrite, LinesThroughAPlayerEntry)
{
    kl_file_handle* w = kl_fopen("/idea0/player/lines.txt", "wb");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(kl_fputs("first line\n", w), 11);
    EXPECT_EQ(kl_fputs("second\n", w), 7);
    EXPECT_EQ(kl_fputs("", w), 0);
    ASSERT_EQ(kl_fclose(w), 0);
    kl_file_handle* r = kl_fopen("/idea0/player/lines.txt", "rb");
    ASSERT_NE(r, nullptr);
    char line[64];
    ASSERT_NE(kl_fgets(line, 1, r), nullptr); // room for the terminator only
    EXPECT_STREQ(line, "");
    ASSERT_NE(kl_fgets(line, sizeof line, r), nullptr);
    EXPECT_STREQ(line, "first line\n");
    ASSERT_NE(kl_fgets(line, 4, r), nullptr);
    EXPECT_STREQ(line, "sec");
    ASSERT_NE(kl_fgets(line, sizeof line, r), nullptr);
    EXPECT_STREQ(line, "ond\n");
    EXPECT_EQ(kl_fgets(line, sizeof line, r), nullptr);
    kl_fclose(r);
}

TEST_F(KlfsAdapterWrite, WorkDirectoryRecord)
{
    kl_driver* d = get_pdp(0, 0);
    kl_file_handle* h = kl_fopen("/idea0/DVRWorkDirectory", "rb");
    ASSERT_NE(h, nullptr);
    // A one-byte read writes one byte, not the whole record.
    std::vector<uint8_t> small(8, 0xEE);
    EXPECT_EQ(kl_fread(small.data(), 1, 1, h), 1u);
    EXPECT_TRUE(std::all_of(small.begin() + 1, small.end(), [](uint8_t b) { return b == 0xEE; }));
    uint8_t r[300];
    ASSERT_EQ(kl_fread(r, 300, 1, h), 1u);
    auto u32 = [&](size_t o) { return uint32_t(r[o]) | uint32_t(r[o + 1]) << 8 | uint32_t(r[o + 2]) << 16 | uint32_t(r[o + 3]) << 24; };
    EXPECT_EQ(u32(36), d->p.driver_type);
    EXPECT_EQ(u32(236), 2000u); // the empty time: 2000-01-01
    EXPECT_EQ(u32(240), 1u);
    EXPECT_EQ(u32(244), 1u);
    // Writing a new name and type saves them.
    std::memcpy(r, "front door\0", 11);
    r[36] = 5;
    ASSERT_EQ(kl_fwrite(r, 300, 1, h), 1u);
    EXPECT_EQ(kl_fwrite(r, 100, 1, h), 0u); // not a whole record
    r[36] = 99;
    EXPECT_EQ(kl_fwrite(r, 300, 1, h), 0u); // not a driver type
    kl_fclose(h);
    ide_close_all();
    ASSERT_EQ(host_init({img}), 1);
    d = get_pdp(0, 0);
    EXPECT_STREQ(d->p.partition_name, "front door");
    EXPECT_EQ(d->p.driver_type, 5u);
}
}  // namespace KlfsAdapterWriteTest_cpp
