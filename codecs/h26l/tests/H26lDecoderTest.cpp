// Whole-stream behaviour of the H.26L decoder on frames made by the test writer:
// closed forms of prediction, output order, field coding, the arena and the refusals.
#include "H26lTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>

// This file's own names, apart from the other test sources built with it.
namespace H26lDecoderTest_cpp {
using namespace h26lt;
using h26lw::BitWriter;
using h26lw::frame;
using h26lw::Header;
namespace {

constexpr int W = 64, H = 48, MBS = (W / 16) * (H / 16);

std::vector<uint8_t> make(const std::vector<uint8_t>& pic, uint32_t flags = 0, int8_t qp = 16)
{
    Header h;
    h.flags = flags;
    h.init_qp = qp;
    return frame(h, pic);
}

// Decodes with the standard output captured.
struct Captured {
    int rc;
    std::string text;
};

Captured decode_captured(Dec& d, std::vector<uint8_t>& f, int type, int b = 0)
{
    testing::internal::CaptureStdout();
    const int rc = d.decode(f, type, b);
    return {rc, testing::internal::GetCapturedStdout()};
}

TEST(H26lStream, Intra16x16DcWithoutResidualIs128)
{
    for (uint32_t flags : {0u, 0x02u, 0x08u}) {
        Dec d(W, H);
        auto i0 = make((flags & 0x08) ? flat_i4_picture(MBS, true) : flat_picture(MBS, 0), flags);
        auto p = make(skipped_picture(MBS), flags);
        ASSERT_EQ(d.decode(i0, 0), 2);
        EXPECT_EQ(d.out.ready, 0);
        ASSERT_EQ(d.decode(p, 1), 2);
        ASSERT_EQ(d.out.ready, 1);
        const Planes got = d.frame();
        for (uint8_t s : got.y) ASSERT_EQ(s, 128);
        for (uint8_t s : got.u) ASSERT_EQ(s, 128);
        for (uint8_t s : got.v) ASSERT_EQ(s, 128);
        EXPECT_EQ(d.out.y_stride, W + 32);
        EXPECT_EQ(d.out.c_stride, (W + 32) / 2);
    }
}

TEST(H26lStream, DcLevelOfFirstMacroblockSpreadsOverThePicture)
{
    // One DC level L at QP 16: q = 24, factor 16, shift 4, so every block's DC is
    // 64 L and every sample gets (64 L + 32) >> 6 = L.
    Dec d(W, H);
    auto i0 = make(flat_picture(MBS, 64));
    auto p = make(skipped_picture(MBS));
    ASSERT_EQ(d.decode(i0, 0), 2);
    ASSERT_EQ(d.decode(p, 1), 2);
    for (uint8_t s : d.frame().y) ASSERT_EQ(s, 128 + 64);
}

TEST(H26lStream, AllSkippedPEqualsItsReference)
{
    Dec d(W, H);
    auto i0 = make(textured_picture(MBS, 7));
    auto p1 = make(skipped_picture(MBS));
    auto p2 = make(skipped_picture(MBS));
    ASSERT_EQ(d.decode(i0, 0), 2);
    ASSERT_EQ(d.decode(p1, 1), 2);
    const Planes ref = d.frame();
    // The reference is really textured.
    EXPECT_GT(std::set<uint8_t>(ref.y.begin(), ref.y.end()).size(), 20u);
    ASSERT_EQ(d.decode(p2, 1), 2);
    EXPECT_TRUE(d.frame() == ref);
}

// Every vector of the P picture is (vx, vy); the picture equals the reference predicted
// with it, samples beyond the picture being the nearest picture sample.
void check_uniform_vector(int vx, int vy, uint32_t flags)
{
    SCOPED_TRACE(testing::Message() << "vector " << vx << "," << vy << " flags " << flags);
    Dec d(W, H);
    auto i0 = make(textured_picture(MBS, 11), flags);
    auto p1 = make(uniform_mv_picture(MBS, vx, vy), flags);
    auto p2 = make(skipped_picture(MBS), flags);
    ASSERT_EQ(d.decode(i0, 0), 2);
    ASSERT_EQ(d.decode(p1, 1), 2);
    const Planes ref = d.frame();
    ASSERT_EQ(d.decode(p2, 1), 2);
    const Planes want = predict(ref, vx, vy, (flags & 0x02) != 0);
    const Planes got = d.frame();
    EXPECT_TRUE(got.y == want.y);
    EXPECT_TRUE(got.u == want.u);
    EXPECT_TRUE(got.v == want.v);
}

TEST(H26lStream, IntegerVectorShiftsTheReferenceWithEdgeClamping)
{
    // Vectors up to 32 samples beyond the picture, past the 16-sample border.
    const int v[][2] = {{0, 0}, {8, -4}, {-128, -128}, {192, 192}, {-100, 60}, {124, -128}};
    for (const auto& m : v) {
        check_uniform_vector(m[0], m[1], 0);
        check_uniform_vector(m[0], m[1], 0x02);
    }
}

TEST(H26lStream, FractionalVectorsFollowTheInterpolationFamily)
{
    // Every fraction pair in both families, near and past the edges.
    for (int xf = 0; xf < 4; ++xf)
        for (int yf = 0; yf < 4; ++yf) {
            check_uniform_vector(12 + xf, -8 + yf, 0);
            check_uniform_vector(12 + xf, -8 + yf, 0x02);
        }
    check_uniform_vector(-127, 190, 0x02);
    check_uniform_vector(-125, -126, 0x02);
    check_uniform_vector(189, 3, 0);
}

TEST(H26lStream, OutputOrderIPBBP)
{
    Dec d(W, H);
    auto i0 = make(flat_picture(MBS, 10));
    auto p1 = make(flat_picture(MBS, 40, true));
    auto b1 = make(skipped_picture(MBS));
    auto b2 = make(skipped_picture(MBS));
    auto p2 = make(flat_picture(MBS, -30, true));
    auto p3 = make(skipped_picture(MBS));
    ASSERT_EQ(d.decode(i0, 0, 0), 2);
    EXPECT_EQ(d.out.ready, 0);
    ASSERT_EQ(d.decode(p1, 1, 2), 2);
    ASSERT_EQ(d.out.ready, 1);
    EXPECT_EQ(d.frame().Y(5, 5), 138);
    ASSERT_EQ(d.decode(b1, 2, 2), 2);
    ASSERT_EQ(d.out.ready, 1);
    EXPECT_EQ(d.last.trb, 1);
    EXPECT_EQ(d.last.trd, 3);
    EXPECT_EQ(d.frame().Y(7, 9), (138 + 168 + 1) >> 1);
    ASSERT_EQ(d.decode(b2, 2, 2), 2);
    ASSERT_EQ(d.out.ready, 1);
    EXPECT_EQ(d.last.trb, 2);
    EXPECT_EQ(d.last.trd, 3);
    EXPECT_EQ(d.frame().Y(63, 47), (138 + 168 + 1) >> 1);
    ASSERT_EQ(d.decode(p2, 1, 0), 2);
    ASSERT_EQ(d.out.ready, 1);
    EXPECT_EQ(d.frame().Y(0, 0), 168);
    ASSERT_EQ(d.decode(p3, 1, 0), 2);
    EXPECT_EQ(d.frame().Y(0, 0), 98);
}

// The last reference picture waits for the next one: a flush hands it back once, also in
// the middle of a stream, and decoding goes on without handing it back again.
TEST(H26lStream, FlushHandsBackTheLastReferencePictureOnce)
{
    Dec d(W, H);
    auto i0 = make(flat_picture(MBS, 10));
    auto p1 = make(flat_picture(MBS, 40, true));
    auto p2 = make(flat_picture(MBS, -30, true));
    H26L_OutputFrame none{};
    EXPECT_EQ(H26L_Flush(nullptr, &none), -2);
    ASSERT_EQ(d.decode(i0, 0, 0), 2);
    EXPECT_EQ(d.out.ready, 0);
    EXPECT_EQ(H26L_Flush(d.handle(), nullptr), -2);
    ASSERT_EQ(H26L_Flush(d.handle(), &d.out), 2);
    ASSERT_EQ(d.out.ready, 1);
    EXPECT_EQ(d.frame().Y(5, 5), 138);
    EXPECT_EQ(H26L_Flush(d.handle(), &d.out), 0);
    EXPECT_EQ(d.out.ready, 0);
    // The flushed picture is not handed back again by the next one.
    ASSERT_EQ(d.decode(p1, 1, 0), 2);
    EXPECT_EQ(d.out.ready, 0);
    ASSERT_EQ(d.decode(p2, 1, 0), 2);
    ASSERT_EQ(d.out.ready, 1);
    EXPECT_EQ(d.frame().Y(0, 0), 168);
    ASSERT_EQ(H26L_Flush(d.handle(), &d.out), 2);
    ASSERT_EQ(d.out.ready, 1);
    EXPECT_EQ(d.frame().Y(0, 0), 98);
}

TEST(H26lStream, FlushHandsBackBothFieldsOfTheLastFrame)
{
    const int FH = 64, FMBS = (W / 16) * (FH / 32);
    Dec d(W, FH);
    Header h;
    h.flags = 0x20;
    auto f1 = frame(h, flat_picture(FMBS, 10), flat_picture(FMBS, -20, true));
    ASSERT_EQ(d.decode(f1, 0), 2);
    EXPECT_EQ(d.out.ready, 0);
    ASSERT_EQ(H26L_Flush(d.handle(), &d.out), 2);
    ASSERT_EQ(d.out.ready, 1);
    EXPECT_EQ(d.out.interlaced, 1);
    for (uint8_t s : d.top().y) ASSERT_EQ(s, 138);
    for (uint8_t s : d.bottom().y) ASSERT_EQ(s, 108);
    EXPECT_EQ(H26L_Flush(d.handle(), &d.out), 0);
}

// B direct mode: the co-located vector of the P picture scaled by trb/trd and
// (trb - trd)/trd in single precision, truncated towards zero; rounded to even in the
// half-sample family.
void check_direct(int vx, int vy, uint32_t flags, int fx, int fy, int bx, int by)
{
    SCOPED_TRACE(testing::Message() << "vector " << vx << "," << vy << " flags " << flags);
    Dec d(W, H);
    auto i0 = make(textured_picture(MBS, 3), flags);
    auto p1 = make(uniform_mv_picture(MBS, vx, vy), flags);
    auto b1 = make(skipped_picture(MBS), flags);
    ASSERT_EQ(d.decode(i0, 0, 0), 2);
    ASSERT_EQ(d.decode(p1, 1, 2), 2);
    const Planes ref_i = d.frame();
    const bool q = (flags & 0x02) != 0;
    const Planes ref_p = predict(ref_i, vx, vy, q);
    ASSERT_EQ(d.decode(b1, 2, 2), 2);
    ASSERT_EQ(d.out.ready, 1);
    const Planes want = average(predict(ref_i, fx, fy, q), predict(ref_p, bx, by, q));
    const Planes got = d.frame();
    EXPECT_TRUE(got.y == want.y);
    EXPECT_TRUE(got.u == want.u);
    EXPECT_TRUE(got.v == want.v);
}

TEST(H26lStream, DirectModeScalesTheColocatedVector)
{
    // trb 1, trd 3: s1 = 1/3 as a float is slightly above 1/3, so 3 gives 1; s2 = -2/3
    // gives trunc(-2.00000006) = -2.
    check_direct(3, -6, 0x02, 1, -2, -2, 4);
    check_direct(30, 9, 0x02, 10, 3, -20, -6);
    // Half-sample family: 3 -> 1 -> 0 (even), -6 -> -2, -2*... bw: -2 and 4.
    check_direct(3, -6, 0x00, 0, -2, -2, 4);
    check_direct(13, 7, 0x00, 4, 2, -8, -4);
    // Flag 0x01 alone keeps odd components.
    check_direct(13, 7, 0x01, 4, 2, -8, -4);
    check_direct(15, -9, 0x01, 5, -3, -10, 6);
}

TEST(H26lStream, FieldStreamFillsBothFields)
{
    const int FH = 64, FMBS = (W / 16) * (FH / 32);
    Dec d(W, FH);
    Header h;
    h.flags = 0x20;
    // Intra frame: an intra top field and a P bottom field of intra macroblocks.
    auto f1 = frame(h, flat_picture(FMBS, 10), flat_picture(FMBS, -20, true));
    // P frame: both fields skipped, each copying its own parity.
    auto f2 = frame(h, skipped_picture(FMBS), skipped_picture(FMBS));
    auto f3 = frame(h, skipped_picture(FMBS), skipped_picture(FMBS));
    ASSERT_EQ(d.decode(f1, 0), 2);
    EXPECT_EQ(d.out.ready, 0);
    EXPECT_EQ(d.out.interlaced, 1);
    for (auto* f : {&f2, &f3}) {
        ASSERT_EQ(d.decode(*f, 1), 2);
        ASSERT_EQ(d.out.ready, 1);
        EXPECT_EQ(d.out.interlaced, 1);
        const Planes top = d.top(), bot = d.bottom();
        for (uint8_t s : top.y) ASSERT_EQ(s, 138);
        for (uint8_t s : bot.y) ASSERT_EQ(s, 108);
        for (uint8_t s : top.u) ASSERT_EQ(s, 128);
    }
}

TEST(H26lStream, SecondFieldStartsWithTheQpOfTheFirst)
{
    // The first field's last macroblock moves the QP from 16 to 22 (q 30: factor 16,
    // shift 5: a DC level 1 gives (128 + 32) >> 6 = 2); the second field's first
    // macroblock codes one DC level without a QP change.
    const int FH = 32, FMBS = W / 16;
    Dec d(W, FH);
    BitWriter a, b;
    for (int i = 0; i < FMBS; ++i) flat_i16_mb(a, 0, false, i == FMBS - 1 ? 6 : 0);
    for (int i = 0; i < FMBS; ++i) flat_i16_mb(b, i == 0 ? 1 : 0, true);
    Header h;
    h.flags = 0x20;
    auto f1 = frame(h, a.bytes(), b.bytes());
    auto f2 = frame(h, skipped_picture(FMBS), skipped_picture(FMBS));
    ASSERT_EQ(d.decode(f1, 0), 2);
    ASSERT_EQ(d.decode(f2, 1), 2);
    EXPECT_EQ(d.bottom().Y(0, 0), 130);
    EXPECT_EQ(d.top().Y(0, 0), 128);
}

TEST(H26lStream, FirstSizeAboveTotalSizeIsHalved)
{
    const int FH = 64, FMBS = (W / 16) * (FH / 32);
    Dec d(W, FH);
    Header h;
    h.flags = 0x20;
    auto top = flat_picture(FMBS, 10);
    auto bot = flat_picture(FMBS, -20, true);
    // Zero bytes behind the first field make both halves equally long.
    const size_t half = std::max(top.size(), bot.size());
    top.resize(half, 0);
    bot.resize(half, 0);
    auto f1 = frame(h, top, bot);
    h26lw::le32(f1, 4, 100000);
    auto f2 = frame(h, skipped_picture(FMBS), skipped_picture(FMBS));
    // The frames sit in read-only pages: the decoder corrects its own copy, never the
    // caller's bytes (a write would fault).
    ReadOnlyBytes ro1(f1), ro2(f2);
    ASSERT_EQ(d.decode(ro1.data(), f1.size(), 0), 2);
    EXPECT_EQ(d.last.first_size, int32_t(half));
    EXPECT_EQ(std::memcmp(ro1.data(), f1.data(), f1.size()), 0);
    ASSERT_EQ(d.decode(ro2.data(), f2.size(), 1), 2);
    EXPECT_EQ(d.top().Y(3, 3), 138);
    EXPECT_EQ(d.bottom().Y(3, 3), 108);
}

TEST(H26lStream, TotalSizeIsBoundedByTheFrame)
{
    const int FH = 64, FMBS = (W / 16) * (FH / 32);
    Dec d(W, FH);
    Header h;
    h.flags = 0x20;
    auto f1 = frame(h, flat_picture(FMBS, 10), flat_picture(FMBS, -20, true));
    h26lw::le32(f1, 16, 0xFFFFFFF0u);  // far beyond the frame
    auto f2 = frame(h, skipped_picture(FMBS), skipped_picture(FMBS));
    ASSERT_EQ(d.decode(f1, 0), 2);
    EXPECT_EQ(d.last.total_size, int32_t(f1.size() - 20));
    ASSERT_EQ(d.decode(f2, 1), 2);
    EXPECT_EQ(d.bottom().Y(9, 9), 108);
}

TEST(H26lStream, LongBRunsKeepDirectVectorsInRange)
{
    // B pictures without a reference between them raise trb without bound; the scaled
    // vectors saturate instead of overflowing.
    Dec d(W, H);
    auto i0 = make(textured_picture(MBS, 8));
    auto p1 = make(uniform_mv_picture(MBS, 190, -120));
    ASSERT_EQ(d.decode(i0, 0, 0), 2);
    ASSERT_EQ(d.decode(p1, 1, 2), 2);
    for (int i = 0; i < 300; ++i) {
        auto b = make(skipped_picture(MBS));
        ASSERT_EQ(d.decode(b, 2, 2), 2);
        ASSERT_EQ(d.out.ready, 1);
    }
    EXPECT_EQ(d.last.trb, 300);
}

TEST(H26lStream, DamagedPictureKeepsTheStoreAndTheNextFrameDecodes)
{
    Dec d(W, H);
    auto i0 = make(textured_picture(MBS, 21));
    auto i1 = make(textured_picture(MBS, 22));
    i1.resize(20 + (i1.size() - 20) / 2);  // data ends before the last macroblock
    auto p1 = make(skipped_picture(MBS));
    auto p2 = make(skipped_picture(MBS));
    ASSERT_EQ(d.decode(i0, 0), 2);
    const Captured c = decode_captured(d, i1, 0);
    EXPECT_EQ(c.rc, -1);
    EXPECT_EQ(d.out.ready, 0);
    EXPECT_NE(c.text.find("need to trigger H26L_error concealment or something here\n"), std::string::npos);
    ASSERT_EQ(d.decode(p1, 1), 2);
    ASSERT_EQ(d.out.ready, 1);
    const Planes first = d.frame();
    ASSERT_EQ(d.decode(p2, 1), 2);
    EXPECT_TRUE(d.frame() == first);  // the skipped P copied the intact picture
}

TEST(H26lStream, PictureEndingInsideItsLastMacroblockFails)
{
    Dec d(W, H);
    auto i0 = make(textured_picture(MBS, 5));
    auto good = make(textured_picture(MBS, 5));
    ASSERT_EQ(d.decode(good, 0), 2);
    i0.resize(i0.size() - 3);
    const Captured c = decode_captured(d, i0, 0);
    EXPECT_EQ(c.rc, -1);
    EXPECT_NE(c.text.find("reads past the end of the data"), std::string::npos) << c.text;
}

TEST(H26lStream, PendingSkipRunFinishesThePicture)
{
    // Three coded macroblocks, then a skip run that covers the rest of the picture.
    Dec d(W, H);
    auto i0 = make(flat_picture(MBS, 20));
    BitWriter w;
    for (int m = 0; m < 3; ++m) flat_i16_mb(w, m == 0 ? -40 : 0, true);
    w.ue(uint32_t(MBS - 3));
    auto p1 = make(w.bytes());
    auto p2 = make(skipped_picture(MBS));
    ASSERT_EQ(d.decode(i0, 0), 2);
    ASSERT_EQ(d.decode(p1, 1), 2);
    ASSERT_EQ(d.decode(p2, 1), 2);
    const Planes got = d.frame();
    // Intra macroblocks of a P picture predict from their own picture only.
    EXPECT_EQ(got.Y(0, 0), 88);
    EXPECT_EQ(got.Y(47, 15), 88);
    EXPECT_EQ(got.Y(48, 0), 148);
    EXPECT_EQ(got.Y(63, 47), 148);
}

struct Refusal {
    const char* name;
    std::vector<uint8_t> pic;  // coded picture
    int type;
    uint32_t flags;
    int8_t qp;
    int rc;
    const char* message;
};

std::vector<uint8_t> words(std::initializer_list<int> ue)
{
    BitWriter w;
    for (int v : ue) w.ue(uint32_t(v));
    for (int i = 0; i < 8; ++i) w.ue(0);
    return w.bytes();
}

TEST(H26lStream, DamagedSyntaxIsRefusedWithItsMessage)
{
    BitWriter qpw;  // QP 0 with delta -61: (-5 % 48) - 8 = -13, cur_qp -1
    qpw.ue(3);
    qpw.se(-61);
    BitWriter dbl;  // intra 4x4, all modes 0, cbp 15, second pass run 8
    dbl.ue(0);
    for (int i = 0; i < 8; ++i) dbl.ue(0);
    dbl.ue(uint32_t(h26lw::cbp_index(15, true)));
    dbl.se(0);
    h26lw::eob(dbl);
    h26lw::level_run(dbl, 'B', 1, 7);
    h26lw::level_run(dbl, 'B', 1, 0);
    BitWriter q8;  // 8x8 mode, intra 4x4 with cbp 1 at QP -8 (cur_qp 4)
    q8.ue(0);
    q8.ue(0);
    q8.ue(0);
    q8.ue(uint32_t(h26lw::cbp_index(1, true)));
    q8.se(0);
    BitWriter qlow;  // intra 16x16 at QP -8 with delta -49: QP -9, no DC factor
    qlow.ue(3);
    qlow.se(-49);
    BitWriter mv;  // P 16x16 with a vector 33 samples left of the picture
    mv.ue(0);
    mv.ue(0);
    mv.se(-132);
    mv.se(0);
    const Refusal cases[] = {
        {"I mb_type", words({25}), 0, 0, 16, -1, "ERROR: I mb_type (25) > 24\n"},
        {"P mb_type", words({0, 30}), 1, 0, 16, -1, "ERROR: P mb_type (31) > 30\n"},
        {"B mb_type", words({0, 48}), 2, 0, 16, -1, "ERROR: B mb_type (48) > 47\n"},
        {"P sub-type", words({0, 3, 5}), 1, 0, 16, -1, "ERROR: P_P8x8 value (5) > 4\n"},
        {"intra word", words({0, 36}), 0, 0, 16, -1, "ERROR: BLOCK_4x4 ipred_word (36) > 35\n"},
        {"cbp", words({0, 0, 0, 0, 0, 0, 0, 0, 0, 48}), 0, 0, 16, -1,
         "ERROR: H26L_get_me_golomb_intra cbp_idx (48) > 47\n"},
        {"qp", qpw.bytes(), 0, 0, 0, -1, "ERROR: cur_qp (-1) < 0 or > 51\n"},
        {"double scan", dbl.bytes(), 0, 0, 16, -1, "ERROR: src\\macroblock:2199:coef_ctr (8) > 7\n"},
        {"8x8 quantiser", q8.bytes(), 0, 0x08, -8, -1, "ERROR: cur_qp (4) < 12 in 8x8 block mode\n"},
        {"16x16 in 8x8 mode", words({3}), 0, 0x08, 16, -1, "ERROR: intra 16x16 macroblock in 8x8 block mode\n"},
        {"vector", mv.bytes(), 1, 0, 16, -1, "ERROR: fw_vec (-132,0) overstep the boundary\n"},
        {"init_qp", words({3, 0, 0}), 0, 0, 40, -1, "ERROR: init_qp (40) outside -8..39\n"},
        {"QP below -8", qlow.bytes(), 0, 0, -8, -1, "ERROR: cur_qp (3) below the intra 16x16 DC range\n"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        Dec d(W, H);
        auto i0 = make((c.flags & 0x08) ? flat_i4_picture(MBS, true) : flat_picture(MBS, 0), c.flags);
        ASSERT_EQ(d.decode(i0, 0), 2);
        if (c.type == 2) {
            auto p = make(skipped_picture(MBS), c.flags);
            ASSERT_EQ(d.decode(p, 1), 2);
        }
        auto f = make(c.pic, c.flags, c.qp);
        const Captured got = decode_captured(d, f, c.type);
        EXPECT_EQ(got.rc, c.rc);
        EXPECT_NE(got.text.find(c.message), std::string::npos) << got.text;
        // The instance stays usable.
        auto p = make(skipped_picture(MBS), c.flags);
        EXPECT_EQ(d.decode(p, 1), 2);
    }
}

TEST(H26lStream, FrameSizeAndNullArgumentsAreRefused)
{
    Dec d(W, H);
    auto i0 = make(flat_picture(MBS, 0));
    ASSERT_EQ(d.decode(i0, 0), 2);
    std::vector<uint8_t> short_frame(19, 0);
    EXPECT_EQ(decode_captured(d, short_frame, 0).rc, -2);
    std::vector<uint8_t> huge(2097152 - 159, 0);
    const Captured c = decode_captured(d, huge, 0);
    EXPECT_EQ(c.rc, -2);
    EXPECT_NE(c.text.find("outside 20..2096992"), std::string::npos);

    H26L_InputData in{};
    H26L_OutputFrame out{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(H26L_Decode(d.handle(), &in, nullptr), -2);
    EXPECT_EQ(H26L_Decode(nullptr, &in, &out), -2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "src\\h26ldec:636: NULL pointer\nsrc\\h26ldec:636: NULL pointer\n");
}

TEST(H26lStream, PWithoutReferenceIsRefused)
{
    Dec d(W, H);
    auto p = make(skipped_picture(MBS));
    const Captured c = decode_captured(d, p, 1);
    EXPECT_EQ(c.rc, -1);
    EXPECT_NE(c.text.find("ERROR: reference picture missing\n"), std::string::npos);
}

TEST(H26lStream, BNeverOverwritesItsOwnReference)
{
    // One reference frame: a store of two pictures cannot hold a B picture beside its
    // two references.
    Dec d(W, H, 1);
    auto i0 = make(flat_picture(MBS, 0));
    auto p1 = make(skipped_picture(MBS));
    auto b1 = make(skipped_picture(MBS));
    ASSERT_EQ(d.decode(i0, 0), 2);
    ASSERT_EQ(d.decode(p1, 1, 1), 2);
    const Captured c = decode_captured(d, b1, 2, 1);
    EXPECT_EQ(c.rc, -1);
    EXPECT_NE(c.text.find("ERROR: reference picture store too small\n"), std::string::npos);
}

// ---- Opening

struct OpenCase {
    const char* name;
    int file_mode, partition_mode, num_ref_frames;
    size_t arena;
    int w, h;
    const char* message;
};

TEST(H26lOpen, RefusalsPrintTheirMessage)
{
    const OpenCase cases[] = {
        {"arena", 0, 0, 5, 1000, W, H, "main: img could not allocate memory\n"},
        {"buffer", 0, 0, 5, 200000, W, H, "img->buffer could not allocate memory\n"},
        {"file mode", 1, 0, 5, 14680064, W, H, "Output File Mode 1 not supported"},
        {"partition 1", 0, 1, 5, 14680064, W, H, "Data Partitioning Mode 3 in 26L-Format not supported\n"},
        {"partition 2", 0, 2, 5, 14680064, W, H, "Data Partitioning Mode not supported\n"},
        {"references", 0, 0, 6, 14680064, W, H, "ERROR: num_ref_frames (6) outside 0..5\n"},
        {"frame buffers", 0, 0, 5, 4000000, 1920, 1088, "Memory allocation frame buffers failed"},
        {"global buffers", 0, 0, 0, 2097152 + 2 * 3300000, 1920, 1088, "Memory allocation global buffers failed"},
        {"size", 0, 0, 5, 14680064, 8, 8, "ERROR: picture size 8x8 not supported\n"},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> arena(c.arena);
        auto f = make(flat_picture(MBS, 0));
        H26L_PictureInfo pic{};
        pic.width = c.w;
        pic.height = c.h;
        pic.data = f.data();
        pic.length = int32_t(f.size());
        H26L_MemBlock mem{};
        mem.cur = arena.data();
        mem.left = int32_t(arena.size());
        H26L_OpenParam op{};
        op.file_mode = c.file_mode;
        op.partition_mode = c.partition_mode;
        op.num_ref_frames = c.num_ref_frames;
        op.mem = &mem;
        op.pic = &pic;
        testing::internal::CaptureStdout();
        void* h = H26L_Open(&op);
        const std::string text = testing::internal::GetCapturedStdout();
        EXPECT_EQ(h, nullptr);
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
    }
}

TEST(H26lOpen, FirstFrameIsRequired)
{
    std::vector<uint8_t> arena(14680064);
    H26L_MemBlock mem{};
    mem.cur = arena.data();
    mem.left = int32_t(arena.size());
    H26L_PictureInfo pic{};
    pic.width = W;
    pic.height = H;
    H26L_OpenParam op{};
    op.mem = &mem;
    testing::internal::CaptureStdout();
    EXPECT_EQ(H26L_Open(&op), nullptr);  // no picture
    op.pic = &pic;
    EXPECT_EQ(H26L_Open(&op), nullptr);  // no data
    EXPECT_EQ(H26L_Open(nullptr), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("H26L_Open: no first frame\n"), std::string::npos);
}

TEST(H26lOpen, ExhaustedArenaStaysNegative)
{
    std::vector<uint8_t> arena(1000);
    auto f = make(flat_picture(MBS, 0));
    H26L_PictureInfo pic{};
    pic.width = W;
    pic.height = H;
    pic.data = f.data();
    pic.length = int32_t(f.size());
    H26L_MemBlock mem{};
    mem.cur = arena.data();
    mem.left = 1000;
    H26L_OpenParam op{};
    op.mem = &mem;
    op.pic = &pic;
    testing::internal::CaptureStdout();
    EXPECT_EQ(H26L_Open(&op), nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_LT(mem.left, 0);
}

TEST(H26lOpen, AdapterArenasHoldTheirPictureSizes)
{
    // The playback adapter's arena sizes by picture area, with five references.
    const struct {
        int w, h;
        size_t arena;
    } sizes[] = {{1280, 720, 14680064}, {704, 576, 14680064}, {1920, 1080, 29360128}, {1920, 1088, 58720256},
                 {2560, 1440, 58720256}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
        Dec d(s.w, s.h, 5, s.arena);
        auto f = make(flat_picture(((s.w + 15) / 16) * ((s.h + 15) / 16), 0));
        ASSERT_EQ(d.decode(f, 0), 2);
        EXPECT_GE(d.mem().left, 0);
    }
}

TEST(H26lOpen, PrintBuildTimeNeedsNoHandle)
{
    testing::internal::CaptureStdout();
    EXPECT_GT(H26L_PrintBuildTime(nullptr), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Build time: "), std::string::npos);
}

}  // namespace

namespace {

// ---- Partitions of one-macroblock pictures: with no neighbours every vector is
// predicted as (0, 0) (P pictures) or from inside the macroblock (B pictures).

struct BlockPred {
    int dir = 0;  // 0 forward, 1 backward, 2 both
    int fx = 0, fy = 0, bx = 0, by = 0;
};

Planes expect_blocks(const Planes& fref, const Planes& bref, const BlockPred (&blk)[4][4], bool by_sample,
                     bool quarter)
{
    Planes out = fref;
    const Plane FY{&fref.y, 16, 16}, BY{&bref.y, 16, 16};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const BlockPred& b = blk[y / 4][x / 4];
            const int f = luma_sample(FY, x, y, b.fx, b.fy, quarter), k = luma_sample(BY, x, y, b.bx, b.by, quarter);
            out.y[y * 16 + x] = uint8_t(b.dir == 0 ? f : (b.dir == 1 ? k : (f + k + 1) >> 1));
        }
    for (int p = 0; p < 2; ++p) {
        const Plane FC{p ? &fref.v : &fref.u, 8, 8}, BC{p ? &bref.v : &bref.u, 8, 8};
        std::vector<uint8_t>& o = p ? out.v : out.u;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const BlockPred& b = by_sample ? blk[y / 2][x / 2] : blk[(y / 4) * 2][(x / 4) * 2];
                const int f = chroma_sample(FC, x, y, b.fx, b.fy), k = chroma_sample(BC, x, y, b.bx, b.by);
                o[y * 8 + x] = uint8_t(b.dir == 0 ? f : (b.dir == 1 ? k : (f + k + 1) >> 1));
            }
    }
    return out;
}

void fill(BlockPred (&blk)[4][4], int i0, int j0, int w, int h, BlockPred v)
{
    for (int j = j0; j < j0 + h; ++j)
        for (int i = i0; i < i0 + w; ++i) blk[j][i] = v;
}

TEST(H26lPartitions, PBlocksFollowTheirOwnVectors)
{
    for (uint32_t flags : {0u, 0x02u}) {
        const bool q = flags & 0x02;
        struct Case {
            const char* name;
            std::function<void(BitWriter&, BlockPred(&)[4][4])> write;
            bool by_sample;
        };
        const Case cases[] = {
            {"16x8",
             [](BitWriter& w, BlockPred(&b)[4][4]) {
                 w.ue(1);
                 w.se(-37), w.se(21), w.se(50), w.se(-66);
                 fill(b, 0, 0, 4, 2, {0, -37, 21});
                 fill(b, 0, 2, 4, 2, {0, 50, -66});
             },
             false},
            {"8x16",
             [](BitWriter& w, BlockPred(&b)[4][4]) {
                 w.ue(2);
                 w.se(6), w.se(-3), w.se(-9), w.se(14);
                 fill(b, 0, 0, 2, 4, {0, 6, -3});
                 fill(b, 2, 0, 2, 4, {0, -9, 14});
             },
             false},
            {"8x8 sub-partitions",
             [](BitWriter& w, BlockPred(&b)[4][4]) {
                 w.ue(3);
                 for (int s : {1, 2, 3, 4}) w.ue(uint32_t(s));  // 8x4, 4x8, 4x4, intra
                 w.ue(7), w.ue(30);                             // intra words of block 3's pairs
                 const int v[8][2] = {{1, 2}, {-5, 7}, {11, -13}, {-17, 19}, {3, 3}, {-2, 5}, {9, 1}, {-7, -11}};
                 for (const auto& m : v) w.se(m[0]), w.se(m[1]);
                 fill(b, 0, 0, 2, 1, {0, 1, 2});
                 fill(b, 0, 1, 2, 1, {0, -5, 7});
                 fill(b, 2, 0, 1, 2, {0, 11, -13});
                 fill(b, 3, 0, 1, 2, {0, -17, 19});
                 fill(b, 0, 2, 1, 1, {0, 3, 3});
                 fill(b, 1, 2, 1, 1, {0, -2, 5});
                 fill(b, 0, 3, 1, 1, {0, 9, 1});
                 fill(b, 1, 3, 1, 1, {0, -7, -11});
                 fill(b, 2, 2, 2, 2, {0, 0, 0});  // intra 8x8 block: vector (0, 0)
             },
             true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " flags " << flags);
            Dec d(16, 16);
            auto i0 = make(textured_picture(1, 31), flags);
            BitWriter w;
            w.ue(0);  // skip run
            BlockPred blk[4][4];
            c.write(w, blk);
            w.ue(0);  // cbp 0
            auto p1 = make(w.bytes(), flags);
            auto p2 = make(skipped_picture(1), flags);
            ASSERT_EQ(d.decode(i0, 0), 2);
            ASSERT_EQ(d.decode(p1, 1), 2);
            const Planes ref = d.frame();
            ASSERT_EQ(d.decode(p2, 1), 2);
            const Planes want = expect_blocks(ref, ref, blk, c.by_sample, q);
            const Planes got = d.frame();
            EXPECT_TRUE(got.y == want.y);
            EXPECT_TRUE(got.u == want.u);
            EXPECT_TRUE(got.v == want.v);
        }
    }
}

TEST(H26lPartitions, BBlocksFollowTheirDirections)
{
    struct Case {
        const char* name;
        std::function<void(BitWriter&, BlockPred(&)[4][4])> write;
    };
    const Case cases[] = {
        {"16x16 forward",
         [](BitWriter& w, BlockPred(&b)[4][4]) {
             w.ue(1), w.se(13), w.se(-6);
             fill(b, 0, 0, 4, 4, {0, 13, -6, 0, 0});
         }},
        {"16x16 backward",
         [](BitWriter& w, BlockPred(&b)[4][4]) {
             w.ue(2), w.se(-21), w.se(10);
             fill(b, 0, 0, 4, 4, {1, 0, 0, -21, 10});
         }},
        {"16x16 both",
         [](BitWriter& w, BlockPred(&b)[4][4]) {
             w.ue(3), w.se(5), w.se(6), w.se(-7), w.se(9);
             fill(b, 0, 0, 4, 4, {2, 5, 6, -7, 9});
         }},
        {"16x8 forward over backward",
         [](BitWriter& w, BlockPred(&b)[4][4]) {
             // Pair (0, 1): the bottom's backward vector has no backward neighbour above.
             w.ue(8), w.se(4), w.se(-8), w.se(-3), w.se(17);
             fill(b, 0, 0, 4, 2, {0, 4, -8, 0, 0});
             fill(b, 0, 2, 4, 2, {1, 0, 0, -3, 17});
         }},
        {"8x16 both",
         [](BitWriter& w, BlockPred(&b)[4][4]) {
             // Pair (2, 2): the right partition predicts from the left one.
             w.ue(21);
             w.se(10), w.se(2), w.se(-4 - 10), w.se(6 - 2);    // forward: left, right
             w.se(-8), w.se(12), w.se(1 + 8), w.se(-1 - 12);  // backward: left, right
             fill(b, 0, 0, 2, 4, {2, 10, 2, -8, 12});
             fill(b, 2, 0, 2, 4, {2, -4, 6, 1, -1});
         }},
    };
    for (uint32_t flags : {0u, 0x02u})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " flags " << flags);
            Dec d(16, 16);
            auto i0 = make(textured_picture(1, 41), flags);
            auto p1 = make(textured_picture(1, 42, true), flags);
            BitWriter w;
            w.ue(0);  // skip run
            BlockPred blk[4][4];
            c.write(w, blk);
            w.ue(0);  // cbp 0
            auto b1 = make(w.bytes(), flags);
            auto p2 = make(skipped_picture(1), flags);
            ASSERT_EQ(d.decode(i0, 0, 0), 2);
            ASSERT_EQ(d.decode(p1, 1, 1), 2);
            const Planes fref = d.frame();
            ASSERT_EQ(d.decode(b1, 2, 1), 2);
            const Planes got = d.frame();
            ASSERT_EQ(d.decode(p2, 1, 0), 2);
            const Planes bref = d.frame();
            const Planes want = expect_blocks(fref, bref, blk, false, flags & 0x02);
            EXPECT_TRUE(got.y == want.y);
            EXPECT_TRUE(got.u == want.u);
            EXPECT_TRUE(got.v == want.v);
        }
}

TEST(H26lIntra, SixteenBySixteenDcHadamard)
{
    // One DC level L at scan position 1 (block column 1, row 0): F(u, v) = h_u(1) L,
    // positive for block columns 0 and 1, negative for 2 and 3. At QP 0 (q 8, factor
    // 20, shift 1) each block's DC is 10 F, adding (10 F + 32) >> 6 to its samples;
    // alpha 0 leaves the edges unfiltered.
    Dec d(16, 16);
    BitWriter w;
    h26lw::I16Coeffs c;
    c.dc = {{16, 1}};
    h26lw::i16_macroblock(w, 1, 2, 0, 0, c, false);
    auto i0 = make(w.bytes(), 0, 0);
    auto p1 = make(skipped_picture(1), 0, 0);
    ASSERT_EQ(d.decode(i0, 0), 2);
    ASSERT_EQ(d.decode(p1, 1), 2);
    const Planes got = d.frame();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(got.Y(x, y), x < 8 ? 131 : 126) << x << "," << y;
}

}  // namespace

namespace {

// ---- Intra prediction of the fourth macroblock of a 32x32 picture from three
// textured neighbours, at QP 0 (alpha 0: no deblocking, so the output shows the
// samples the prediction read).

Planes decode_2x2(const std::function<void(BitWriter&)>& fourth, uint32_t seed)
{
    Dec d(32, 32);
    std::mt19937 g(seed);
    BitWriter w;
    for (int m = 0; m < 3; ++m) textured_i16_mb(w, g, false);
    fourth(w);
    auto i0 = make(w.bytes(), 0, 0);
    auto p1 = make(skipped_picture(4), 0, 0);
    EXPECT_EQ(d.decode(i0, 0), 2);
    EXPECT_EQ(d.decode(p1, 1), 2);
    return d.frame();
}

TEST(H26lIntra, FourByFourModesFromTheirNeighbours)
{
    // Block (0, 0) of the fourth macroblock has both neighbours (modes 0): rank r gives
    // the mode 0, 4, 1, 3, 5, 2 for r = 0..5; the word (r, 0) selects it.
    const int kWord[6] = {0, 1, 5, 6, 14, 15};
    const int kMode[6] = {0, 4, 1, 3, 5, 2};
    for (int r = 0; r < 6; ++r) {
        SCOPED_TRACE(testing::Message() << "mode " << kMode[r]);
        const Planes got = decode_2x2(
            [&](BitWriter& w) {
                w.ue(0);
                w.ue(uint32_t(kWord[r]));
                for (int i = 1; i < 8; ++i) w.ue(0);
                w.ue(uint32_t(h26lw::cbp_index(0, true)));
            },
            100 + r);
        int A[4], L[4];
        for (int i = 0; i < 4; ++i) {
            A[i] = got.Y(16 + i, 15);
            L[i] = got.Y(15, 16 + i);
        }
        const int X = got.Y(15, 15);
        int P[4][4];
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                switch (kMode[r]) {
                case 0: P[y][x] = (A[0] + A[1] + A[2] + A[3] + L[0] + L[1] + L[2] + L[3] + 4) >> 3; break;
                case 2: P[y][x] = A[x]; break;
                case 4: P[y][x] = L[y]; break;
                case 3: {
                    // D[k] for k = x - y: above-right diagonal from A, below-left from L.
                    auto a = [&](int k) { return k < 0 ? X : A[k]; };
                    auto l = [&](int k) { return k < 0 ? X : L[k]; };
                    const int k = x - y;
                    if (k == 0)
                        P[y][x] = (A[0] + 2 * X + L[0] + 2) >> 2;
                    else if (k > 0)
                        P[y][x] = (a(k - 2) + 2 * a(k - 1) + a(k) + 2) >> 2;
                    else
                        P[y][x] = (l(-k - 2) + 2 * l(-k - 1) + l(-k) + 2) >> 2;
                    break;
                }
                default: break;
                }
            }
        if (kMode[r] == 1) {
            const int rows[4][4] = {{(A[0] + A[1]) >> 1, (A[1] + A[2]) >> 1, (A[2] + A[3]) >> 1, A[3]},
                                    {A[1], A[2], A[3], A[3]},
                                    {(A[1] + A[2]) >> 1, (A[2] + A[3]) >> 1, A[3], A[3]},
                                    {A[2], A[3], A[3], A[3]}};
            std::memcpy(P, rows, sizeof(P));
        }
        if (kMode[r] == 5) {
            const int rows[4][4] = {{(L[0] + L[1]) >> 1, L[1], (L[1] + L[2]) >> 1, L[2]},
                                    {(L[1] + L[2]) >> 1, L[2], (L[2] + L[3]) >> 1, L[3]},
                                    {(L[2] + L[3]) >> 1, L[3], L[3], L[3]},
                                    {L[3], L[3], L[3], L[3]}};
            std::memcpy(P, rows, sizeof(P));
        }
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(got.Y(16 + x, 16 + y), P[y][x]) << x << "," << y;
    }
}

TEST(H26lIntra, SixteenBySixteenModesFromTheirNeighbours)
{
    for (int mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        const Planes got = decode_2x2(
            [&](BitWriter& w) {
                h26lw::I16Coeffs c;
                h26lw::i16_macroblock(w, 1, mode, 0, 0, c, false);
            },
            200 + mode);
        auto A = [&](int k) { return int(got.Y(16 + k, 15)); };
        auto L = [&](int k) { return int(got.Y(15, 16 + k)); };
        int H = 0, V = 0, SA = 0, SL = 0;
        for (int k = 1; k <= 8; ++k) {
            H += k * (A(7 + k) - A(7 - k));
            V += k * (L(7 + k) - L(7 - k));
        }
        for (int k = 0; k < 16; ++k) SA += A(k), SL += L(k);
        const int b = (5 * (H >> 2)) >> 4, c = (5 * (V >> 2)) >> 4;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                int want;
                if (mode == 0)
                    want = A(x);
                else if (mode == 1)
                    want = L(y);
                else if (mode == 2)
                    want = (SA + SL + 16) / 32;
                else
                    want = clampi((16 * (A(15) + L(15)) - 7 * (b + c) + 16 + b * x + c * y) >> 5, 0, 255);
                ASSERT_EQ(got.Y(16 + x, 16 + y), want) << x << "," << y;
            }
        // Chroma DC prediction with both neighbours.
        auto CA = [&](int k) { return int(got.u[7 * 16 + 8 + k]); };
        auto CL = [&](int k) { return int(got.u[(8 + k) * 16 + 7]); };
        const int SA0 = CA(0) + CA(1) + CA(2) + CA(3), SA1 = CA(4) + CA(5) + CA(6) + CA(7);
        const int SL0 = CL(0) + CL(1) + CL(2) + CL(3), SL1 = CL(4) + CL(5) + CL(6) + CL(7);
        EXPECT_EQ(got.u[8 * 16 + 8], (SA0 + SL0 + 4) >> 3);
        EXPECT_EQ(got.u[8 * 16 + 12], (SA1 + 2) >> 2);
        EXPECT_EQ(got.u[12 * 16 + 8], (SL1 + 2) >> 2);
        EXPECT_EQ(got.u[15 * 16 + 15], (SA1 + SL1 + 4) >> 3);
    }
}

}  // namespace

namespace {

// ---- 8x8 block mode: the single scan's first coefficient of group g sits at zig-zag
// position g: group 0 the DC, group 1 horizontal frequency 1 (the pattern changes along
// x only), group 2 vertical frequency 1 (along y only).
TEST(H26lMode8x8, SingleScanGroupsStartOnTheZigZag)
{
    for (int group = 0; group < 3; ++group) {
        SCOPED_TRACE(testing::Message() << "group " << group);
        Dec d(16, 16);
        auto i0 = make(flat_i4_picture(1, true), 0x08, 12);
        BitWriter w;
        w.ue(0);  // skip run
        w.ue(0);  // 16x16
        w.se(0), w.se(0);
        w.ue(uint32_t(h26lw::cbp_index(1, false)));
        w.se(0);
        for (int g = 0; g < 4; ++g) h26lw::scan(w, 'A', g == group ? std::vector<LR>{{4, 0}} : std::vector<LR>{});
        auto p1 = make(w.bytes(), 0x08, 12);
        auto p2 = make(skipped_picture(1), 0x08, 12);
        ASSERT_EQ(d.decode(i0, 0), 2);
        ASSERT_EQ(d.decode(p1, 1), 2);
        ASSERT_EQ(d.decode(p2, 1), 2);
        const Planes got = d.frame();
        // QP 12: q = 12, factor 20 << 2: the level becomes 320. A DC of 320 adds 5.
        bool varies_x = false, varies_y = false;
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x) {
                varies_x |= got.Y(x, y) != got.Y(0, y);
                varies_y |= got.Y(x, y) != got.Y(x, 0);
            }
        if (group == 0) {
            EXPECT_EQ(got.Y(3, 3), 133);
        }
        EXPECT_EQ(varies_x, group == 1);
        EXPECT_EQ(varies_y, group == 2);
        EXPECT_EQ(got.Y(12, 12), 128);  // blocks without coefficients keep the prediction
    }
}

TEST(H26lMode8x8, IntraBlocksPredictFromTheirNeighbours)
{
    // Top-left macroblock at QP 0 (alpha 0: no deblocking): block 0 has no neighbours
    // (DC, 128) and carries two levels; block 1 takes rank 1 with block 0 to its left and
    // nothing above, horizontal: each row repeats block 0's last sample of that row.
    Dec d(16, 16);
    BitWriter w;
    w.ue(0);
    w.ue(2);  // (r0, r1) = (0, 1)
    w.ue(0);  // lower half
    w.ue(uint32_t(h26lw::cbp_index(1, true)));
    w.se(0);
    // Double scan (QP below 24): group 0, first pass: DC and the position 17 (x 2, y 1).
    for (int g = 0; g < 4; ++g)
        for (int pass = 0; pass < 2; ++pass)
            h26lw::scan(w, 'B', (g == 0 && pass == 0) ? std::vector<LR>{{6, 0}, {-30, 0}} : std::vector<LR>{});
    auto i0 = make(w.bytes(), 0x08, 0);
    auto p1 = make(skipped_picture(1), 0x08, 0);
    ASSERT_EQ(d.decode(i0, 0), 2);
    ASSERT_EQ(d.decode(p1, 1), 2);
    const Planes got = d.frame();
    std::set<int> column;
    for (int y = 0; y < 8; ++y) {
        column.insert(got.Y(7, y));
        for (int x = 8; x < 16; ++x) EXPECT_EQ(got.Y(x, y), got.Y(7, y)) << x << "," << y;
    }
    EXPECT_GT(column.size(), 1u);
}

}  // namespace

namespace {

TEST(H26lStream, DamagedSecondFieldHandsNothingBack)
{
    const int FH = 64, FMBS = (W / 16) * (FH / 32);
    Dec d(W, FH);
    Header h;
    h.flags = 0x20;
    auto f1 = frame(h, flat_picture(FMBS, 10), flat_picture(FMBS, -20, true));
    auto bad = skipped_picture(FMBS - 1);  // a skip run one macroblock short
    bad.push_back(0x00);
    auto f2 = frame(h, skipped_picture(FMBS), bad);
    auto f3 = frame(h, skipped_picture(FMBS), skipped_picture(FMBS));
    ASSERT_EQ(d.decode(f1, 0), 2);
    const Captured c = decode_captured(d, f2, 1);
    EXPECT_EQ(c.rc, -1);
    EXPECT_EQ(d.out.ready, 0);
    // Both fields of the damaged frame left the store: the next frame shows the first.
    ASSERT_EQ(d.decode(f3, 1), 2);
    ASSERT_EQ(d.out.ready, 1);
    EXPECT_EQ(d.top().Y(1, 1), 138);
    EXPECT_EQ(d.bottom().Y(1, 1), 108);
}

}  // namespace

namespace {

TEST(H26lPartitions, BEightByEightWithADirectBlock)
{
    // Sub-types: block 0 8x4 both directions, block 1 8x8 forward, block 2 8x8
    // backward, block 3 direct. Only block 3 takes derived vectors: the co-located
    // (6, -10) scaled by 1/2 and -1/2 (trb 1, trd 2).
    const int v0[2] = {5, -3}, v1[2] = {-7, 9}, v2[2] = {12, 2};  // forward
    const int w0[2] = {-4, 6}, w1[2] = {8, -2}, w2[2] = {-10, -6};  // backward
    Dec d(16, 16);
    auto i0 = make(textured_picture(1, 51), 0x02);
    auto p1 = make(uniform_mv_picture(1, 6, -10), 0x02);
    BitWriter w;
    w.ue(0);   // skip run
    w.ue(22);  // 8x8
    for (int s : {8, 1, 2, 0}) w.ue(uint32_t(s));
    // Forward: block 0 upper (no neighbours), lower (from the upper), block 1 (from L).
    w.se(v0[0]), w.se(v0[1]);
    w.se(v1[0] - v0[0]), w.se(v1[1] - v0[1]);
    w.se(v2[0] - v0[0]), w.se(v2[1] - v0[1]);
    // Backward: block 0 upper, lower, then block 2 (from the block above it).
    w.se(w0[0]), w.se(w0[1]);
    w.se(w1[0] - w0[0]), w.se(w1[1] - w0[1]);
    w.se(w2[0] - w1[0]), w.se(w2[1] - w1[1]);
    w.ue(0);  // cbp 0
    auto b1 = make(w.bytes(), 0x02);
    auto p2 = make(skipped_picture(1), 0x02);
    ASSERT_EQ(d.decode(i0, 0, 0), 2);
    ASSERT_EQ(d.decode(p1, 1, 1), 2);
    const Planes fref = d.frame();
    ASSERT_EQ(d.decode(b1, 2, 1), 2);
    const Planes got = d.frame();
    ASSERT_EQ(d.decode(p2, 1, 0), 2);
    const Planes bref = d.frame();
    BlockPred blk[4][4];
    fill(blk, 0, 0, 2, 1, {2, v0[0], v0[1], w0[0], w0[1]});
    fill(blk, 0, 1, 2, 1, {2, v1[0], v1[1], w1[0], w1[1]});
    fill(blk, 2, 0, 2, 2, {0, v2[0], v2[1], 0, 0});
    fill(blk, 0, 2, 2, 2, {1, 0, 0, w2[0], w2[1]});
    fill(blk, 2, 2, 2, 2, {2, 3, -5, -3, 5});
    const Planes want = expect_blocks(fref, bref, blk, true, true);
    EXPECT_TRUE(got.y == want.y);
    EXPECT_TRUE(got.u == want.u);
    EXPECT_TRUE(got.v == want.v);
}

}  // namespace

namespace {

TEST(H26lIntra, ConstrainedIntraIgnoresInterNeighbours)
{
    // P picture of two macroblocks: an inter copy of the flat reference (150), then an
    // intra 16x16 DC macroblock. Its left neighbour counts only without the constraint
    // (the step of 22 stays above alpha 20 of QP 16, so no edge is filtered).
    for (int constrained : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "constrained " << constrained);
        Dec d(32, 16, 5, 14680064, 0, constrained);
        auto i0 = make(flat_picture(2, 22));
        BitWriter w;
        w.ue(0), w.ue(0), w.se(0), w.se(0), w.ue(0);  // 16x16, vector (0, 0), cbp 0
        flat_i16_mb(w, 0, true);
        auto p1 = make(w.bytes());
        auto p2 = make(skipped_picture(2));
        ASSERT_EQ(d.decode(i0, 0), 2);
        ASSERT_EQ(d.decode(p1, 1), 2);
        ASSERT_EQ(d.decode(p2, 1), 2);
        const Planes got = d.frame();
        EXPECT_EQ(got.Y(3, 3), 150);
        EXPECT_EQ(got.Y(20, 5), constrained ? 128 : 150);
        EXPECT_EQ(got.u[5 * 16 + 12], 128);  // chroma prediction ignores the constraint
    }
}

TEST(H26lMacroblock, SyntaxOptionForcesTheDoubleScan)
{
    // Intra 4x4 at QP 24: the single scan puts a level at counter 2 on SCAN4[2] = 1
    // (vertical frequency 1); the double scan, forced by the syntax option, on
    // DBL4[2] = 8 (horizontal frequency 2).
    for (int option : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "syntax option " << option);
        Dec d(16, 16, 5, 14680064, option);
        BitWriter w;
        w.ue(0);
        for (int i = 0; i < 8; ++i) w.ue(0);
        w.ue(uint32_t(h26lw::cbp_index(1, true)));
        w.se(0);
        for (int b = 0; b < 4; ++b) {
            const std::vector<LR> one = b == 0 ? std::vector<LR>{{40, 2}} : std::vector<LR>{};
            if (option) {
                h26lw::scan(w, 'B', one);
                h26lw::scan(w, 'B', {});
            } else {
                h26lw::scan(w, 'A', one);
            }
        }
        auto i0 = make(w.bytes(), 0, 24);
        auto p1 = make(skipped_picture(1), 0, 24);
        ASSERT_EQ(d.decode(i0, 0), 2);
        ASSERT_EQ(d.decode(p1, 1), 2);
        const Planes got = d.frame();
        bool varies_x = false, varies_y = false;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) {
                varies_x |= got.Y(x, y) != got.Y(0, y);
                varies_y |= got.Y(x, y) != got.Y(x, 0);
            }
        EXPECT_EQ(varies_x, option == 1);
        EXPECT_EQ(varies_y, option == 0);
    }
}

}  // namespace
}  // namespace H26lDecoderTest_cpp
