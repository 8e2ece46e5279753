// The motion-vector candidate scan: the portable scan on hand-worked cases (order, distinctness,
// clamp, sign correction, the previous picture's second vector), and the vector scan against it
// on seeded random records read only within their own bytes; the first-only scans likewise.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "KernelGuard.h"
#include "svac2dec_mvsearch.h"

// This file's own names, apart from the other test sources built with it.
namespace KernelMvScanTest_cpp {
namespace {

mode_info record(int r0, int r1, svac2dec_mv v0, svac2dec_mv v1) {
    mode_info m{};
    m.ref_frame[0] = r0;
    m.ref_frame[1] = r1;
    m.mv[0] = v0;
    m.mv[1] = v1;
    return m;
}

// A scan over up to eight position records and a previous record; unset positions are empty.
struct Scan {
    std::vector<mode_info> pos;
    mode_info prev{};
    bool have_prev = false;
    int32_t bias[6] = {0, 0, 0, 0, 0, 0};
    int16_t lo_row = -1000, hi_row = 1000, lo_col = -1000, hi_col = 1000;

    svac2dec_mv_scan make() const {
        svac2dec_mv_scan s;
        for (int i = 0; i < 8; ++i)
            s.m[i] = i < static_cast<int>(pos.size()) ? &pos[i] : &svac2dec_mv_scan_empty;
        s.prev = have_prev ? &prev : &svac2dec_mv_scan_empty;
        s.sign_bias = bias;
        s.lo_row = lo_row;
        s.hi_row = hi_row;
        s.lo_col = lo_col;
        s.hi_col = hi_col;
        return s;
    }
};

struct Expect {
    int n;
    svac2dec_mv v[2];
};

void check(const Scan& sc, int R, const Expect& e, const char* what) {
    const svac2dec_mv_scan s = sc.make();
    svac2dec_mv out[2] = {{0, 0}, {0, 0}};
    ASSERT_EQ(svac2dec_mv_scan_c(&s, R, out), e.n) << what;
    for (int i = 0; i < e.n; ++i) {
        EXPECT_EQ(out[i].row, e.v[i].row) << what << " entry " << i;
        EXPECT_EQ(out[i].col, e.v[i].col) << what << " entry " << i;
    }
    // The first-only scan: the same first entry, and the second left as it was.
    svac2dec_mv first[2] = {{0, 0}, {123, -45}};
    ASSERT_EQ(svac2dec_mv_scan_first_c(&s, R, first), e.n > 0 ? 1 : 0) << what << " (first only)";
    if (e.n > 0) {
        EXPECT_EQ(first[0].row, e.v[0].row) << what << " (first only)";
        EXPECT_EQ(first[0].col, e.v[0].col) << what << " (first only)";
    }
    EXPECT_EQ(first[1].row, 123) << what << " (first only wrote the second entry)";
    EXPECT_EQ(first[1].col, -45) << what << " (first only wrote the second entry)";
}

}  // namespace

TEST(KernelMvScan, PortableScanOrderAndRules) {
    {
        // The searched reference's vectors of every position come before any other reference's,
        // and a record's second reference counts when its first is another one.
        Scan s;
        s.pos = {record(2, -1, {8, 8}, {0, 0}), record(3, 1, {16, 16}, {24, 24}), record(1, -1, {32, 32}, {0, 0})};
        check(s, 1, {2, {{24, 24}, {32, 32}}}, "same reference first");
    }
    {
        // A candidate equal to the first is passed over; with nothing else, one candidate.
        Scan s;
        s.pos = {record(1, -1, {8, -8}, {0, 0}), record(1, -1, {8, -8}, {0, 0})};
        check(s, 1, {1, {{8, -8}, {0, 0}}}, "duplicates");
    }
    {
        // Other references' vectors are negated when their sign bias differs from the searched
        // one's; intra records (reference 0) and missing second references (-1) offer nothing.
        Scan s;
        s.bias[3] = 1;
        s.pos = {record(0, -1, {40, 40}, {0, 0}), record(3, -1, {12, -20}, {0, 0}), record(2, -1, {4, 4}, {0, 0})};
        check(s, 1, {2, {{-12, 20}, {4, 4}}}, "sign correction");
    }
    {
        // Candidates are compared after their clamp: two vectors clamped alike are one.
        Scan s;
        s.lo_row = -64;
        s.hi_row = 64;
        s.pos = {record(1, -1, {100, 0}, {0, 0}), record(1, -1, {200, 0}, {0, 0}), record(1, -1, {-300, 0}, {0, 0})};
        check(s, 1, {2, {{64, 0}, {-64, 0}}}, "clamp before comparing");
    }
    {
        // The previous picture: its vector of the searched reference after the positions' own,
        // before the other references'; its second vector of another reference only where it
        // differs from its first.
        Scan s;
        s.pos = {record(2, -1, {8, 0}, {0, 0})};
        s.have_prev = true;
        s.prev = record(1, -1, {0, 16}, {0, 0});
        check(s, 1, {2, {{0, 16}, {8, 0}}}, "previous picture's same reference");
        s.pos.clear();
        s.prev = record(2, 3, {4, 4}, {4, 4});
        check(s, 1, {1, {{4, 4}, {0, 0}}}, "previous picture's equal second vector");
        s.prev = record(2, 3, {4, 4}, {6, 6});
        check(s, 1, {2, {{4, 4}, {6, 6}}}, "previous picture's second vector");
    }
    {
        // Nothing found: no candidate.
        Scan s;
        s.pos = {record(0, -1, {8, 8}, {0, 0})};
        check(s, 2, {0, {{0, 0}, {0, 0}}}, "empty");
    }
}

#if defined(SVAC2DEC_HAVE_SSE4)

TEST(KernelMvScan, VectorEqualsPortable) {
    if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
    // Records in a buffer readable only within their own bytes.
    constexpr int kRecords = 9;
    GuardedPlane mem(1, kRecords * static_cast<int>(sizeof(mode_info)), 64);
    auto* recs = reinterpret_cast<mode_info*>(mem.data());
    std::mt19937 rng(2024);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const int16_t extremes[] = {-32768, -32767, -1, 0, 1, 32767, 8, -8};
    auto component = [&](int mode) -> int16_t {
        if (mode == 0) return extremes[pick(8)];
        if (mode == 1) return static_cast<int16_t>(pick(5) * 8 - 16);  // few values: many equal vectors
        return static_cast<int16_t>(rng());
    };
    int found[3] = {0, 0, 0};
    for (int iter = 0; iter < 200000; ++iter) {
        const int mode = pick(3);
        // Dense, sparse or nearly empty neighbourhoods (no candidate, one, two).
        const int sparse = pick(3);
        for (int i = 0; i < kRecords; ++i) {
            mode_info m{};
            m.ref_frame[0] = pick(7) - 1;  // -1 (none), 0 (intra) or 1-5
            m.ref_frame[1] = pick(4) == 0 ? -1 : pick(6);
            if (sparse && pick(4 * sparse) != 0) m.ref_frame[0] = m.ref_frame[1] = pick(2) - 1;
            for (auto& v : m.mv) v = svac2dec_mv{component(mode), component(mode)};
            std::memcpy(&recs[i], &m, sizeof m);
        }
        int32_t bias[6];
        for (auto& b : bias) b = pick(2);
        svac2dec_mv_scan s;
        for (int i = 0; i < 8; ++i) s.m[i] = pick(5) == 0 ? &svac2dec_mv_scan_empty : &recs[i];
        s.prev = pick(3) == 0 ? &svac2dec_mv_scan_empty : &recs[8];
        s.sign_bias = bias;
        // Bounds from the widest (saturated) to a few samples.
        const int span = pick(2) ? 32768 : 1 + pick(200);
        s.lo_row = static_cast<int16_t>(-1 - pick(span));
        s.lo_col = static_cast<int16_t>(-1 - pick(span));
        s.hi_row = static_cast<int16_t>(1 + pick(span < 32767 ? span : 32767));
        s.hi_col = static_cast<int16_t>(1 + pick(span < 32767 ? span : 32767));
        const int R = 1 + pick(5);
        svac2dec_mv a[2] = {{0, 0}, {0, 0}}, b[2] = {{0, 0}, {0, 0}};
        const int na = svac2dec_mv_scan_c(&s, R, a);
        const int nb = svac2dec_mv_scan_sse4(&s, R, b);
        ASSERT_EQ(na, nb) << "iteration " << iter;
        ++found[na];
        for (int i = 0; i < na; ++i) {
            ASSERT_EQ(a[i].row, b[i].row) << "iteration " << iter << " entry " << i;
            ASSERT_EQ(a[i].col, b[i].col) << "iteration " << iter << " entry " << i;
        }
        // The first-only forms: the full scan's first entry; the second entry never written.
        const svac2dec_mv untouched{-7, 9};
        svac2dec_mv fa[2] = {{0, 0}, untouched}, fb[2] = {{0, 0}, untouched};
        const int nfa = svac2dec_mv_scan_first_c(&s, R, fa);
        const int nfb = svac2dec_mv_scan_first_sse4(&s, R, fb);
        ASSERT_EQ(nfa, na > 0 ? 1 : 0) << "iteration " << iter;
        ASSERT_EQ(nfb, nfa) << "iteration " << iter;
        if (na > 0) {
            ASSERT_EQ(fa[0], a[0]) << "iteration " << iter;
            ASSERT_EQ(fb[0], a[0]) << "iteration " << iter;
        }
        ASSERT_EQ(fa[1], untouched) << "iteration " << iter;
        ASSERT_EQ(fb[1], untouched) << "iteration " << iter;
        // The two-position look-up: where it answers, the full scan's first entry; it answers
        // whenever the first or the second position holds reference R.
        svac2dec_mv fn[2] = {{0, 0}, untouched};
        const bool near = svac2dec_mv_scan_first_near(&s, R, fn);
        const bool at_near = s.m[0]->ref_frame[0] == R || s.m[0]->ref_frame[1] == R ||
                             s.m[1]->ref_frame[0] == R || s.m[1]->ref_frame[1] == R;
        ASSERT_EQ(near, at_near) << "iteration " << iter;
        if (near) {
            ASSERT_EQ(fn[0], a[0]) << "iteration " << iter;
        }
        ASSERT_EQ(fn[1], untouched) << "iteration " << iter;
    }
    // Every outcome was reached.
    for (int n = 0; n < 3; ++n) EXPECT_GT(found[n], 100) << n;
}

TEST(KernelMvScan, InstallerChoosesTheForm) {
    if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
    {
        const ScopedKernelTables portable(0);
        EXPECT_EQ(svac2dec_mv_scan_run, svac2dec_mv_scan_c);
        EXPECT_EQ(svac2dec_mv_scan_first_run, svac2dec_mv_scan_first_c);
    }
    const ScopedKernelTables vector(SVAC2DEC_CPU_SSE42);
    EXPECT_EQ(svac2dec_mv_scan_run, svac2dec_mv_scan_sse4);
    EXPECT_EQ(svac2dec_mv_scan_first_run, svac2dec_mv_scan_first_sse4);
}

#endif
}  // namespace KernelMvScanTest_cpp
