// The register copy's bin of probability one half (the coefficient signs) against the
// general less probable step it folds, in every register state: range low byte and
// exponent, offset low byte and exponent (never below the range's), every bit alignment, data that normalises
// quickly, slowly, not at all (long zero runs) and data near or past the end.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "CabacReference.h"
#include "cabac.h"

// This file's own names, apart from the other test sources built with it.
namespace CabacFixedBinTest_cpp {
namespace {

// The step as the general decision writes it: the more probable branch when the range
// less 255 stays above the offset, else the general less probable step with lg = 255.
int fixed_by_general_step(SVAC_AecRegs& r)
{
    const int64_t x2 = r.x - 255;
    if (x2 > r.y) {
        r.x = x2;
        return 0;
    }
    return r.lps(255, x2) ? 1 : 0;
}

using Case = CabacEngineData;

std::vector<Case> cases()
{
    std::vector<Case> out = cabac_engine_data(23);
    std::vector<uint8_t> lead(64, 0x00);
    lead[3] = 0x01;
    lead[9] = 0x40;
    out.push_back({lead, "lead zeros"});
    return out;
}

} // namespace

TEST(CabacFixedBin, MatchesTheGeneralStepInEveryRegisterState)
{
    auto a = std::make_unique<SVAC_Aec>();
    auto b = std::make_unique<SVAC_Aec>();
    long checked = 0;
    for (const Case& c : cases()) {
        // Exactly sized: a read past the data shows under the address sanitizer.
        std::unique_ptr<uint8_t[]> buf(new uint8_t[c.data.size()]);
        std::memcpy(buf.get(), c.data.data(), c.data.size());
        svac_aec_start(a.get(), buf.get(), c.data.size());
        svac_aec_start(b.get(), buf.get(), c.data.size());
        const uint64_t fast_end = 8u * (c.data.size() - 7); // as the record sets it while data is left
        // Positions inside the fast range at every alignment, then at and past its end
        // (the slow path: near the end of the data and out of data).
        std::vector<uint64_t> positions;
        for (uint64_t pos = 0; pos < 8; ++pos)
            positions.push_back(pos);
        for (uint64_t pos : {uint64_t(203), fast_end - 9, fast_end - 1, fast_end, fast_end + 3, 8u * c.data.size() - 1})
            positions.push_back(pos);
        for (uint64_t pos : positions) {
            for (int dead = 0; dead < 2; ++dead) {
                if (dead && pos < fast_end)
                    continue;
                // The offset's exponent never falls below the range's (value_s >= s1);
                // two above it, the offset lies below the range less 255.
                for (int s1 = 0; s1 < 3; ++s1)
                    for (int vs = s1; vs < s1 + 3; ++vs)
                        for (int t1 = 0; t1 < 256; ++t1)
                            for (int vt = 0; vt < 256; ++vt) {
                                for (SVAC_Aec* e : {a.get(), b.get()}) {
                                    e->pos = pos;
                                    e->fast_end = dead ? 0 : fast_end;
                                    e->x = t1 - 256 * int64_t(s1);
                                    e->y = dead ? SVAC_Aec::kDead : vt - 256 * int64_t(vs);
                                    e->y_last = vt - 256 * int64_t(vs);
                                    e->exhausted = 0;
                                }
                                SVAC_AecRegs ra(a.get()), rb(b.get());
                                const int got = ra.fixed();
                                const int want = fixed_by_general_step(rb);
                                ++checked;
                                const bool regs_differ = ra.x != rb.x || ra.y != rb.y || ra.p != rb.p;
                                ra.flush();
                                rb.flush();
                                if (got != want || regs_differ || a->exhausted != b->exhausted || a->pos != b->pos ||
                                    a->x != b->x || a->y != b->y || a->fast_end != b->fast_end) {
                                    FAIL() << c.what << " pos " << pos << " dead " << dead << " s1 " << s1 << " t1 "
                                           << t1 << " value_s " << vs << " value_t " << vt << ": bin " << got << "/"
                                           << want << " x " << ra.x << "/" << rb.x << " y " << ra.y << "/" << rb.y
                                           << " p " << ra.p << "/" << rb.p;
                                }
                            }
            }
        }
    }
    EXPECT_GT(checked, 0);
}
}  // namespace CabacFixedBinTest_cpp
