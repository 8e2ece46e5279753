// Helpers shared by the stream-layer tests: message capture and a decoder fixture.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "SvacStreamWriter.h"
#include "bitstream.h"
#include "context.h"
#include "print.h"
#include "svac/SvacDec.h"

namespace svac_test {

// Collects the decoder's messages while alive.
class PrintCapture {
public:
    PrintCapture() { previous_ = svac_set_print_hook(&PrintCapture::hook); text().clear(); }
    ~PrintCapture() { svac_set_print_hook(previous_); }
    std::string str() const
    {
        std::lock_guard<std::mutex> g(mutex());
        return text();
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(mutex());
        text().clear();
    }

private:
    static std::string& text()
    {
        static std::string t;
        return t;
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static void hook(const char* s)
    {
        std::lock_guard<std::mutex> g(mutex());
        text() += s;
    }
    SVAC_PrintHook previous_;
};

inline void init_library()
{
    static bool done = [] {
        SVAC_Init(int32_t(SVAC_GetCpuFlags()));
        return true;
    }();
    (void)done;
}

// One open decoder context per test.
class DecoderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        init_library();
        ctx = SVAC_Open(nullptr);
        ASSERT_NE(ctx, nullptr);
        std::memset(&ext, 0, sizeof ext);
    }
    void TearDown() override { SVAC_Close(ctx); }

    int decode(const std::vector<uint8_t>& data, int flags = 3)
    {
        SVAC_InputData in{data.data(), int32_t(data.size()), flags, 0};
        return SVAC_Decode(ctx, &in, &ext);
    }

    SVAC_Context* ctx = nullptr;
    SVAC_ExtInfo ext;
};

// Syntax read on a context set up by hand: a 4:2:0 sequence of the given depth, layer 0,
// variable-length coding, the quantiser not fixed.
class SyntaxTest : public DecoderTest {
protected:
    void SetUp() override
    {
        DecoderTest::SetUp();
        sps_ = &ctx->sps[0];
        sps_->chroma_format_idc = 1;
        ctx->sps_cur = sps_;
        ctx->layer_idx = 0;
        ctx->entropy_coding = 0;
        ctx->fixed_qp = 0;
        depth(0);
    }

    void depth(int d)
    {
        sps_->bit_depth_luma_minus8 = sps_->bit_depth_chroma_minus8 = d;
        ctx->bit_depth = 8 + d;
    }

    // Points the bit reader at the writer's bits, followed by the zero padding the
    // decoder's payloads carry (the reader loads whole 64-bit windows).
    void bits(const BitWriter& bw)
    {
        data_ = bw.rbsp();
        const int32_t size = int32_t(8 * data_.size());
        data_.resize(data_.size() + 64, 0);
        svac_bs_init(&ctx->bs, data_.data(), size);
    }

    SVAC_Sps* sps_ = nullptr;
    std::vector<uint8_t> data_;
};

} // namespace svac_test
