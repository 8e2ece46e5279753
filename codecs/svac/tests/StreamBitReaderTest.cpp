// Bit reader, aligned allocator and frame pool.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "SvacStreamWriter.h"
#include "StreamTestUtil.h"
#include "bitstream.h"
#include "context.h"
#include "mem.h"

// This file's own names, apart from the other test sources built with it.
namespace StreamBitReaderTest_cpp {
using namespace svac_test;
namespace {

// A reader over bytes with the padding the decoder guarantees.
struct Reader {
    explicit Reader(std::vector<uint8_t> bytes, int bits = -1)
        : buf(std::move(bytes))
    {
        int n = bits < 0 ? int(buf.size()) * 8 : bits;
        buf.resize(buf.size() + SVAC_BS_PADDING, 0);
        svac_bs_init(&bs, buf.data(), n);
    }
    std::vector<uint8_t> buf;
    SVAC_Bitstream bs;
};

TEST(StreamBitReader, ShortExpGolombCodes)
{
    // 1 010 011 00100 as ue and as se.
    BitWriter w;
    w.u(1, 1); w.u(3, 2); w.u(3, 3); w.u(5, 4);
    Reader r(w.data(), 12);
    EXPECT_EQ(svac_read_ue(&r.bs), 0);
    EXPECT_EQ(svac_read_ue(&r.bs), 1);
    EXPECT_EQ(svac_read_ue(&r.bs), 2);
    EXPECT_EQ(svac_read_ue(&r.bs), 3);
    EXPECT_EQ(r.bs.position, 12);
    Reader s(w.data(), 12);
    EXPECT_EQ(svac_read_se(&s.bs), 0);
    EXPECT_EQ(svac_read_se(&s.bs), 1);
    EXPECT_EQ(svac_read_se(&s.bs), -1);
    EXPECT_EQ(svac_read_se(&s.bs), 2);
}

TEST(StreamBitReader, RandomFieldsRoundTrip)
{
    // Mixed fixed-length fields, flags and Exp-Golomb codes of every length up to 31 bits.
    std::mt19937 rng(1234);
    struct Item { int kind; int n; int64_t v; };
    std::vector<Item> items;
    BitWriter w;
    for (int i = 0; i < 20000; ++i) {
        Item it{int(rng() % 4), 0, 0};
        int z = int(rng() % 16); // leading zeros of the code
        switch (it.kind) {
        case 0: it.n = 1 + int(rng() % 32); it.v = rng() & (it.n == 32 ? 0xFFFFFFFFu : ((1u << it.n) - 1)); w.u(it.n, uint64_t(it.v)); break;
        case 1: it.v = rng() & 1; w.flag(it.v); break;
        case 2: it.v = ((int64_t(1) << z) - 1) + int64_t(rng() % (uint32_t(1) << z)); w.ue(uint64_t(it.v)); break;
        default: {
            int64_t k = ((int64_t(1) << z) - 1) + int64_t(rng() % (uint32_t(1) << z));
            it.v = (k & 1) ? (k + 1) / 2 : -(k / 2);
            w.se(it.v);
        }
        }
        items.push_back(it);
    }
    Reader r(w.data(), int(w.bit_count()));
    for (const Item& it : items) {
        switch (it.kind) {
        case 0: ASSERT_EQ(svac_read_bits(&r.bs, it.n), uint32_t(it.v)); break;
        case 1: ASSERT_EQ(svac_read_flag(&r.bs), uint32_t(it.v)); break;
        case 2: ASSERT_EQ(svac_read_ue(&r.bs), it.v); break;
        default: ASSERT_EQ(svac_read_se(&r.bs), it.v); break;
        }
    }
    EXPECT_EQ(r.bs.position, int32_t(w.bit_count()));
    EXPECT_FALSE(svac_bs_exhausted(&r.bs));
}

TEST(StreamBitReader, SignedPairMatchesTwoSingleReads)
{
    // Pairs of signed codes read at once must give the values and the reader state of two
    // single reads: short and long codes, codes of 32 zeros, and payloads cut at every bit
    // so that either code (or both) runs past the valid bits.
    std::mt19937 rng(99);
    for (int round = 0; round < 200; ++round) {
        BitWriter w;
        for (int i = 0; i < 24; ++i) {
            const int pick = int(rng() % 10);
            if (pick < 6) { // at most 9 bits
                w.se(int64_t(rng() % 31) - 15);
            } else if (pick < 9) { // 11 to 31 bits
                const int z = 5 + int(rng() % 11);
                w.se((int64_t(1) << (z - 1)) + int64_t(rng() % (uint32_t(1) << (z - 1))));
            } else { // no valid code in the window
                w.u(33, 0);
                w.u(1, 1);
            }
        }
        const std::vector<uint8_t> bytes = w.data();
        const int total = int(w.bit_count());
        for (int cut : {total, total - 1, total - 5, total - 9, total - 13, total / 2, 3, 0}) {
            if (cut < 0)
                continue;
            Reader a(bytes, cut), b(bytes, cut);
            for (int k = 0; k < 16; ++k) {
                int32_t x = 77, y = 77;
                svac_read_se_pair(&a.bs, &x, &y);
                const int32_t ex = svac_read_se(&b.bs);
                const int32_t ey = svac_read_se(&b.bs);
                ASSERT_EQ(x, ex) << round << " cut " << cut << " pair " << k;
                ASSERT_EQ(y, ey) << round << " cut " << cut << " pair " << k;
                ASSERT_EQ(a.bs.position, b.bs.position) << round << " cut " << cut << " pair " << k;
                ASSERT_EQ(svac_bs_exhausted(&a.bs), svac_bs_exhausted(&b.bs));
            }
        }
    }
}

TEST(StreamBitReader, SignedPairAtTheEnd)
{
    // 010 (+1) then 011 (-1) with the payload ending after the first code: the second
    // read runs out, gives 0 and exhausts the reader, as a single read would.
    BitWriter w;
    w.se(1); w.se(-1);
    Reader r(w.data(), 3);
    int32_t x = 9, y = 9;
    svac_read_se_pair(&r.bs, &x, &y);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, -1); // at position == size the padding is still read
    EXPECT_EQ(r.bs.position, 6);
    svac_read_se_pair(&r.bs, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_TRUE(svac_bs_exhausted(&r.bs));
}

TEST(StreamBitReader, SkipRunWithTypeMatchesPlainReads)
{
    // A skip run read with the type that may follow it must leave the reader where the
    // plain reads leave it: the run, then (zero run, position below the size) the type.
    std::mt19937 rng(5);
    for (int round = 0; round < 300; ++round) {
        BitWriter w;
        for (int i = 0; i < 16; ++i) {
            const int pick = int(rng() % 8);
            if (pick < 3)
                w.ue(0);
            else if (pick < 6)
                w.ue(rng() % 31);
            else if (pick < 7)
                w.ue(31 + rng() % 5000);
            else
                w.u(20, 0);
        }
        const std::vector<uint8_t> bytes = w.data();
        const int total = int(w.bit_count());
        for (int cut : {total, total - 1, total - 3, total - 8, total / 3, 1, 0}) {
            if (cut < 0)
                continue;
            PrintCapture cap;
            Reader a(bytes, cut), b(bytes, cut);
            for (int k = 0; k < 12; ++k) {
                int type = -1;
                const int32_t run = svac_read_skip_run(&a.bs, &type);
                const int32_t want_run = svac_read_ue(&b.bs);
                ASSERT_EQ(run, want_run) << round << " cut " << cut << " code " << k;
                if (type >= 0) {
                    ASSERT_EQ(run, 0);
                    ASSERT_LT(b.bs.position, b.bs.size);
                    ASSERT_EQ(type, svac_read_ue(&b.bs)) << round << " cut " << cut << " code " << k;
                } else if (run == 0 && b.bs.position < b.bs.size) {
                    // Type left to the caller: it must not have been consumed.
                    ASSERT_EQ(a.bs.position, b.bs.position);
                    continue;
                }
                ASSERT_EQ(a.bs.position, b.bs.position) << round << " cut " << cut << " code " << k;
                ASSERT_EQ(svac_bs_exhausted(&a.bs), svac_bs_exhausted(&b.bs));
            }
        }
    }
}

TEST(StreamBitReader, LongCodes)
{
    PrintCapture cap;
    BitWriter w;
    w.u(3, 0);
    w.ue(0x7FFFu - 1 + 0x1234); // 15 leading zeros, 31 bits, not byte-aligned
    w.u(16, 0); w.u(1, 1); w.u(16, 5); // 16 leading zeros: does not fit the window
    Reader r(w.data(), int(w.bit_count()));
    svac_read_bits(&r.bs, 3);
    EXPECT_EQ(svac_read_ue(&r.bs), 0x7FFF - 1 + 0x1234);
    EXPECT_EQ(r.bs.position, 34);
    EXPECT_EQ(svac_read_ue(&r.bs), -3);
    EXPECT_NE(cap.str().find("log >= 0 failed at bitstream.h:"), std::string::npos) << cap.str();
}

TEST(StreamBitReader, ZeroAndWideReads)
{
    BitWriter w;
    w.u(32, 0xDEADBEEF);
    w.u(26, 0x2ABCDEF);
    Reader r(w.data(), int(w.bit_count()));
    EXPECT_EQ(svac_read_bits(&r.bs, 0), 0u);
    EXPECT_EQ(r.bs.position, 0);
    EXPECT_EQ(svac_read_bits(&r.bs, 32), 0xDEADBEEFu);
    EXPECT_EQ(svac_read_bits(&r.bs, 26), 0x2ABCDEFu);
}

TEST(StreamBitReader, Exhaustion)
{
    Reader r({0xA5, 0xFF}, 12);
    EXPECT_EQ(svac_read_bits(&r.bs, 12), 0xA5Fu);
    EXPECT_EQ(r.bs.position, 12);
    // At position == size a bounded read still reads (the padding).
    EXPECT_EQ(svac_read_bits(&r.bs, 4), 0xFu);
    EXPECT_FALSE(svac_bs_exhausted(&r.bs));
    // Past the valid bits: 0, position kept, reader exhausted.
    EXPECT_EQ(svac_read_bits(&r.bs, 4), 0u);
    EXPECT_EQ(r.bs.position, 16);
    EXPECT_TRUE(svac_bs_exhausted(&r.bs));
    EXPECT_EQ(svac_read_ue(&r.bs), 0);
    EXPECT_EQ(svac_read_se(&r.bs), 0);

    // A flag past the end reads what lies in the buffer and does not exhaust.
    Reader f({0x80}, 1);
    EXPECT_EQ(svac_read_flag(&f.bs), 1u);
    EXPECT_EQ(svac_read_flag(&f.bs), 0u);
    EXPECT_FALSE(svac_bs_exhausted(&f.bs));
    // Flags far past the payload stay inside the padding and give 0.
    for (int i = 0; i < 10000; ++i)
        svac_read_flag(&f.bs);
    EXPECT_EQ(svac_read_flag(&f.bs), 0u);
}

TEST(StreamMemory, AllocatorLayout)
{
    for (uint32_t size : {1u, 7u, 32u, 33u, 4096u}) {
        auto* p = static_cast<uint8_t*>(svac_malloc(size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % SVAC_MEM_ALIGN, 0u);
        EXPECT_GE(p[-1], 1);
        EXPECT_LE(p[-1], 32);
        svac_free(p);
    }
    EXPECT_EQ(svac_malloc(0), nullptr);
    EXPECT_EQ(svac_malloc(0x7FFFFFE0u), nullptr);
    auto* z = static_cast<uint8_t*>(svac_mallocz(100));
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(z[i], 0);
    svac_freep(&z);
    EXPECT_EQ(z, nullptr);
}

TEST(StreamMemory, GrowSteps)
{
    int32_t cap = 0;
    void* p = svac_grow(nullptr, &cap, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(cap, 138);
    std::memset(p, 0x5A, 100);
    EXPECT_EQ(svac_grow(p, &cap, 100), p);
    EXPECT_EQ(cap, 138);
    p = svac_grow(p, &cap, 138);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(cap, 178);
    EXPECT_EQ(static_cast<uint8_t*>(p)[99], 0x5A); // contents kept
    int32_t big = 0;
    EXPECT_EQ(svac_grow(nullptr, &big, 0x7FFFFFF0), nullptr);
    EXPECT_EQ(big, 0);
    svac_free(p);
}

TEST(StreamMemory, ForeignPointerIsReportedNotFreed)
{
    PrintCapture cap;
    alignas(64) uint8_t block[64] = {};
    svac_free(block + 32); // distance byte 0: not one of ours
    EXPECT_NE(cap.str().find("v>0 && v<=SVAC_MEM_ALIGN failed at mem.cpp:"), std::string::npos);
}

TEST(StreamFramePool, PlaneGeometry)
{
    struct Case { int w, h, fmt; int stride_y, stride_c, planes; int64_t rows_y, rows_c; };
    const Case cases[] = {
        {1920, 1088, SVAC_FMT_420, 1952, 992, 3, 1120, 560},
        {720, 576, SVAC_FMT_420_HIGH, 1504, 768, 3, 608, 304},
        {352, 288, SVAC_FMT_400, 384, 0, 1, 320, 0},
        {352, 288, SVAC_FMT_422, 384, 192, 3, 320, 320},
        {176, 144, SVAC_FMT_422_HIGH, 416, 224, 3, 192, 192},
    };
    for (const Case& c : cases) {
        SVAC_FramePool pool{};
        SVAC_Picture* p = svac_picture_get(&pool, c.w, c.h, c.fmt);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->plane_count, c.planes);
        EXPECT_EQ(p->strides[0], c.stride_y);
        EXPECT_EQ(p->strides[1], c.stride_c);
        EXPECT_EQ(p->ref_count, 1);
        EXPECT_EQ(p->pool, &pool);
        auto* block = reinterpret_cast<uint8_t*>(p);
        // First visible luma sample: 16 border rows and 32 bytes into the luma plane.
        EXPECT_EQ(p->planes[0] - block, 128 + 16 * c.stride_y + 32);
        if (c.planes == 3) {
            const int64_t luma_bytes = c.rows_y * c.stride_y + 32;
            const int top = c.fmt % 100 == SVAC_FMT_420 ? 8 : 16;
            EXPECT_EQ(p->planes[1] - block, 128 + luma_bytes + top * c.stride_c + 32);
            EXPECT_EQ(p->planes[2] - p->planes[1], c.rows_c * c.stride_c + 32);
            // The last chroma row plus its right border lies inside the block.
            const int cw = (c.w / 2) * (c.fmt > 100 ? 2 : 1);
            uint8_t* last = p->planes[2] + int64_t(c.h / (top == 8 ? 2 : 1) - 1) * c.stride_c;
            std::memset(last, 0xAB, size_t(cw)); // ASan checks the bounds
        } else {
            EXPECT_EQ(p->planes[1], nullptr);
            EXPECT_EQ(p->strides[1], 0);
        }
        // New pictures are zero-filled.
        EXPECT_EQ(p->planes[0][0], 0);
        svac_picture_unref(&p);
        svac_frame_pool_free(&pool);
    }
}

TEST(StreamFramePool, FreeListKeepsSix)
{
    SVAC_FramePool pool{};
    std::vector<SVAC_Picture*> pics;
    for (int i = 0; i < 7; ++i)
        pics.push_back(svac_picture_get(&pool, 64, 64, SVAC_FMT_420));
    for (auto*& p : pics)
        svac_picture_unref(&p);
    int listed = 0;
    for (SVAC_Picture* p = pool.free_head; p; p = p->free_link) {
        ++listed;
        EXPECT_EQ(p->sequence, -1);
    }
    EXPECT_EQ(listed, 6);
    // Reuse takes the first listed picture.
    SVAC_Picture* head = pool.free_head;
    SVAC_Picture* again = svac_picture_get(&pool, 64, 64, SVAC_FMT_420);
    EXPECT_EQ(again, head);
    svac_picture_unref(&again);
    svac_frame_pool_free(&pool);
    EXPECT_EQ(pool.free_head, nullptr);
    EXPECT_EQ(pool.width, 0);
}

TEST(StreamFramePool, SizeChangeAndCounts)
{
    SVAC_FramePool pool{};
    SVAC_Picture* old_size = svac_picture_get(&pool, 64, 64, SVAC_FMT_420);
    SVAC_Picture* listed = svac_picture_get(&pool, 64, 64, SVAC_FMT_420);
    svac_picture_unref(&listed);
    ASSERT_NE(pool.free_head, nullptr);
    SVAC_Picture* new_size = svac_picture_get(&pool, 128, 64, SVAC_FMT_420);
    EXPECT_EQ(pool.free_head, nullptr); // switching sizes emptied the list
    svac_picture_unref(&old_size);     // freed, not listed (ASan sees a leak otherwise)
    EXPECT_EQ(pool.free_head, nullptr);

    // References: ref adds, move keeps, unref of a count already 0 only clears the slot.
    SVAC_Picture* a = nullptr;
    svac_picture_ref(&a, new_size);
    EXPECT_EQ(new_size->ref_count, 2);
    SVAC_Picture* b = nullptr;
    svac_picture_move(&b, &a);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, new_size);
    EXPECT_EQ(new_size->ref_count, 2);
    SVAC_Picture* none = nullptr;
    svac_picture_ref(&none, nullptr);
    EXPECT_EQ(none, nullptr);
    svac_picture_unref(&b);
    EXPECT_EQ(new_size->ref_count, 1);
    new_size->ref_count = 0;
    SVAC_Picture* slot = new_size;
    svac_picture_unref(&slot);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(pool.free_head, nullptr);
    new_size->ref_count = 1;
    svac_picture_unref(&new_size);
    svac_frame_pool_free(&pool);
}

TEST(StreamFramePool, MoveIntoAnOccupiedSlot)
{
    // The reference the destination held is dropped, not lost.
    SVAC_FramePool pool{};
    SVAC_Picture* a = svac_picture_get(&pool, 16, 16, SVAC_FMT_420);
    SVAC_Picture* b = svac_picture_get(&pool, 16, 16, SVAC_FMT_420);
    SVAC_Picture* keep_a = nullptr;
    svac_picture_ref(&keep_a, a);
    svac_picture_move(&a, &b);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(keep_a->ref_count, 1);
    svac_picture_unref(&keep_a);
    EXPECT_EQ(pool.free_head != nullptr, true);
    svac_picture_unref(&a);
    svac_frame_pool_free(&pool);
}

TEST(StreamFramePool, RefusedRequests)
{
    PrintCapture cap;
    SVAC_FramePool pool{};
    EXPECT_EQ(svac_picture_get(&pool, 0, 16, SVAC_FMT_420), nullptr);
    EXPECT_NE(cap.str().find("invalid parameter: pool "), std::string::npos);
    EXPECT_NE(cap.str().find(" width 0 height 16 fmt 2\n"), std::string::npos);
    cap.clear();
    EXPECT_EQ(svac_picture_get(&pool, 16, 16, 7), nullptr);
    EXPECT_EQ(cap.str(), "unsupport frame format: 7\n");
    svac_frame_pool_free(&pool);
}

} // namespace
}  // namespace StreamBitReaderTest_cpp
