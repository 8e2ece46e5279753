// Entry points, picture pool and output list of the SVAC 2.0 decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "Svac2StreamWriter.h"
#include "Svac2TestSupport.h"
#include "svac2dec_cpu.h"

// This file's own names, apart from the other test sources built with it.
namespace Svac2InterfaceTest_cpp {
using namespace svac2test;
namespace {

TEST(Svac2Interface, OpenBeforeInitIsRefused) {
    // The threadsafe style runs the test binary again for the child instead of only forking, so a
    // library initialised by an earlier test in this process is not inherited. The child answers
    // through its exit code, which is 0 only if the first open failed with the exact message and
    // the open after SVAC2_Init succeeded.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process, where the library has not been initialised yet.
    EXPECT_EXIT(
        {
            Messages m;
            SVAC2_OpenParam p{};
            void* ctx = SVAC2_Open(&p);
            const bool ok = ctx == nullptr && m.all() == "KL_SVAC2DEC:lib not init\n";
            SVAC2_Init();
            void* ctx2 = SVAC2_Open(&p);
            SVAC2_Close(ctx2);
            std::exit(ok && ctx2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Svac2Interface, VersionText) {
    const char* v = SVAC2_GetVersion();
    ASSERT_NE(v, nullptr);
    const std::string s(v);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(s.rfind("0.1.216838 (", 0), 0u) << s;
    EXPECT_EQ(s.back(), ')');
    EXPECT_LT(s.size(), 64u);
    EXPECT_EQ(SVAC2_Uninit(), 0);
}

// AVX and the features on its register state count only where the system saves the upper
// halves of the vector registers (XCR0 bits 1 and 2): a processor with AVX2 under a system
// that leaves them out must not report it, or a caller choosing code by the word would fault.
TEST(Svac2Interface, VectorStateFeaturesNeedTheSystemsSupport) {
    // Bits of CPUID leaf 1 ECX: 27 says the system has enabled XSAVE, so that XCR0 can be read, 28
    // is AVX and 12 is FMA.
    const uint32_t osxsave_avx_fma = (1u << 27) | (1u << 28) | (1u << 12);
    const uint32_t avx2_bmi = (1u << 5) | (1u << 3) | (1u << 8);
    // The features that must vanish together when the upper register halves are not saved. Each
    // result is masked with this before it is compared with want_vex.
    const uint32_t vex = SVAC2_CPU_AVX | SVAC2_CPU_AVX2 | SVAC2_CPU_FMA3 | SVAC2_CPU_XOP | SVAC2_CPU_FMA4;
    const struct {
        const char* what;
        uint32_t max_std, c1;
        // 7 sets bits 0 to 2, so both SSE and upper-half state are saved; 3 lacks bit 2, and that
        // alone must clear the whole vex group.
        uint64_t xcr0;
        uint32_t want_vex;
    } cases[] = {
        {"system saves YMM", 7, osxsave_avx_fma, 7, vex},
        {"system saves SSE state only", 7, osxsave_avx_fma, 3, 0},
        {"XSAVE off (XCR0 not read)", 7, (1u << 28) | (1u << 12), 0, 0},
        {"processor without AVX", 7, 1u << 27, 7, 0},
        {"no leaf 7", 6, osxsave_avx_fma, 7, SVAC2_CPU_AVX | SVAC2_CPU_FMA3 | SVAC2_CPU_XOP | SVAC2_CPU_FMA4},
    };
    for (const auto& c : cases) {
        svac2dec_cpuid r;
        r.max_std = c.max_std;
        // Bits 19 and 20 are SSE4.1 and SSE4.2. They are added in every case because they need no
        // upper register halves and must survive when AVX is dropped.
        r.c1 = c.c1 | (1u << 19) | (1u << 20);
        r.d1 = 1u << 26;
        r.xcr0 = c.xcr0;
        // Stays filled in even for the case with max_std 6, so AVX2 and BMI can be absent there
        // only if the leaf count is checked before this word is used.
        r.b7 = avx2_bmi;
        r.max_ext = 0x80000001u;
        // Extended leaf bits: 11 is XOP, 16 is FMA4 and 5 is LZCNT. The first two depend on the
        // saved vector state, the third works on general registers.
        r.c81 = (1u << 11) | (1u << 16) | (1u << 5);
        const uint32_t w = svac2dec_cpu_from_cpuid(r);
        EXPECT_EQ(w & vex, c.want_vex) << c.what;
        // The vector kernels' condition and the general-register features stand either way.
        EXPECT_EQ(w & (SVAC2_CPU_SSE2 | SVAC2_CPU_SSE42 | SVAC2_CPU_LZCNT), SVAC2_CPU_SSE2 | SVAC2_CPU_SSE42 | SVAC2_CPU_LZCNT)
            << c.what;
        // BMI works on general registers, so it follows leaf 7 alone: present with XCR0 at 3 or 0,
        // gone only when max_std is 6.
        EXPECT_EQ((w & (SVAC2_CPU_BMI1 | SVAC2_CPU_BMI2)) != 0, c.max_std >= 7) << c.what;
    }
}

TEST(Svac2Interface, FeatureBitsAgreeWithProcCpuinfo) {
    SVAC2_Init();
#if defined(__x86_64__)
    FILE* f = std::fopen("/proc/cpuinfo", "r");
    ASSERT_NE(f, nullptr);
    std::string flags;
    char line[8192];
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "flags", 5) == 0) {
            // The space put in front lets the first name be matched like the others. One line is
            // enough, so the loop stops at the first processor's flags.
            flags = std::string(" ") + (std::strchr(line, ':') + 1);
            break;
        }
    }
    std::fclose(f);
    ASSERT_FALSE(flags.empty());
    // A name counts only with a space before it and a space or newline after it. Otherwise "sse"
    // would be found in "sse2" and "avx" in "avx2".
    auto has = [&](const char* name) { return flags.find(std::string(" ") + name + " ") != std::string::npos ||
                                              flags.find(std::string(" ") + name + "\n") != std::string::npos; };
    const uint32_t w = svac2dec_cpu_flags();
    // Pairs the kernel's flag names with the library's bits. Linux lists SSE3 as "pni".
    struct Case {
        const char* name;
        uint32_t bit;
    } cases[] = {{"mmx", SVAC2_CPU_MMX}, {"sse", SVAC2_CPU_SSE}, {"sse2", SVAC2_CPU_SSE2},
                 {"pni", SVAC2_CPU_SSE3}, {"ssse3", SVAC2_CPU_SSSE3}, {"sse4_1", SVAC2_CPU_SSE41},
                 {"sse4_2", SVAC2_CPU_SSE42}, {"cmov", SVAC2_CPU_CMOV}, {"avx", SVAC2_CPU_AVX},
                 {"avx2", SVAC2_CPU_AVX2}, {"bmi1", SVAC2_CPU_BMI1}, {"bmi2", SVAC2_CPU_BMI2}};
    for (auto c : cases) EXPECT_EQ((w & c.bit) != 0, has(c.name)) << c.name;
    EXPECT_EQ(w, svac2dec_detect_cpu());
#endif
}

TEST(Svac2Interface, NullArguments) {
    auto ctx = openDecoder();
    ASSERT_TRUE(ctx);
    SVAC2_ExtInfo ext;
    SVAC2_InputData in{nullptr, 0, 3};
    EXPECT_EQ(SVAC2_Decode(nullptr, &in, &ext), -2);
    EXPECT_EQ(SVAC2_Decode(ctx.get(), nullptr, &ext), -2);
    SVAC2_OutputFrame out{};
    EXPECT_EQ(SVAC2_Get_OutputFrame(nullptr, &out), -2);
    EXPECT_EQ(SVAC2_Get_OutputFrame(ctx.get(), nullptr), -2);
    EXPECT_EQ(SVAC2_Release_OutputFrame(ctx.get(), nullptr), -2);
    // Closing null succeeds, unlike the -2 of the calls above, so a caller may close the result of
    // a failed open.
    EXPECT_EQ(SVAC2_Close(nullptr), 0);
    EXPECT_EQ(SVAC2_Open(nullptr), nullptr);
}

TEST(Svac2Interface, UnitMapTakesQuadrantsInRasterOrder) {
    auto ctx = openDecoder();
    // A value is row * 32 + column in a 32x32 grid, while the index runs through one 16x16
    // quadrant after another. Index 16 starts the second row of the first quadrant, value 32;
    // index 256 starts the top right quadrant at column 16, value 16; index 512 starts the bottom
    // left one at row 16, value 512.
    struct Case {
        int index, value;
    } cases[] = {{0, 0}, {15, 15}, {16, 32}, {255, 15 * 32 + 15}, {256, 16}, {511, 15 * 32 + 31},
                 {512, 16 * 32}, {767, 31 * 32 + 15}, {768, 16 * 32 + 16}, {1023, 1023}};
    for (auto c : cases) EXPECT_EQ(ctx->unit_map[c.index], c.value) << c.index;
}

// Puts a picture of the layer's pool on the output list, as a completed picture is.
SVAC2_FrameBuffer* listPicture(SVAC2_Context* ctx, int layer = 0) {
    SVAC2_FrameBuffer* f = svac2dec_pool_get(&ctx->layers[layer].pool, 64, 48, 2);
    if (!f) return nullptr;
    svac2dec_output_picture(ctx, f, layer);
    svac2dec_frame_release(&f);  // the decoder's own hold; the list keeps its reference
    return nullptr;
}

TEST(Svac2Interface, OutputListGivesOutAndTakesBack) {
    auto ctx = openDecoder();
    SVAC2_ExtInfo ext;
    SVAC2_OutputFrame out;
    // A known byte pattern shows whether a refused call wrote anything to the structure.
    std::memset(&out, 0x5A, sizeof out);
    EXPECT_EQ(SVAC2_Get_OutputFrame(ctx.get(), &out), -12);
    EXPECT_EQ(out.width, 0x5A5A5A5A) << "untouched when nothing waits";

    // No stream is decoded here, so the format and depth that the output frames are expected to
    // report are set by hand.
    ctx->sps.chroma_format_idc = 1;
    ctx->bit_depth = 8;
    // One picture from each layer's own pool. They share one list and one counter, so ids 0, 1 and
    // 2 match the layers.
    for (int i = 0; i < 3; ++i) listPicture(ctx.get(), i);
    SVAC2_OutputFrame got[3];
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(SVAC2_Get_OutputFrame(ctx.get(), &got[i]), 0);
        EXPECT_EQ(got[i].picture_id, i);
        EXPECT_EQ(got[i].layer, i);
        EXPECT_EQ(got[i].width, 64);
        EXPECT_EQ(got[i].height, 48);
        EXPECT_EQ(got[i].chroma_format_idc, 1);
        EXPECT_EQ(got[i].bit_depth, 8);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(got[i].plane[0]) % 32, 0u);
    }
    // All three are still on the list, but each has been given out already, so none is waiting.
    EXPECT_EQ(SVAC2_Get_OutputFrame(ctx.get(), &out), -12);

    // Only the id differs from a valid frame, so the id decides the result: a negative one is a
    // bad argument (-2), an unknown one is not found (-12).
    SVAC2_OutputFrame bad = got[0];
    bad.picture_id = -1;
    EXPECT_EQ(SVAC2_Release_OutputFrame(ctx.get(), &bad), -2);
    bad.picture_id = 77;
    EXPECT_EQ(SVAC2_Release_OutputFrame(ctx.get(), &bad), -12);
    // Out of order: middle, then head, then the last one.
    EXPECT_EQ(SVAC2_Release_OutputFrame(ctx.get(), &got[1]), 0);
    // The second release finds no such id while others remain, hence -12. Once the list is empty
    // the same mistake gives -2, as checked further down.
    EXPECT_EQ(SVAC2_Release_OutputFrame(ctx.get(), &got[1]), -12);
    EXPECT_EQ(SVAC2_Release_OutputFrame(ctx.get(), &got[0]), 0);
    EXPECT_EQ(ctx->out_count, 1);
    EXPECT_EQ(SVAC2_Release_OutputFrame(ctx.get(), &got[2]), 0);
    EXPECT_EQ(ctx->out_count, 0);
    // Both ends must be cleared with the last entry; a tail left behind would link the next
    // picture to one that is gone.
    EXPECT_EQ(ctx->out_head, nullptr);
    EXPECT_EQ(ctx->out_tail, nullptr);
    EXPECT_EQ(SVAC2_Release_OutputFrame(ctx.get(), &got[2]), -2) << "empty list";

    // A picture listed after the list emptied is given out again.
    listPicture(ctx.get());
    ASSERT_EQ(SVAC2_Get_OutputFrame(ctx.get(), &out), 0);
    // The counter runs on when the list empties: ids 0 to 2 are used, so this is 3.
    EXPECT_EQ(out.picture_id, 3);
    (void)ext;
}

TEST(Svac2Interface, ThirtyTwoOutstandingStopDecoding) {
    auto ctx = openDecoder();
    SVAC2_ExtInfo ext;
    const std::vector<uint8_t> nothing = {0x11, 0x22, 0x33, 0x44};
    for (int i = 0; i < 32; ++i) listPicture(ctx.get());
    SVAC2_OutputFrame first;
    ASSERT_EQ(SVAC2_Get_OutputFrame(ctx.get(), &first), 0);
    // Giving a picture out does not free its place: 32 are still listed, so decoding is refused.
    // Only the release below brings the count to 31 and lets the same data through.
    EXPECT_EQ(decode(ctx.get(), nothing, &ext), -10003);
    ASSERT_EQ(SVAC2_Release_OutputFrame(ctx.get(), &first), 0);
    EXPECT_EQ(decode(ctx.get(), nothing, &ext), 1);
}

TEST(Svac2Interface, PictureIdsWrapAt65536) {
    auto ctx = openDecoder();
    // Starts just below the wrap. The three pictures take counts 65534, 65535 and 65536, and the
    // last is reported as id 0.
    ctx->out_counter = 65534;
    for (int i = 0; i < 3; ++i) listPicture(ctx.get());
    int ids[3];
    for (int& id : ids) {
        SVAC2_OutputFrame out;
        ASSERT_EQ(SVAC2_Get_OutputFrame(ctx.get(), &out), 0);
        id = out.picture_id;
    }
    EXPECT_EQ(ids[0], 65534);
    EXPECT_EQ(ids[1], 65535);
    EXPECT_EQ(ids[2], 0);
    // The counter itself goes back to 0 after 2,147,483,646.
    ctx->out_counter = 2147483646;
    // One more step would make the counter 2147483647, the largest 32-bit signed value. It
    // restarts at 0 instead, so the following step cannot overflow.
    listPicture(ctx.get());
    EXPECT_EQ(ctx->out_counter, 0);
}

TEST(Svac2Interface, PoolRecyclesAndFollowsSizeChanges) {
    SVAC2_FramePool pool;
    SVAC2_FrameBuffer* a = svac2dec_pool_get(&pool, 64, 48, 2);
    ASSERT_NE(a, nullptr);
    // The release sets the caller's pointer to null, so the address is kept here to recognise the
    // buffer when it comes back.
    SVAC2_FrameBuffer* keep = a;
    svac2dec_frame_release(&a);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(pool.idle, 1);
    SVAC2_FrameBuffer* b = svac2dec_pool_get(&pool, 64, 48, 2);
    EXPECT_EQ(b, keep) << "the idle buffer is reused";
    svac2dec_frame_release(&b);
    // Another size: idle buffers are freed, the new buffer has the new geometry.
    SVAC2_FrameBuffer* c = svac2dec_pool_get(&pool, 100, 50, 3);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(pool.idle, 0);
    EXPECT_EQ(c->width, 100);
    EXPECT_EQ(c->format, 3);
    svac2dec_frame_release(&c);
    // At most six idle buffers.
    SVAC2_FrameBuffer* many[8];
    for (auto& m : many) m = svac2dec_pool_get(&pool, 100, 50, 3);
    for (auto& m : many) svac2dec_frame_release(&m);
    // Eight buffers were in use at once and all came back; the two beyond the limit are freed
    // rather than kept.
    EXPECT_EQ(pool.idle, 6);
    svac2dec_pool_clear(&pool);
    EXPECT_EQ(pool.idle, 0);

    Messages msg;
    EXPECT_EQ(svac2dec_pool_get(&pool, 0, 48, 2), nullptr);
    EXPECT_NE(msg.all().find("KL_SVAC2DEC:invalid parameter: pool"), std::string::npos);
    EXPECT_EQ(svac2dec_pool_get(&pool, 16, 16, 7), nullptr);
    EXPECT_NE(msg.all().find("KL_SVAC2DEC:unsupport frame format: 7\n"), std::string::npos);
}

TEST(Svac2Interface, BufferGeometryAndWritablePlanes) {
    struct Case {
        int w, h, fmt;
        // Strides are in bytes and include a border of 160 samples on each side. For width 100, W
        // is 112: 112 + 320 = 432 rounds up to 448 for luma, and half of it, 216, to 224 for
        // chroma. Format 102 takes two bytes a sample, which doubles 384 to 768.
        int ystride, cstride, planes;
    } cases[] = {
        {64, 48, 2, 384, 192, 3},      // W 64, H 64; align32(384), align32(192)
        {1920, 1080, 2, 2240, 1120, 3},
        {100, 50, 3, 448, 224, 3},     // W 112
        {64, 48, 1, 384, 0, 1},
        {64, 48, 102, 768, 384, 3},
    };
    for (auto c : cases) {
        SVAC2_FramePool pool;
        SVAC2_FrameBuffer* f = svac2dec_pool_get(&pool, c.w, c.h, c.fmt);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->planes, c.planes);
        EXPECT_EQ(f->stride[0], c.ystride);
        if (c.planes == 3) {
            EXPECT_EQ(f->stride[1], c.cstride);
        }
        const int b = c.fmt > 100 ? 2 : 1;
        // The visible area and its 160-row / 160-byte border are inside the allocation:
        // write them all (ASan reports any overrun).
        const int W = (c.w + 15) & ~15, H = (c.h + 31) & ~31;
        for (int y = -160; y < H + 160; ++y)
            std::memset(f->plane[0] + y * f->stride[0] - 160 * b, 0x11, static_cast<size_t>(b) * (W + 320));
        if (c.planes == 3) {
            // Formats 2 and 102 have chroma at half height, so the rows and the top border are
            // halved; format 3 keeps full height. With H 64, format 2 has 192 rows, from -80 to
            // 111.
            const int rows = (c.fmt % 100) == 2 ? (H + 320) / 2 : H + 320;
            const int top = (c.fmt % 100) == 2 ? 80 : 160;
            // Each chroma row is written from 96 samples left of the plane, not 80, over (W + 320)
            // / 2 samples. For W 64 that is 192 samples, from -96 to 95, which fills the stride
            // exactly.
            for (int p = 1; p < 3; ++p)
                for (int y = -top; y < rows - top; ++y)
                    std::memset(f->plane[p] + y * f->stride[p] - 96 * b, 0x22, static_cast<size_t>(b) * (W + 320) / 2);
        }
        // Release first, which makes the buffer idle; clearing then frees the idle buffers before
        // the pool goes out of scope.
        svac2dec_frame_release(&f);
        svac2dec_pool_clear(&pool);
    }
}

TEST(Svac2Interface, PicturesHandedBackFromAnotherThread) {
    // The renderer's thread hands pictures back while the decoding thread takes new ones
    // from the same pool.
    auto ctx = openDecoder();
    std::atomic<bool> done{false};
    std::thread releaser([&] {
        int released = 0;
        while (released < 2000) {
            SVAC2_OutputFrame out;
            if (SVAC2_Get_OutputFrame(ctx.get(), &out) == 0) {
                EXPECT_EQ(SVAC2_Release_OutputFrame(ctx.get(), &out), 0);
                ++released;
            } else {
                std::this_thread::yield();
            }
        }
        done = true;
    });
    int listed = 0;
    while (!done.load()) {
        int count;
        {
            // The other thread changes the count when it releases, so it is read under the list's
            // lock.
            std::lock_guard<std::mutex> hold(ctx->out_lock);
            count = ctx->out_count;
        }
        // Only this thread adds pictures, so the count can only fall between the check and the
        // listing, and 32 is not exceeded. Stopping at 2000 matches the releaser's total, so the
        // list ends empty.
        if (listed < 2000 && count < 32) {
            listPicture(ctx.get());
            ++listed;
        } else {
            std::this_thread::yield();
        }
    }
    releaser.join();
    // After the join no other thread touches the context, so the count can be read without the
    // lock.
    EXPECT_EQ(ctx->out_count, 0);
    EXPECT_LE(ctx->layers[0].pool.idle, 6);
}

TEST(Svac2Interface, MemoryHelpers) {
    EXPECT_EQ(svac2dec_malloc(0), nullptr);
    // 0x7FFFFFE0 is 32 below 2^31. The request is refused by size, as a request for zero bytes is.
    EXPECT_EQ(svac2dec_malloc(0x7FFFFFE0), nullptr);
    void* p = svac2dec_mallocz(100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(static_cast<uint8_t*>(p)[i], 0);
    std::memset(p, 0x33, 100);
    p = svac2dec_realloc(p, 5000);
    ASSERT_NE(p, nullptr);
    // The last byte of the old block shows that growing it kept all the way to its end.
    EXPECT_EQ(static_cast<uint8_t*>(p)[99], 0x33);
    svac2dec_freep(&p);
    EXPECT_EQ(p, nullptr);
    // Freeing a pointer that is already null, or passing no pointer at all, must do nothing.
    svac2dec_freep(&p);
    svac2dec_freep(nullptr);

    uint8_t* buf = nullptr;
    size_t size = 0;
    svac2dec_fast_mallocz(&buf, &size, 1000);
    ASSERT_NE(buf, nullptr);
    // The block gets room to grow: 1000 + 62 + 32 = 1094 bytes, and the size reported is the
    // enlarged one.
    EXPECT_EQ(size, 1000u + 1000u / 16 + 32);
    // Marks all 1094 bytes. The next request for 10 fits, so the block is kept, and the mark at
    // byte 10 shows that clearing stopped there.
    std::memset(buf, 1, size);
    svac2dec_fast_mallocz(&buf, &size, 10);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[10], 1) << "only the first n bytes are cleared";
    svac2dec_freep(&buf);
}

}  // namespace
}  // namespace Svac2InterfaceTest_cpp
