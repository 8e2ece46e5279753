// Entry points: version, processor features, the output queue and its lock.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "StreamTestUtil.h"
#include "SvacStreamWriter.h"
#include "context.h"
#include "cpu_features.h"

// This file's own names, apart from the other test sources built with it.
namespace StreamApiTest_cpp {
using namespace svac_test;
namespace {

TEST(StreamApi, VersionText)
{
    const std::string v = SVAC_GetVersion();
    EXPECT_TRUE(std::regex_match(v, std::regex(R"(0\.1\.217040 \([A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\))")))
        << v;
    EXPECT_EQ(SVAC_GetVersion(), SVAC_GetVersion()); // one process-wide buffer
    EXPECT_EQ(SVAC_Uninit(), 0);
    SVAC_Close(nullptr);
}

// AVX and the features on its register state count only where the system saves the upper
// halves of the vector registers (XCR0 bits 1 and 2): a processor with AVX2 under a system
// that leaves them out must not report it, or a caller choosing code by the word would fault.
TEST(StreamApi, VectorStateFeaturesNeedTheSystemsSupport)
{
    const uint32_t osxsave_avx_fma = (1u << 27) | (1u << 28) | (1u << 12);
    const uint32_t avx2_bmi = (1u << 5) | (1u << 3) | (1u << 8);
    const uint32_t vex = SVAC_CPU_AVX | SVAC_CPU_AVX2 | SVAC_CPU_FMA3;
    const struct {
        const char* what;
        uint32_t max_std, c1;
        uint64_t xcr0;
        uint32_t want_vex;
    } cases[] = {
        {"system saves YMM", 7, osxsave_avx_fma, 7, vex},
        {"system saves SSE state only", 7, osxsave_avx_fma, 3, 0},
        {"XSAVE off (XCR0 not read)", 7, (1u << 28) | (1u << 12), 0, 0},
        {"processor without AVX", 7, 1u << 27, 7, 0},
        {"no leaf 7", 6, osxsave_avx_fma, 7, SVAC_CPU_AVX | SVAC_CPU_FMA3},
    };
    for (const auto& c : cases) {
        SvacCpuid r;
        r.max_std = c.max_std;
        r.c1 = c.c1 | (1u << 19);
        r.d1 = 1u << 26;
        r.xcr0 = c.xcr0;
        r.b7 = avx2_bmi;
        const uint32_t w = svac_cpu_from_cpuid(r);
        EXPECT_EQ(w & vex, c.want_vex) << c.what;
        EXPECT_EQ(w & (SVAC_CPU_SSE2 | SVAC_CPU_SSE41), SVAC_CPU_SSE2 | SVAC_CPU_SSE41) << c.what;
        // BMI uses general registers: no system support needed.
        EXPECT_EQ((w & (SVAC_CPU_BMI1 | SVAC_CPU_BMI2)) != 0, c.max_std >= 7) << c.what;
    }
}

TEST(StreamApi, FeatureBitsMatchProcCpuinfo)
{
    std::ifstream f("/proc/cpuinfo");
    std::string line;
    std::set<std::string> have;
    while (std::getline(f, line)) {
        if (line.rfind("flags", 0) == 0) {
            std::istringstream in(line.substr(line.find(':') + 1));
            std::string w;
            while (in >> w)
                have.insert(w);
            break;
        }
    }
    if (have.empty())
        GTEST_SKIP() << "no /proc/cpuinfo flags";
    const SVAC_CpuFlags flags = SVAC_GetCpuFlags();
    const std::pair<const char*, uint32_t> map[] = {
        {"mmx", SVAC_CPU_MMX},     {"sse", SVAC_CPU_SSE},      {"sse2", SVAC_CPU_SSE2},
        {"ssse3", SVAC_CPU_SSSE3}, {"cmov", SVAC_CPU_CMOV},    {"pni", SVAC_CPU_SSE3},
        {"sse4_1", SVAC_CPU_SSE41}, {"sse4_2", SVAC_CPU_SSE42}, {"avx", SVAC_CPU_AVX},
        {"avx2", SVAC_CPU_AVX2},   {"bmi1", SVAC_CPU_BMI1},    {"bmi2", SVAC_CPU_BMI2},
        {"fma", SVAC_CPU_FMA3},
    };
    for (const auto& [name, bit] : map)
        EXPECT_EQ(have.count(name) != 0, (flags & bit) != 0) << name;
    const uint32_t known = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x80 | 0x10000 | 0x20000 | 0x40000 |
                           0x80000 | 0x100000 | 0x200000 | 0x400000 | 0x800000 | 0x1000000 |
                           0x2000000 | 0x4000000;
    EXPECT_EQ(flags & ~known, 0u);
}

TEST(StreamApiDeathTest, OpenBeforeInit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process: not initialised
    EXPECT_EXIT(
        {
            std::string text;
            static std::string* out = &text;
            svac_set_print_hook([](const char* s) { *out += s; });
            SVAC_Context* c = SVAC_Open(nullptr);
            std::exit(c == nullptr && text == "lib not init\n" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

class QueueTest : public DecoderTest {
protected:
    // Queues a new picture of the given size on layer 0, as a finished decode would.
    SVAC_Picture* queue(int w = 32, int h = 32, int format = SVAC_FMT_420)
    {
        SVAC_Picture* p = svac_picture_get(&ctx->layer[0].pool, w, h, format);
        EXPECT_NE(p, nullptr);
        svac_queue_picture(ctx, p, 0);
        SVAC_Picture* mine = p;
        svac_picture_unref(&mine); // the queue keeps its own reference
        return p;
    }
    int release(int seq)
    {
        SVAC_OutputFrame f{};
        f.sequence = seq;
        return SVAC_Release_OutputFrame(ctx, &f);
    }
};

TEST_F(QueueTest, OrderAndSequenceNumbers)
{
    for (int i = 0; i < 3; ++i)
        queue();
    SVAC_OutputFrame f;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(SVAC_Get_OutputFrame(ctx, &f), 0);
        EXPECT_EQ(f.sequence, i);
    }
    // Handed out but not released: nothing more to hand out.
    EXPECT_EQ(SVAC_Get_OutputFrame(ctx, &f), SVAC_ERR_NO_PICTURE);
    EXPECT_EQ(ctx->queue_count, 3);

    ctx->queue_sequence = 65534;
    queue();
    queue();
    ASSERT_EQ(SVAC_Get_OutputFrame(ctx, &f), 0);
    EXPECT_EQ(f.sequence, 65534);
    ASSERT_EQ(SVAC_Get_OutputFrame(ctx, &f), 0);
    EXPECT_EQ(f.sequence, 0); // counter 65535
    ctx->queue_sequence = 0x7FFFFFFE;
    queue();
    EXPECT_EQ(ctx->queue_sequence, 0);
    ASSERT_EQ(SVAC_Get_OutputFrame(ctx, &f), 0);
    EXPECT_EQ(f.sequence, 0x7FFFFFFE % 65535);
}

TEST_F(QueueTest, QueueLimit)
{
    for (int i = 0; i < 30; ++i)
        queue();
    EXPECT_GE(decode(nal_unit(6, {0x80})), 0);
    queue();
    ext.flags = 0x1234;
    EXPECT_EQ(decode(nal_unit(6, {0x80})), SVAC_ERR_QUEUE_FULL);
    EXPECT_EQ(ext.flags, 0u);
    EXPECT_EQ(release(5), 0);
    EXPECT_GE(decode(nal_unit(6, {0x80})), 0);
}

TEST_F(QueueTest, ReportedFrames)
{
    SpsValues s;
    s.chroma_format_idc = 0;
    ASSERT_GE(decode(sps_unit(s)), 0);
    struct Case { int w, h, reported; };
    const Case cases[] = {{1920, 1088, 1080}, {1920, 1072, 1072}, {1280, 1088, 1088},
                          {1280, 736, 720},   {960, 544, 540},    {640, 368, 360}};
    for (const Case& c : cases) {
        SVAC_Picture* p = queue(c.w, c.h, SVAC_FMT_400);
        SVAC_OutputFrame f;
        ASSERT_EQ(SVAC_Get_OutputFrame(ctx, &f), 0);
        EXPECT_EQ(f.width, c.w);
        EXPECT_EQ(f.height, c.reported) << c.w << "x" << c.h;
        EXPECT_EQ(f.plane_y, p->planes[0]);
        EXPECT_EQ(f.stride_y, p->strides[0]);
        EXPECT_EQ(f.plane_u, nullptr);
        EXPECT_EQ(f.plane_v, nullptr);
        EXPECT_EQ(f.stride_u, 0);
        EXPECT_EQ(f.stride_v, 0);
        EXPECT_EQ(f.chroma_format, 0);
        EXPECT_EQ(f.bit_depth, 8);
        EXPECT_EQ(f.layer, 0);
        EXPECT_EQ(release(f.sequence), 0);
    }
}

TEST_F(QueueTest, Release)
{
    SVAC_OutputFrame f;
    EXPECT_EQ(SVAC_Release_OutputFrame(ctx, nullptr), SVAC_ERR_REFUSED);
    EXPECT_EQ(release(0), SVAC_ERR_REFUSED); // empty queue
    queue();
    queue();
    EXPECT_EQ(release(-1), SVAC_ERR_REFUSED);
    EXPECT_EQ(release(7), SVAC_ERR_NO_PICTURE);
    ASSERT_EQ(SVAC_Get_OutputFrame(ctx, &f), 0);
    EXPECT_EQ(release(0), 0);
    EXPECT_EQ(release(0), SVAC_ERR_NO_PICTURE); // others still queued
    ASSERT_EQ(SVAC_Get_OutputFrame(ctx, &f), 0);
    EXPECT_EQ(release(1), 0);
    EXPECT_EQ(release(1), SVAC_ERR_REFUSED); // the queue is empty
    EXPECT_EQ(ctx->queue_head, nullptr);
    EXPECT_EQ(ctx->queue_tail, nullptr);
    EXPECT_EQ(ctx->queue_count, 0);
    // Released pictures went back to the pool.
    int listed = 0;
    for (SVAC_Picture* p = ctx->layer[0].pool.free_head; p; p = p->free_link)
        ++listed;
    EXPECT_EQ(listed, 2);
}

TEST_F(QueueTest, ReleaseBeforeHandOut)
{
    queue();
    queue();
    queue();
    SVAC_OutputFrame f;
    ASSERT_EQ(SVAC_Get_OutputFrame(ctx, &f), 0);
    EXPECT_EQ(f.sequence, 0);
    // Picture 1 was never handed out; releasing it must not leave it as the next one.
    EXPECT_EQ(release(1), 0);
    ASSERT_EQ(SVAC_Get_OutputFrame(ctx, &f), 0);
    EXPECT_EQ(f.sequence, 2);
    EXPECT_EQ(release(2), 0); // the tail: its predecessor becomes the tail
    EXPECT_EQ(ctx->queue_tail, ctx->queue_head);
    queue();
    ASSERT_EQ(SVAC_Get_OutputFrame(ctx, &f), 0);
    EXPECT_EQ(f.sequence, 3);
}

TEST_F(QueueTest, SetKeyKeepsSixtyFourBytes)
{
    std::vector<uint8_t> key(100);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = uint8_t(i);
    EXPECT_EQ(SVAC_SetKey(ctx, key.data(), 100), 0);
    EXPECT_EQ(ctx->sec.key_length, 64);
    EXPECT_EQ(ctx->sec.key[63], 63);
    EXPECT_EQ(SVAC_SetKey(ctx, key.data(), 5), 0);
    EXPECT_EQ(ctx->sec.key_length, 5);
    EXPECT_EQ(ctx->sec.key[5], 0);
}

TEST_F(QueueTest, CallsWithoutRecordsOrInput)
{
    BitWriter w;
    w.u(8, 0x83); // a car plate item needs a record to go to
    w.u(8, 0);
    w.u(8, 5);
    const auto unit = nal_unit(5, w.rbsp());
    SVAC_InputData in{unit.data(), int32_t(unit.size()), 3, 0};
    EXPECT_EQ(SVAC_Decode(ctx, &in, nullptr), SVAC_ERR_OUT_OF_DATA); // read into a scratch record
    EXPECT_EQ(SVAC_Decode(ctx, nullptr, &ext), SVAC_ERR_REFUSED);
    SVAC_InputData bad{nullptr, 10, 3, 0};
    EXPECT_EQ(SVAC_Decode(ctx, &bad, &ext), SVAC_ERR_REFUSED);
    SVAC_InputData negative{unit.data(), -5, 3, 0};
    EXPECT_EQ(SVAC_Decode(ctx, &negative, &ext), SVAC_ERR_REFUSED);
    EXPECT_EQ(SVAC_Get_OutputFrame(ctx, nullptr), SVAC_ERR_REFUSED);
}

TEST_F(QueueTest, CloseWithQueuedPictures)
{
    for (int i = 0; i < 5; ++i)
        queue();
    SVAC_OutputFrame f;
    ASSERT_EQ(SVAC_Get_OutputFrame(ctx, &f), 0);
    // TearDown closes the context: every picture is freed (LeakSanitizer checks).
}

// Decode calls on one thread, taking and giving back pictures on another, and keys set
// from a third: the context's lock keeps the queue consistent (run under ThreadSanitizer
// in the tsan build).
TEST_F(QueueTest, DecodeAndReleaseOnTwoThreads)
{
    constexpr int kPictures = 400;
    std::atomic<int> released{0};
    std::atomic<bool> producing{true};
    std::thread producer([&] {
        SVAC_ExtInfo own{};
        BitWriter w;
        w.u(8, 0x80);
        const auto unit = nal_unit(5, w.rbsp());
        SVAC_InputData in{unit.data(), int32_t(unit.size()), 3, 0};
        for (int i = 0; i < kPictures;) {
            if (SVAC_Decode(ctx, &in, &own) == SVAC_ERR_QUEUE_FULL) {
                std::this_thread::yield();
                continue;
            }
            std::lock_guard<std::mutex> g(ctx->lock);
            SVAC_Picture* p = svac_picture_get(&ctx->layer[0].pool, 32, 32, SVAC_FMT_420);
            svac_queue_picture(ctx, p, 0);
            svac_picture_unref(&p);
            ++i;
        }
        producing = false;
    });
    std::thread keys([&] {
        uint8_t key[16] = {};
        while (producing) {
            key[0]++;
            SVAC_SetKey(ctx, key, 16);
            std::this_thread::yield();
        }
    });
    std::vector<int> seen;
    while (released < kPictures) {
        SVAC_OutputFrame f;
        if (SVAC_Get_OutputFrame(ctx, &f) != 0) {
            std::this_thread::yield();
            continue;
        }
        seen.push_back(f.sequence);
        ASSERT_EQ(SVAC_Release_OutputFrame(ctx, &f), 0);
        ++released;
    }
    producer.join();
    keys.join();
    for (int i = 0; i < kPictures; ++i)
        ASSERT_EQ(seen[size_t(i)], i);
    EXPECT_EQ(ctx->queue_count, 0);
}

} // namespace
}  // namespace StreamApiTest_cpp
