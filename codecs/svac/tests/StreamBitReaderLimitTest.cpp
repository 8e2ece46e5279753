// The bit reader at the largest payload the decoder takes: reads that start at the last
// valid bit and run on into the zeros after it leave a position above the valid bits
// (the reader then exhausted), never one past 2^31 that turns negative and sends the
// next read's load far outside the buffer.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

#include "bitstream.h"

// This file's own names, apart from the other test sources built with it.
namespace StreamBitReaderLimitTest_cpp {
namespace {

// A buffer of SVAC_BS_MAX_BITS valid bits with its padding, all zero: address space only,
// as the reads touch its last page alone.
class LargestPayload : public ::testing::Test {
protected:
    void SetUp() override
    {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t bytes = size_t(SVAC_BS_MAX_BITS / 8 + 1) + SVAC_BS_PADDING;
        span_ = (bytes + page - 1) / page * page;
        void* m = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ASSERT_NE(m, MAP_FAILED);
        mem_ = static_cast<uint8_t*>(m);
    }
    void TearDown() override
    {
        if (mem_)
            munmap(mem_, span_);
    }

    uint8_t* mem_ = nullptr;
    size_t span_ = 0;
};

TEST_F(LargestPayload, ReadsPastTheLastBitKeepThePositionInRange)
{
    struct Read {
        const char* name;
        std::function<void(SVAC_Bitstream*)> run;
    };
    const Read reads[] = {
        {"ue", [](SVAC_Bitstream* bs) { svac_read_ue(bs); }},
        {"se", [](SVAC_Bitstream* bs) { svac_read_se(bs); }},
        {"se pair", [](SVAC_Bitstream* bs) { int32_t a, b; svac_read_se_pair(bs, &a, &b); }},
        {"skip run", [](SVAC_Bitstream* bs) { int t = 0; svac_read_skip_run(bs, &t); }},
        {"25 bits", [](SVAC_Bitstream* bs) { svac_read_bits(bs, 25); }},
        {"32 bits", [](SVAC_Bitstream* bs) { svac_read_bits(bs, 32); }},
    };
    const int32_t size = SVAC_BS_MAX_BITS;
    for (const Read& r : reads) {
        for (const int32_t back : {0, 1, 7, 40}) {
            SCOPED_TRACE(::testing::Message() << r.name << ", " << back << " bits before the end");
            SVAC_Bitstream bs;
            svac_bs_init(&bs, mem_, size);
            bs.position = size - back;
            // Zeros all the way: the longest steps the readers take.
            for (int i = 0; i < 3; ++i) {
                r.run(&bs);
                ASSERT_GT(bs.position, size - back);
                ASSERT_LE(bs.position, size + 64);
            }
            EXPECT_TRUE(svac_bs_exhausted(&bs));
            const int32_t at = bs.position;
            EXPECT_EQ(svac_read_ue(&bs), 0);
            EXPECT_EQ(svac_read_bits(&bs, 8), 0u);
            EXPECT_EQ(bs.position, at);
            // Flags go on without the test, and still give 0 from the padding.
            for (int i = 0; i < 100; ++i)
                EXPECT_EQ(svac_read_flag(&bs), 0u);
            EXPECT_GT(bs.position, size);
        }
    }
}

} // namespace
}  // namespace StreamBitReaderLimitTest_cpp
