// The register copy's less probable step (the one the decoding loops inline: one window
// read, the range's scaling and the offset's leading zeros counted together) against the
// engine's general step on the record, in every register state the step can meet: range
// low byte and exponent, offset low byte and exponent, less probable ranges from 1 to 255,
// several bit alignments, and data that normalises quickly, slowly, not at all (long zero
// runs) or leaves the offset at or above the less probable range (damaged data).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "CabacReference.h"
#include "cabac.h"

// This file's own names, apart from the other test sources built with it.
namespace CabacLessProbableStepTest_cpp {
namespace {

using Case = CabacEngineData;

std::vector<Case> cases()
{
    std::vector<Case> out = cabac_engine_data(31);
    std::vector<uint8_t> lead(64, 0x00);
    lead[2] = 0x01; // a run ending just short of the window's end at some alignments
    lead[8] = 0x80;
    out.push_back({lead, "lead zeros"});
    // Zero runs ending around the last bit the window holds for the step (nine bits of
    // offset and 46 of data): one bit more or less decides between the fast and the slow
    // side, and the ones after the run show a bit taken from beyond the window.
    for (int run = 34; run <= 50; ++run) {
        std::vector<uint8_t> z(64, 0xFF);
        for (int bit = 0; bit < run; ++bit)
            z[size_t(bit >> 3)] &= uint8_t(~(0x80u >> (bit & 7)));
        out.push_back({z, "zero run"});
    }
    return out;
}

} // namespace

TEST(CabacLessProbableStep, RegisterStepMatchesTheGeneralStepInEveryState)
{
    auto a = std::make_unique<SVAC_Aec>();
    auto b = std::make_unique<SVAC_Aec>();
    long checked = 0, slow_inside = 0;
    for (const Case& c : cases()) {
        // Exactly sized: a read past the data shows under the address sanitizer.
        std::unique_ptr<uint8_t[]> buf(new uint8_t[c.data.size()]);
        std::memcpy(buf.get(), c.data.data(), c.data.size());
        svac_aec_start(a.get(), buf.get(), c.data.size());
        svac_aec_start(b.get(), buf.get(), c.data.size());
        const uint64_t fast_end = 8u * (c.data.size() - 7);
        for (uint64_t pos : {uint64_t(0), uint64_t(5), uint64_t(203)})
            for (int s1 = 0; s1 < 2; ++s1)
                for (int vs = s1; vs < s1 + 3; ++vs)
                    for (int t1 = 0; t1 < 256; ++t1)
                        for (int vt = 0; vt < 256; ++vt) {
                            const uint32_t lgs[3] = {1, 255, uint32_t((t1 * 7 + vt * 13 + vs) % 255 + 1)};
                            for (const uint32_t lg : lgs) {
                                const int64_t x = t1 - 256 * int64_t(s1);
                                const int64_t y = vt - 256 * int64_t(vs);
                                const int64_t x2 = x - int64_t(lg);
                                // The step's own conditions: the less probable side, and an
                                // offset exponent at the decision's or one above it.
                                const int64_t d = (y >> 8) - (x2 >> 8);
                                if (x2 > y || d < 0 || d > 1)
                                    continue;
                                for (SVAC_Aec* e : {a.get(), b.get()}) {
                                    e->pos = pos;
                                    e->fast_end = fast_end;
                                    e->x = x;
                                    e->y = y;
                                    e->y_last = y;
                                    e->exhausted = 0;
                                }
                                SVAC_AecRegs ra(a.get()), rb(b.get());
                                const bool got = ra.lps(lg, x2);
                                const bool want = rb.slow_lps(lg, x2);
                                ++checked;
                                const bool regs_differ = ra.x != rb.x || ra.y != rb.y || ra.p != rb.p;
                                ra.flush();
                                rb.flush();
                                if (a->pos > pos + 46)
                                    ++slow_inside; // a zero run the fast step hands over
                                if (got != want || regs_differ || a->exhausted != b->exhausted || a->pos != b->pos ||
                                    a->x != b->x || a->y != b->y || a->fast_end != b->fast_end) {
                                    FAIL() << c.what << " pos " << pos << " lg " << lg << " s1 " << s1 << " t1 "
                                           << t1 << " value_s " << vs << " value_t " << vt << ": decoded " << got
                                           << "/" << want << " x " << ra.x << "/" << rb.x << " y " << ra.y << "/"
                                           << rb.y << " p " << ra.p << "/" << rb.p;
                                }
                            }
                        }
    }
    EXPECT_GT(checked, 1000000);
    // The grid reaches the zero runs the fast step hands over.
    EXPECT_GT(slow_inside, 0);
}
}  // namespace CabacLessProbableStepTest_cpp
