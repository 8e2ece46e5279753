// Recording read handles opened through virtual paths: their buffer comes from the
// adapter's pools and goes back at close; reads of every size return the written bytes.
#include "KlfsTestUtil.h"
#include "KlfsInternal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace KlfsReadBufferTest_cpp {
using namespace klplay;
using namespace klfs_test;
namespace {

class KlfsReadBuffer : public ::testing::Test {
protected:
    VirtualClock clock;
    std::string img;
    std::vector<uint8_t> video, picture;

    void SetUp() override
    {
        img = work() + "/readbuf.img";
        make_image(img, kDiskBytes);
        stamp_magic(img, 0);
        ASSERT_EQ(recorder_init({img}), 1);
        video = pattern(400000, 11); // several 128 KB clusters
        picture = pattern(70000, 12);
        ASSERT_EQ(record(0, 0, 3, video), 0);
        g_now += 60;
        int h = -1;
        ASSERT_EQ(kl_rec_open(0, 0, 4, 0, 0, 3, &h), 0); // a picture: no video
        ASSERT_EQ(kl_rec_write(h, picture.data(), uint32_t(picture.size())), 0);
        ASSERT_EQ(kl_rec_close(h), 0);
        ASSERT_EQ(host_init({img}), 1);
    }
    void TearDown() override
    {
        ide_close_all();
        kl_set_host_mode(0);
        ide_set_disk_list({});
    }
    kl_file_info find(uint32_t channel)
    {
        std::vector<kl_file_info> v = search(channel);
        EXPECT_EQ(v.size(), 1u);
        return v.empty() ? kl_file_info{} : v[0];
    }
};

} // namespace

TEST_F(KlfsReadBuffer, HandlesTakeTheirBufferFromThePoolAndGiveItBack)
{
    struct Case {
        uint32_t channel;
        KlfsBufferPool* pool;
    };
    for (const Case& c : {Case{3, &kl_large_pool()}, Case{4, &kl_small_pool()}}) {
        SCOPED_TRACE(c.channel);
        kl_file_info f = find(c.channel);
        std::string path = kl_file_path(f);
        kl_file_handle* h = kl_fopen(path.c_str(), "rb");
        ASSERT_NE(h, nullptr);
        const size_t chunks = c.pool->chunk_count();
        const size_t freeWhileOpen = c.pool->free_count();
        ASSERT_NE(h->block.data, nullptr);
        EXPECT_EQ(h->block.pool, c.pool);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(h->block.data) % 512, 0u);
        void* first = h->block.block;
        EXPECT_EQ(kl_fclose(h), 0);
        EXPECT_EQ(c.pool->free_count(), freeWhileOpen + 1);
        // Opening and closing again and again reuses the same block: the pool never grows.
        for (int i = 0; i < 50; ++i) {
            h = kl_fopen(path.c_str(), "rb");
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(h->block.block, first);
            uint8_t b[100];
            EXPECT_EQ(kl_fread(b, 1, sizeof b, h), sizeof b);
            EXPECT_EQ(kl_fclose(h), 0);
        }
        EXPECT_EQ(c.pool->chunk_count(), chunks);
        // Several open at once each get their own block; all come back.
        std::vector<kl_file_handle*> hs;
        for (int i = 0; i < 9; ++i) {
            hs.push_back(kl_fopen(path.c_str(), "rb"));
            ASSERT_NE(hs.back(), nullptr);
        }
        for (size_t i = 0; i < hs.size(); ++i) {
            for (size_t j = i + 1; j < hs.size(); ++j) {
                EXPECT_NE(hs[i]->block.block, hs[j]->block.block);
            }
        }
        for (auto* x : hs) {
            EXPECT_EQ(kl_fclose(x), 0);
        }
        // No block is held by a closed handle: as many free as before the handles opened.
        EXPECT_GE(c.pool->free_count(), freeWhileOpen + 1);
    }
}

TEST_F(KlfsReadBuffer, EveryReadSizeAndSeekReturnsTheWrittenBytes)
{
    kl_file_info f = find(3);
    // Sizes around the buffer: small, unaligned, half the buffer (buffered), just over
    // half (direct when aligned), a whole buffer, and more than one.
    for (size_t chunk : {size_t(1), size_t(100), size_t(511), size_t(512), size_t(4096), size_t(16384),
                         size_t(16896), size_t(32768), size_t(32769), size_t(65536), size_t(131072 + 512)}) {
        SCOPED_TRACE(chunk);
        EXPECT_TRUE(same_prefix(read_all(f, chunk), video));
    }
    kl_file_handle* h = kl_fopen(kl_file_path(f).c_str(), "rb");
    ASSERT_NE(h, nullptr);
    // Mixed reads and seeks back and forth across buffer and cluster boundaries.
    struct Step {
        int64_t seek;
        size_t n;
    };
    const Step steps[] = {{0, 10},       {131060, 40},   {131072 - 512, 32768}, {5, 16384}, {300000, 1},
                          {299999, 3},   {131072, 512},  {0, 32768},            {32768, 100}, {399900, 100}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.seek);
        ASSERT_EQ(kl_fseek(h, long(s.seek), SEEK_SET), 0);
        std::vector<uint8_t> b(s.n);
        ASSERT_EQ(kl_fread(b.data(), 1, s.n, h), s.n);
        EXPECT_EQ(std::memcmp(b.data(), video.data() + s.seek, s.n), 0);
        EXPECT_EQ(kl_ftell64(h), int64_t(s.seek + int64_t(s.n)));
    }
    // At the end a read returns what is left, then nothing.
    ASSERT_EQ(kl_fseek(h, -10, SEEK_END), 0);
    uint8_t b[64];
    EXPECT_EQ(kl_fread(b, 1, sizeof b, h), 10u);
    EXPECT_EQ(kl_fread(b, 1, sizeof b, h), 0u);
    // Items count whole: 3 items of 4 bytes from 10 bytes left give 2.
    ASSERT_EQ(kl_fseek(h, -10, SEEK_END), 0);
    EXPECT_EQ(kl_fread(b, 4, 3, h), 2u);
    EXPECT_EQ(kl_fclose(h), 0);
    // Pictures read through the small buffer the same way.
    kl_file_info p = find(4);
    for (size_t chunk : {size_t(7), size_t(2048), size_t(2560), size_t(4096), size_t(70000)}) {
        SCOPED_TRACE(chunk);
        EXPECT_TRUE(same_prefix(read_all(p, chunk), picture));
    }
}
}  // namespace KlfsReadBufferTest_cpp
