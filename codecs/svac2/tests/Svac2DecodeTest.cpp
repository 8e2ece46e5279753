// Whole pictures from the test-side generator: closed forms of intra and inter pictures,
// tiles, reference slots and the output list.
#include <gtest/gtest.h>

#include <cstring>

#include "Svac2StreamWriter.h"
#include "Svac2TestSupport.h"

using namespace svac2test;

namespace {

// Block syntax as a script of decisions: (bit, probability) pairs and literals.
struct Script {
    BoolEncoder e;
    Script() { e.putBit(0); }  // marker
    Script& bit(int b, int p) {
        e.put(b, p);
        return *this;
    }
    Script& literal(uint32_t v, int n) {
        e.putLiteral(v, n);
        return *this;
    }
    Script& expGolomb(int v) {
        if (v == 0) return bit(1, 128);
        int k = 1;
        while ((1 << (k + 1)) - 1 <= v) ++k;
        e.putBit(0);
        for (int z = 1; z < k; ++z) e.putBit(0);
        e.putBit(1);
        e.putLiteral(v - ((1 << k) - 1), k);
        return *this;
    }
    std::vector<uint8_t> payload() {
        auto b = e.finish();
        b.push_back(0x80);  // stop bit
        return b;
    }
};

struct Decoder {
    explicit Decoder(SpsFields s = {}) : sps(s) {
        auto bytes = nalUnit(7, spsPayload(sps));
        EXPECT_EQ(run(bytes), static_cast<int>(bytes.size()));
    }
    int run(const std::vector<uint8_t>& bytes) { return decode(ctx.get(), bytes, &ext); }
    int header(const HeaderFields& h) {
        auto bytes = nalUnit(8, headerPayload(h, sps));
        const int r = run(bytes);
        return r == static_cast<int>(bytes.size()) ? 0 : r;
    }
    int data(int type, Script& s) {
        auto bytes = nalUnit(type, s.payload());
        const int r = run(bytes);
        return r == static_cast<int>(bytes.size()) ? 0 : r;
    }
    SpsFields sps;
    ContextPtr ctx = openDecoder();
    SVAC2_ExtInfo ext{};
};

// A skipped 64x64 DC-predicted superblock of an intra picture (partition context 12).
void intraSkipDcSuperblock(Script& s, int partition_ctx = 12) {
    s.bit(0, svac2dec_kf_partition_probs[partition_ctx][0]);  // PARTITION_NONE
    s.bit(1, 192);  // skip (context 0 at a tile corner)
    s.bit(1, 84).literal(0, 1);  // candidate flag (class 1), index 0: DC_PRED
    s.bit(0, 175);  // chroma follows luma
}

bool planeIs(const SVAC2_OutputFrame& f, int plane, int w, int h, uint8_t v) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (f.plane[plane][static_cast<ptrdiff_t>(y) * f.stride[plane] + x] != v) return false;
    return true;
}

TEST(Svac2Decode, DcIntraWithoutResidualIs128) {
    Decoder d;
    HeaderFields h;
    ASSERT_EQ(d.header(h), 0);
    Script s;
    intraSkipDcSuperblock(s);
    auto bytes = nalUnit(2, s.payload());
    EXPECT_EQ(d.run(bytes), static_cast<int>(bytes.size()));
    SVAC2_OutputFrame out;
    ASSERT_EQ(SVAC2_Get_OutputFrame(d.ctx.get(), &out), 0);
    EXPECT_EQ(out.width, 64);
    EXPECT_EQ(out.height, 64);
    EXPECT_TRUE(planeIs(out, 0, 64, 64, 128));
    EXPECT_TRUE(planeIs(out, 1, 32, 32, 128));
    EXPECT_TRUE(planeIs(out, 2, 32, 32, 128));
    EXPECT_EQ(SVAC2_Release_OutputFrame(d.ctx.get(), &out), 0);
    EXPECT_EQ(d.ctx->slots[0].used, 1);
    EXPECT_EQ(d.ctx->slots[0].poc, 0);
}

}  // namespace
