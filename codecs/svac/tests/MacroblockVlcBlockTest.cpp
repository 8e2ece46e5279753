// Variable-length coefficient blocks against a model of the code tables: random blocks of
// ordinary codes, escapes (short and long escape values), invalid and over-long codes,
// at every bit alignment and with every amount of data after the block, so that the
// reader's window path and its exact path near the end of the payload both take part.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "StreamTestUtil.h"
#include "SvacStreamWriter.h"
#include "decoder_internal.h"

// This file's own names, apart from the other test sources built with it.
namespace MacroblockVlcBlockTest_cpp {
using namespace svac_test;
namespace {

std::vector<std::pair<int, int>> g_seen;

void record_pairs(const int16_t* pairs, int32_t*, int32_t, int32_t count, int32_t)
{
    g_seen.clear();
    for (int i = 0; i < count; ++i)
        g_seen.emplace_back(pairs[2 * i], pairs[2 * i + 1]);
}
void no_idct(uint8_t*, int32_t*, int32_t) {}

// One block drawn at random with what the reader must give for it.
struct Block {
    BitWriter bits;
    std::vector<std::pair<int, int>> pairs;
    int result = 0; // 0 or the refusal
};

void golomb(BitWriter& w, int k, uint64_t v)
{
    w.ue(v >> k);
    if (k)
        w.u(k, v & ((uint64_t(1) << k) - 1));
}

// The table after a coefficient of magnitude m in table t: t while m is within its
// threshold, else the first later table whose threshold holds m, else the last.
int next_table(int set, int t, int64_t m)
{
    const int n = svac_vlc_table_count(set);
    if (m <= svac_vlc_table(set, t).threshold)
        return t;
    for (int u = t + 1; u < n; ++u)
        if (svac_vlc_table(set, u).threshold >= m)
            return u;
    return n - 1;
}

Block draw_block(std::mt19937& rng, int set, int escape_order, int n, BitWriter prefix)
{
    Block b;
    b.bits = std::move(prefix);
    const int max_codes = n == 8 ? 65 : 17;
    const int max_run1 = n == 8 ? 64 : 16;
    const int escape_k = n == 8 ? escape_order : 1;
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int length = pick(0, 3) == 0 ? pick(0, max_codes + 2) : pick(0, 8);
    int t = 0;
    for (int i = 0; i < max_codes; ++i) {
        const SVAC_VlcTableView v = svac_vlc_table(set, t);
        if (i == length) {
            int eob = 0;
            while (v.level[eob] != 0)
                ++eob;
            golomb(b.bits, v.k, uint64_t(eob));
            return b;
        }
        const int kind = pick(0, 99);
        if (kind < 2) { // 16 or more leading zeros: refused
            b.bits.u(pick(16, 24), 0);
            b.bits.u(8, 0xFF);
            b.result = SVAC_MB_COEF_ERROR;
            return b;
        }
        if (kind < 80) {
            int code;
            do
                code = pick(0, 58);
            while (v.level[code] == 0);
            golomb(b.bits, v.k, uint64_t(code));
            b.pairs.emplace_back(v.run1[code], v.level[code]);
            t += v.forward[code];
            continue;
        }
        // Escape: run plus one, then the value beyond the reference level.
        const bool too_long = kind < 83;
        const int run1 = too_long ? max_run1 + pick(1, 2000) : pick(1, max_run1);
        const bool positive = pick(0, 1) != 0;
        golomb(b.bits, v.k, uint64_t(59 + 2 * (run1 - 1) + (positive ? 1 : 0)));
        if (too_long) {
            b.result = SVAC_MB_COEF_ERROR;
            return b;
        }
        const int size_class = pick(0, 9);
        const uint64_t value = size_class < 7 ? uint64_t(pick(0, 12))
                               : size_class < 9 ? uint64_t(pick(0, 5000))
                                                : uint64_t(pick(0, (1 << 16) - 2)) << escape_k;
        golomb(b.bits, escape_k, value);
        const int64_t mag = int64_t(value) + v.ref_level[run1];
        b.pairs.emplace_back(run1, int16_t(uint16_t(uint64_t(positive ? mag : -mag))));
        t = next_table(set, t, mag);
    }
    return b; // as many codes as the block may hold: no end of block
}

class VlcBlock : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = svac_dsp;
        svac_dsp.dequant8x8 = svac_dsp.dequant4x4 = record_pairs;
        for (int r = 0; r < SVAC_DSP_ROWS; ++r)
            svac_dsp.idct8x8_add[r] = svac_dsp.idct4x4_add[r] = no_idct;
        ctx.reset(new SVAC_Context());
        ctx->bit_depth = 8;
        ctx->field_parity = -1;
        ctx->sps_cur = &ctx->sps[0];
        ctx->sps_cur->chroma_format_idc = 1;
    }
    void TearDown() override { svac_dsp = saved_; }

    std::unique_ptr<SVAC_Context> ctx;
    SVAC_Dsp saved_;
    uint8_t dst_[16 * 16] = {};
};

TEST_F(VlcBlock, RandomBlocksMatchTheTableModel)
{
    std::mt19937 rng(20261215);
    struct Kind { int set, escape_order, n; };
    const Kind kinds[] = {
        {SVAC_VLC_INTRA, 1, 8}, {SVAC_VLC_INTER, 0, 8}, {SVAC_VLC_CHROMA, 0, 8}, {SVAC_VLC_INTRA, 1, 4},
        {SVAC_VLC_INTER, 2, 8}, {SVAC_VLC_CHROMA, 3, 8},
    };
    // Up to a few hundred bits after the block the reader tests its position before each
    // code; blocks that start some thousand bits before the end (2176 for 4x4 blocks, 8320
    // for 8x8 ones, plus the 26-bit window) read without that test: both sides of each bound.
    const int tails[] = {0, 1, 5, 8, 31, 63, 71, 72, 73, 90, 150, 400, 2150, 2210, 8300, 8350, 9000};
    int checked = 0, refused = 0, by_kind = 0;
    for (const Kind& kd : kinds) {
        for (int round = 0; round < 400; ++round) {
            BitWriter prefix;
            const int skip = std::uniform_int_distribution<int>(0, 15)(rng);
            for (int i = 0; i < skip; ++i)
                prefix.u(1, rng() & 1);
            const Block b = draw_block(rng, kd.set, kd.escape_order, kd.n, prefix);
            for (const int tail : tails) {
                BitWriter w = b.bits;
                for (int i = 0; i < tail; ++i)
                    w.u(1, rng() & 1);
                std::vector<uint8_t> buf = w.data();
                buf.resize(buf.size() + SVAC_BS_PADDING, 0);
                svac_bs_init(&ctx->bs, buf.data(), int32_t(w.bit_count()));
                ctx->bs.position = skip;
                g_seen.clear();
                const int r = kd.n == 8
                                  ? svac_decode_block8x8_vlc(ctx.get(), kd.set, kd.escape_order, 20, dst_, 16)
                                  : svac_decode_block4x4_vlc(ctx.get(), 20, dst_, 16);
                SCOPED_TRACE(::testing::Message() << "set " << kd.set << " n " << kd.n << " round " << round
                                                  << " tail " << tail << " skip " << skip);
                ASSERT_EQ(r, b.result);
                if (r == 0) {
                    ASSERT_EQ(g_seen, b.pairs);
                    ASSERT_EQ(ctx->bs.position, int32_t(b.bits.bit_count()));
                }
                // The macroblock readers' entry for the kind (its own escape order built
                // in) reads the same block alike.
                if (kd.n == 8 && kd.escape_order == (kd.set == SVAC_VLC_INTRA ? 1 : 0)) {
                    const std::vector<std::pair<int, int>> seen = g_seen;
                    const int32_t position = ctx->bs.position;
                    svac_bs_init(&ctx->bs, buf.data(), int32_t(w.bit_count()));
                    ctx->bs.position = skip;
                    g_seen.clear();
                    const int rk = kd.set == SVAC_VLC_INTRA ? svac_decode_intra_block8x8_vlc(ctx.get(), 20, dst_, 16)
                                   : kd.set == SVAC_VLC_INTER
                                       ? svac_decode_inter_block8x8_vlc(ctx.get(), 20, dst_, 16)
                                       : svac_decode_chroma_block8x8_vlc(ctx.get(), 20, dst_, 16);
                    ASSERT_EQ(rk, r);
                    if (r == 0) {
                        ASSERT_EQ(g_seen, seen);
                        ASSERT_EQ(ctx->bs.position, position);
                    }
                    ++by_kind;
                }
                if (r != 0) {
                    ++refused;
                    continue;
                }
                ++checked;
            }
        }
    }
    // Both outcomes are drawn often enough to mean something.
    EXPECT_GT(checked, 10000);
    EXPECT_GT(refused, 500);
    EXPECT_GT(by_kind, 15000);
}

// A block cut short anywhere is "out of data" or refused, never a read past the
// payload's bytes; the reader takes it as complete only where its last code reaches into
// the zeros after the valid bits (the stop bit of a real payload stands there).
TEST_F(VlcBlock, BlocksCutShortRunOutOfData)
{
    std::mt19937 rng(7);
    int cut_checked = 0;
    for (int round = 0; round < 600; ++round) {
        BitWriter prefix;
        const int skip = std::uniform_int_distribution<int>(0, 150)(rng);
        for (int i = 0; i < skip; ++i)
            prefix.u(1, rng() & 1);
        const Block b = draw_block(rng, SVAC_VLC_INTER, 0, 8, prefix);
        const int bits = int(b.bits.bit_count());
        if (b.result != 0 || bits < skip + 2)
            continue;
        const std::vector<uint8_t> full = b.bits.data();
        const int cut = std::uniform_int_distribution<int>(skip, bits - 1)(rng);
        // Exactly the valid bits, then only the padding the reader may look at.
        std::vector<uint8_t> buf(size_t((cut + 7) / 8 + SVAC_BS_PADDING), 0);
        for (int i = 0; i < cut; ++i)
            if (full[size_t(i / 8)] & (0x80 >> (i % 8)))
                buf[size_t(i / 8)] |= uint8_t(0x80 >> (i % 8));
        svac_bs_init(&ctx->bs, buf.data(), cut);
        ctx->bs.position = skip;
        const int r = svac_decode_block8x8_vlc(ctx.get(), SVAC_VLC_INTER, 0, 20, dst_, 16);
        SCOPED_TRACE(::testing::Message() << "round " << round << " cut " << cut << " r " << r);
        EXPECT_TRUE(r == 0 || r == SVAC_MB_OUT_OF_DATA || r == SVAC_MB_COEF_ERROR);
        if (r == 0) {
            EXPECT_GT(ctx->bs.position, cut);
        }
        ++cut_checked;
    }
    EXPECT_GT(cut_checked, 200);
}

// A block holds at most 65 pairs (17 in 4x4 blocks): after that many codes without an
// end of block the reader stops, whatever follows, with the last code read alone or as
// the second of two short ones (an escape among the codes moves it from one place to the
// other), far from the end of the payload and near it.
TEST_F(VlcBlock, FullBlocksEndWithoutAnEndCode)
{
    struct Kind { int set, n; };
    const Kind kinds[] = {{SVAC_VLC_INTRA, 8}, {SVAC_VLC_INTER, 8}, {SVAC_VLC_CHROMA, 8}, {SVAC_VLC_INTRA, 4}};
    for (const Kind& kd : kinds) {
        const int max_codes = kd.n == 8 ? 65 : 17;
        const int escape_k = kd.n == 8 ? 0 : 1; // 4x4 escape values are of order 1
        for (const int escape_at : {-1, 1, 2, 11, 40}) {
            for (const int tail : {0, 40, 2300, 9000}) {
                BitWriter w;
                std::vector<std::pair<int, int>> want;
                int t = 0;
                int32_t after_full = 0; // the bits of the block's codes
                for (int i = 0; i < max_codes + 5; ++i) {
                    if (i == max_codes)
                        after_full = int32_t(w.bit_count());
                    const SVAC_VlcTableView v = svac_vlc_table(kd.set, t);
                    if (i == escape_at) {
                        golomb(w, v.k, 59); // run plus one 1, negative, value 0
                        golomb(w, escape_k, 0);
                        if (i < max_codes)
                            want.emplace_back(1, -v.ref_level[1]);
                        t = next_table(kd.set, t, v.ref_level[1]);
                        continue;
                    }
                    int code = 0; // the first ordinary code of the table
                    while (v.level[code] == 0)
                        ++code;
                    golomb(w, v.k, uint64_t(code));
                    if (i < max_codes)
                        want.emplace_back(v.run1[code], v.level[code]);
                    t += v.forward[code];
                }
                for (int i = 0; i < tail; ++i)
                    w.u(1, 1);
                std::vector<uint8_t> buf = w.data();
                buf.resize(buf.size() + SVAC_BS_PADDING, 0);
                svac_bs_init(&ctx->bs, buf.data(), int32_t(w.bit_count()));
                g_seen.clear();
                const int r = kd.n == 8 ? svac_decode_block8x8_vlc(ctx.get(), kd.set, 0, 20, dst_, 16)
                                        : svac_decode_block4x4_vlc(ctx.get(), 20, dst_, 16);
                SCOPED_TRACE(::testing::Message() << "set " << kd.set << " n " << kd.n << " escape at "
                                                  << escape_at << " tail " << tail);
                ASSERT_EQ(r, 0);
                ASSERT_EQ(g_seen, want);
                ASSERT_EQ(ctx->bs.position, after_full);
            }
        }
    }
}

// Payloads of ones (codes of three or four bits, some hundred bits to a block) whose
// padding holds ones too and ends at an unreadable page: a block started at any position
// of the last ten thousand bits reads no byte past the padding, whichever of the
// reader's paths it takes. It reads as far from the end when it lies inside the valid
// bits, and is "out of data" when its last code starts past them; a last code across
// the end may be read whole, as the exact reader does (the macroblock layer finds the
// overrun).
TEST_F(VlcBlock, OnesUpToTheEndStayInsideThePadding)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const int bytes = 1400;
    const size_t span = (size_t(bytes + SVAC_BS_PADDING) + page - 1) / page * page;
    auto* mem = static_cast<uint8_t*>(
        mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(mem, MAP_FAILED);
    ASSERT_EQ(mprotect(mem + span, page, PROT_NONE), 0);
    uint8_t* buf = mem + span - size_t(bytes + SVAC_BS_PADDING);
    std::memset(buf, 0xFF, size_t(bytes + SVAC_BS_PADDING));
    struct Kind { int set, escape_order, n; };
    const Kind kinds[] = {{SVAC_VLC_INTRA, 1, 8}, {SVAC_VLC_INTER, 0, 8}, {SVAC_VLC_CHROMA, 0, 8}, {SVAC_VLC_INTRA, 1, 4}};
    const int size = 8 * bytes;
    int complete = 0, cut = 0;
    for (const Kind& kd : kinds) {
        auto decode = [&](int start) {
            svac_bs_init(&ctx->bs, buf, size);
            ctx->bs.position = start;
            return kd.n == 8 ? svac_decode_block8x8_vlc(ctx.get(), kd.set, kd.escape_order, 20, dst_, 16)
                             : svac_decode_block4x4_vlc(ctx.get(), 20, dst_, 16);
        };
        ASSERT_EQ(decode(0), 0);
        const int length = ctx->bs.position;
        const auto pairs = g_seen;
        ASSERT_GE(length, 3);
        for (int start = size - 10000; start <= size + 8; ++start) {
            const int r = decode(start);
            SCOPED_TRACE(::testing::Message() << "set " << kd.set << " n " << kd.n << " start " << start);
            if (start + length <= size) {
                ASSERT_EQ(r, 0);
                ASSERT_EQ(ctx->bs.position, start + length);
                ASSERT_EQ(g_seen, pairs);
                ++complete;
            } else if (start + length - 4 > size) {
                ASSERT_EQ(r, SVAC_MB_OUT_OF_DATA);
                ++cut;
            } else {
                ASSERT_TRUE(r == 0 || r == SVAC_MB_OUT_OF_DATA);
            }
        }
    }
    munmap(mem, span + page);
    EXPECT_GT(complete, 30000);
    EXPECT_GT(cut, 300);
}
} // namespace
}  // namespace MacroblockVlcBlockTest_cpp
