// The adapter's buffer pools: growth by chunks, reuse of given-back blocks, the blocks
// that handles take and give back, and opens from many threads at once.
#include "KlfsInternal.h"
#include "KlfsTestUtil.h"

#include <mutex>
#include <set>
#include <thread>

// This file's own names, apart from the other test sources built with it.
namespace KlfsBufferPoolTest_cpp {
using namespace klfs_test;
namespace {

// The log sink is a plain function pointer and can carry no state of its own, so the captured
// lines need storage at namespace scope. A test that reads them has to clear them first.
std::vector<std::string> g_lines;
void capture(int, const char* line) { g_lines.emplace_back(line); }

} // namespace

TEST(KlfsBufferPool, GrowsByChunksAndReusesWhatIsGivenBack)
{
    // Clearing and hooking up the sink come before the pool exists, so that its very first growth
    // is caught.
    g_lines.clear();
    kl_set_log_sink(capture, 9);
    std::set<void*> seen;
    {
        KlfsBufferPool pool(4608);
        EXPECT_EQ(pool.chunk_count(), 0u);
        std::vector<void*> taken;
        // Five takes from chunks of four: the first take brings one chunk, the fifth finds it used
        // up and brings a second. Eight elements less five taken leaves the three free ones
        // expected below.
        for (int i = 0; i < 5; ++i) {
            void* b = pool.take();
            ASSERT_NE(b, nullptr);
            std::memset(b, 0xA5, 4608); // the whole element is usable
            taken.push_back(b);
            seen.insert(b);
        }
        EXPECT_EQ(seen.size(), 5u);
        EXPECT_EQ(pool.chunk_count(), 2u); // 4 elements a chunk
        EXPECT_EQ(pool.free_count(), 3u);
        for (void* b : taken) {
            pool.give(b);
        }
        EXPECT_EQ(pool.free_count(), 8u);
        // Taking eight again grows nothing and gives only blocks seen before.
        for (int i = 0; i < 8; ++i) {
            // Three of the eight elements were free but had not been handed out so far, so the set
            // grows from five to eight here. A ninth address would mean that the pool had
            // allocated instead of reusing.
            void* b = pool.take();
            seen.insert(b);
        }
        EXPECT_EQ(seen.size(), 8u);
        EXPECT_EQ(pool.chunk_count(), 2u);
        EXPECT_EQ(pool.free_count(), 0u);
        // One element a chunk from here on.
        pool.set_per_chunk(1);
        EXPECT_EQ(pool.per_chunk(), 1u);
        // The free list is empty at this point, so this take has to grow the pool. The new chunk
        // holds a single element, which goes straight out and leaves nothing free.
        ASSERT_NE(pool.take(), nullptr);
        EXPECT_EQ(pool.chunk_count(), 3u);
        EXPECT_EQ(pool.free_count(), 0u);
        // Zero does not take effect and the count stays at one, since a chunk without elements
        // could not serve a take.
        pool.set_per_chunk(0);
        EXPECT_EQ(pool.per_chunk(), 1u);
    } // destroying the pool frees every chunk (checked by the sanitizer builds)
    // The sink is removed before the comparison, so that later tests add nothing to the list.
    kl_set_log_sink(nullptr, 0);
    // Each chunk is its elements plus 8 bytes: 4 * 4608 + 8 = 18440, and 4608 + 8 = 4616 after the
    // change to one element. Exactly three lines also shows that the takes served from given-back
    // blocks logged no growth.
    const std::vector<std::string> want = {"buffer grow 18440 bytes\n", "buffer grow 18440 bytes\n",
                                           "buffer grow 4616 bytes\n"};
    EXPECT_EQ(g_lines, want);
}

TEST(KlfsBufferPool, BlocksGiveAlignedBuffersOfTheirSize)
{
    for (uint32_t size : {KL_SMALL_BUFFER, KL_LARGE_BUFFER}) {
        // Both pools are shared by the whole process and may have been used by earlier tests, so
        // the checks below compare free counts with an earlier reading and not with fixed numbers.
        KlfsBufferPool& pool = size == KL_SMALL_BUFFER ? kl_small_pool() : kl_large_pool();
        EXPECT_EQ(pool.element_size(), size + 512);
        std::vector<kl_pool_block> blocks(9);
        for (auto& b : blocks) {
            ASSERT_TRUE(b.take(size));
            EXPECT_EQ(b.size, size);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data) % 512, 0u);
            // The strict comparison means that data is moved on even when the block itself is
            // aligned, then by the full 512. A block 8 bytes past a boundary is moved by 504. The
            // 512 spare bytes of an element cover both cases, as the next check confirms.
            EXPECT_GT(b.data, static_cast<uint8_t*>(b.block));
            EXPECT_LE(b.data + b.size, static_cast<uint8_t*>(b.block) + pool.element_size());
            std::memset(b.data, 0x5A, b.size);
        }
        // Read while all nine blocks are out, so giving them back must raise the count by exactly
        // nine.
        const size_t freeBefore = pool.free_count();
        blocks.clear(); // each block goes back
        EXPECT_EQ(pool.free_count(), freeBefore + 9);
        // A copied holder holds nothing of its own: the block goes back once.
        kl_pool_block a;
        ASSERT_TRUE(a.take(size));
        {
            // Had the copy taken over the pointer, its destructor would give back a block that the
            // first holder still uses, and the count below would already be nine up instead of
            // eight.
            kl_pool_block copy(a);
            EXPECT_EQ(copy.block, nullptr);
        }
        EXPECT_EQ(pool.free_count(), freeBefore + 8);
        a.release();
        EXPECT_EQ(pool.free_count(), freeBefore + 9);
    }
}

namespace {

// Sets up one disk image with a single 9000-byte recording, then works out the paths of its index
// and of the summary in the same directory, which the tests open as small-buffer handles.
class KlfsPoolHandles : public ::testing::Test {
protected:
    VirtualClock clock;
    std::string img;
    std::string idx;
    std::string summary;
    void SetUp() override
    {
        // In UTC this time falls on the day named in the path written below.
        g_now = 1797261253;
        img = work() + "/pool_handles.img";
        make_image(img, kDiskBytes);
        stamp_magic(img, 0);
        ASSERT_EQ(recorder_init({img}), 1);
        // The recorder's disks are closed before the host side mounts the same image.
        ide_close_all();
        ASSERT_EQ(host_init({img}), 1);
        kl_file_handle* w = kl_fopen("/idea0/2026-12-14/1/10.00.00-10.05.00[A].kav", "wb");
        ASSERT_NE(w, nullptr);
        auto data = pattern(9000, 1);
        ASSERT_EQ(kl_fwrite(data.data(), 1, data.size(), w), data.size());
        ASSERT_EQ(kl_fclose(w), 0);
        auto found = search(0);
        ASSERT_EQ(found.size(), 1u);
        std::string p = kl_file_path(found[0]);
        // The paths come from the recording that the search found, not from the name it was
        // written under. Cutting four characters assumes an extension such as ".kav", so "x.kav"
        // becomes "x.idx".
        idx = p.substr(0, p.size() - 4) + ".idx";
        summary = p.substr(0, p.rfind('/')) + "/summary.idx";
    }
    void TearDown() override
    {
        // The concurrent test leaves its hooks installed, and they come from a local struct that
        // is gone by now. They are cleared before the calls below.
        kl_set_lock_hooks(nullptr);
        ide_close_all();
        kl_set_host_mode(0);
        ide_set_disk_list({});
    }
};

// Recursive, so that a thread already inside the lock may enter it again without blocking itself.
std::recursive_mutex g_fsLock;
void lock_fs() { g_fsLock.lock(); }
void unlock_fs() { g_fsLock.unlock(); }
void wake(int) {}

} // namespace

TEST_F(KlfsPoolHandles, HandlesTakeTheirBufferAndGiveItBack)
{
    KlfsBufferPool& small = kl_small_pool();
    KlfsBufferPool& large = kl_large_pool();
    // Opened before the counts are read, so that any growth this first small buffer causes is
    // already included in them.
    kl_file_handle* a = kl_fopen(idx.c_str(), "rb");
    ASSERT_NE(a, nullptr);
    const size_t smallFree = small.free_count();
    const size_t largeFree = large.free_count();
    const size_t largeChunks = large.chunk_count();
    const size_t smallChunks = small.chunk_count();
    kl_file_handle* b = kl_fopen(summary.c_str(), "rb");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->block.pool, &small);
    EXPECT_EQ(b->block.size, KL_SMALL_BUFFER);
    // A recording with video being written takes a large buffer.
    kl_file_handle* w = kl_fopen("/idea0/2026-12-14/2/10.00.00-10.05.00[A].kav", "wb");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->block.pool, &large);
    EXPECT_EQ(w->block.size, KL_LARGE_BUFFER);
    // Holds whether or not the open had to grow the pool. With four free and no growth, 3 + 1 = 4
    // + 0; with none free and one new chunk, 3 + 1 = 0 + 4.
    EXPECT_EQ(large.free_count() + 1, largeFree + 4 * (large.chunk_count() - largeChunks));
    ASSERT_EQ(kl_fclose(w), 0);
    ASSERT_EQ(kl_fclose(b), 0);
    ASSERT_EQ(kl_fclose(a), 0);
    // The starting count was read with the first handle's block already out. The second handle's
    // block only returns to where it was, and the first one's adds the extra one.
    EXPECT_EQ(small.free_count(), smallFree + 1);
    // Opening again reuses the block given back: the pool does not grow.
    for (int i = 0; i < 20; ++i) {
        kl_file_handle* h = kl_fopen(summary.c_str(), "rb");
        ASSERT_NE(h, nullptr);
        kl_fclose(h);
    }
    EXPECT_EQ(small.chunk_count(), smallChunks);
    // A failed open gives its block back.
    const size_t before = small.free_count();
    EXPECT_EQ(kl_fopen("/idea0/2026-12-14/1/23.59.58-23.59.59[A].idx", "rb"), nullptr);
    EXPECT_EQ(small.free_count(), before);
}

TEST_F(KlfsPoolHandles, ConcurrentOpensReadTheSameText)
{
    // The index text the threads read.
    {
        kl_file_handle* w = kl_fopen(idx.c_str(), "wb");
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(kl_fputs("index line\n", w), 11);
        ASSERT_EQ(kl_fclose(w), 0);
    }
    kl_lock_hooks_t hooks{wake, lock_fs, unlock_fs};
    kl_set_lock_hooks(&hooks);
    // Base for the bound at the end: six threads with two blocks each need twelve, which is three
    // chunks of four even if nothing was free at the start.
    const size_t chunksBefore = kl_small_pool().chunk_count();
    // The workers only count failures; the main thread checks the sum once all have been joined.
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 60; ++i) {
                // Each thread alternates between the two files, and odd and even threads are
                // offset by one, so both files are likely to be open at the same time.
                const bool useSummary = (i + t) % 2 == 0;
                kl_file_handle* h = kl_fopen(useSummary ? summary.c_str() : idx.c_str(), "rb");
                if (!h) {
                    ++bad;
                    continue;
                }
                char line[128] = {};
                if (!kl_fgets(line, sizeof line, h)) {
                    ++bad;
                } else if (!useSummary && std::strcmp(line, "index line\n") != 0) {
                    ++bad;
                } else if (useSummary && std::strncmp(line, "file=\"", 6) != 0) {
                    ++bad;
                }
                // Raw pool traffic beside the handles.
                kl_pool_block extra;
                // The holder gives its block back at the end of each round, after the handle has
                // been closed.
                if (!extra.take(KL_SMALL_BUFFER)) {
                    ++bad;
                }
                extra.data[0] = uint8_t(i);
                if (kl_fclose(h) != 0) {
                    ++bad;
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(bad.load(), 0);
    // At most two blocks a thread were out at once.
    EXPECT_LE(kl_small_pool().chunk_count(), chunksBefore + 3);
}

// Works on a pool of its own and installs no lock hooks, so the pool has to keep its free list
// consistent between threads by itself.
TEST(KlfsBufferPool, ConcurrentTakeAndGiveWithoutLockHooks)
{
    KlfsBufferPool pool(KL_SMALL_BUFFER + 512);
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            std::vector<void*> mine;
            for (int i = 0; i < 500; ++i) {
                void* b = pool.take();
                if (!b) {
                    ++bad;
                    continue;
                }
                // Each thread marks its blocks with its own number. If another thread got the same
                // block, its mark would replace this one and show up in the check before the
                // give-back.
                static_cast<uint8_t*>(b)[100] = uint8_t(t);
                mine.push_back(b);
                // A thread gives back as soon as it holds four, so eight threads hold at most 32
                // blocks, the eight chunks of four allowed at the end.
                if (mine.size() > 3) {
                    for (void* m : mine) {
                        if (static_cast<uint8_t*>(m)[100] != uint8_t(t)) {
                            ++bad; // a block handed to two threads at once
                        }
                        pool.give(m);
                    }
                    mine.clear();
                }
            }
            // 500 successful takes empty the list exactly 125 times, so blocks remain here only if
            // some take failed.
            for (void* m : mine) {
                pool.give(m);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(bad.load(), 0);
    // With every block given back, the free list must account for each element of each chunk; a
    // lost or doubled block would break the equality.
    EXPECT_EQ(pool.free_count(), pool.chunk_count() * pool.per_chunk());
    EXPECT_LE(pool.chunk_count(), 8u); // at most four blocks a thread were out at once
}
}  // namespace KlfsBufferPoolTest_cpp
