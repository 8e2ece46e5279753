// The reference readers take their contexts from a table by the two neighbours' kinds. Every
// pair of neighbour records (none, intra, one reference, two, and references no reader makes)
// must give each of the eight contexts the neighbour rules give; the records the readers make
// must all be in the table, and the others must fall back to the rules.
#include <gtest/gtest.h>

#include <vector>

#include "svac2dec_context.h"

int svac2dec_ref_context(const mode_info* above, const mode_info* left, int which, bool from_table);

// This file's own names, apart from the other test sources built with it.
namespace Svac2RefContextTest_cpp {
namespace {

struct Record {
    int r0, r1;
    bool made;  // a pair of references the decoder's readers make
};

std::vector<Record> records() {
    std::vector<Record> out;
    for (int r0 = -2; r0 <= 7; ++r0)
        for (const int r1 : {-2, -1, 0, 1, 2, 3, 4, 5, 6, 8}) {
            // Intra blocks (0, -1), cleared records (0, 0), one reference 1-5 (also from the
            // segment feature, 0-3), two references: 1, 2, 4 or 5 with the fixed 3.
            const bool made = (r0 == 0 && (r1 == -1 || r1 == 0)) || (r0 >= 1 && r0 <= 5 && r1 == -1) ||
                              (r1 == 3 && (r0 == 1 || r0 == 2 || r0 == 4 || r0 == 5));
            out.push_back({r0, r1, made});
        }
    return out;
}

mode_info make(const Record& r) {
    mode_info m{};
    m.ref_frame[0] = r.r0;
    m.ref_frame[1] = r.r1;
    return m;
}

TEST(Svac2RefContext, TableEqualsTheNeighbourRules) {
    const std::vector<Record> recs = records();
    // Index -1 is a missing neighbour.
    for (int a = -1; a < static_cast<int>(recs.size()); ++a)
        for (int l = -1; l < static_cast<int>(recs.size()); ++l) {
            const mode_info ma = a >= 0 ? make(recs[a]) : mode_info{};
            const mode_info ml = l >= 0 ? make(recs[l]) : mode_info{};
            const mode_info* A = a >= 0 ? &ma : nullptr;
            const mode_info* L = l >= 0 ? &ml : nullptr;
            const bool made = (a < 0 || recs[a].made) && (l < 0 || recs[l].made);
            for (int which = 0; which < 8; ++which) {
                const int rule = svac2dec_ref_context(A, L, which, false);
                const int table = svac2dec_ref_context(A, L, which, true);
                ASSERT_GE(rule, 0);
                ASSERT_LE(rule, 4);
                if (made) {
                    ASSERT_NE(table, -1) << a << " " << l << " " << which;
                }
                if (table != -1) {
                    ASSERT_EQ(table, rule) << "above " << (a >= 0 ? recs[a].r0 : 99) << "," << (a >= 0 ? recs[a].r1 : 99)
                                           << " left " << (l >= 0 ? recs[l].r0 : 99) << "," << (l >= 0 ? recs[l].r1 : 99)
                                           << " context " << which;
                }
            }
        }
}

// Records the readers never make (intra with a second reference, references past 5, a second
// reference other than the fixed one) are left to the rules.
TEST(Svac2RefContext, OtherRecordsTakeTheRules) {
    const struct {
        int r0, r1;
    } odd[] = {{0, 3}, {-1, 3}, {6, -1}, {7, 3}, {1, 2}, {2, 5}, {-2, 4}};
    for (const auto& o : odd) {
        const mode_info m = make({o.r0, o.r1, false});
        EXPECT_EQ(svac2dec_ref_context(&m, nullptr, 0, true), -1) << o.r0 << "," << o.r1;
        EXPECT_EQ(svac2dec_ref_context(nullptr, &m, 4, true), -1) << o.r0 << "," << o.r1;
    }
}

}  // namespace
}  // namespace Svac2RefContextTest_cpp
