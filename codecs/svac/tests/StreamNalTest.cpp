// NAL units: start codes, emulation prevention, trailing bits, dispatch and the
// display-order choice of output pictures.
#include <gtest/gtest.h>

#include <random>

#include "StreamTestUtil.h"
#include "SvacStreamWriter.h"
#include "bitstream.h"
#include "context.h"

// This file's own names, apart from the other test sources built with it.
namespace StreamNalTest_cpp {
using namespace svac_test;
namespace {

TEST(StreamNal, PayloadBits)
{
    struct Case { std::vector<uint8_t> bytes; int64_t bits; };
    const Case cases[] = {
        {{0x80}, 0},
        {{0x01}, 7},
        {{0xFF, 0x80}, 8},
        {{0xA0, 0x00, 0x00}, 2},
        {{0x00}, 0},
        {{0x12, 0x00}, 6},
        {{}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(svac_payload_bits(c.bytes.data(), int32_t(c.bytes.size())), c.bits);
}

TEST(StreamNal, UnescapeAndPayloadEnd)
{
    struct Case {
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
        int32_t next;
    };
    const Case cases[] = {
        {{0x11, 0x00, 0x00, 0x03, 0x01, 0x22}, {0x11, 0x00, 0x00, 0x01, 0x22}, 6},
        {{0x00, 0x00, 0x03, 0x00, 0x00, 0x03}, {0x00, 0x00, 0x00, 0x00}, 6},
        {{0x11, 0x00, 0x00, 0x03, 0x05, 0x00, 0x00, 0x01, 0x99}, {0x11, 0x00, 0x00, 0x05}, 5},
        {{0x11, 0x00, 0x00, 0x03, 0x05, 0x00, 0x00, 0x00, 0x01}, {0x11, 0x00, 0x00, 0x05}, 5},
        {{0x11, 0x00, 0x00}, {0x11, 0x00, 0x00}, 3},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(c.in.size());
        int32_t next = -1;
        int32_t n = svac_unescape(c.in.data(), int32_t(c.in.size()), 0, out.data(), &next);
        out.resize(size_t(n));
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(next, c.next);
    }
    bool escaped = true;
    const std::vector<uint8_t> plain = {0x11, 0x22, 0x00, 0x00, 0x01, 0x33};
    EXPECT_EQ(svac_find_payload_end(plain.data(), 6, 0, &escaped), 2);
    EXPECT_FALSE(escaped);
    const std::vector<uint8_t> four = {0x11, 0x80, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(svac_find_payload_end(four.data(), 6, 0, &escaped), 2);
    const std::vector<uint8_t> esc = {0x11, 0x00, 0x00, 0x03, 0x00, 0x00, 0x01};
    EXPECT_EQ(svac_find_payload_end(esc.data(), 7, 0, &escaped), 7);
    EXPECT_TRUE(escaped);
    const std::vector<uint8_t> sc = {0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01};
    EXPECT_EQ(svac_find_start_code(sc.data(), 8, 0), 2);
    EXPECT_EQ(svac_find_start_code(sc.data(), 8, 3), 5);
    EXPECT_EQ(svac_find_start_code(sc.data(), 8, 6), 6); // no room for another
}

// The payload end on long runs of random bytes with many zeros, from every start offset,
// against a byte-by-byte scan of the same rule.
TEST(StreamNal, PayloadEndOfRandomData)
{
    auto scan = [](const std::vector<uint8_t>& d, int32_t from, bool* escaped) {
        *escaped = false;
        const int32_t n = int32_t(d.size());
        for (int32_t i = from; i + 2 < n; ++i)
            if (d[size_t(i)] == 0 && d[size_t(i) + 1] == 0) {
                if (d[size_t(i) + 2] <= 2)
                    return i;
                if (d[size_t(i) + 2] == 3) {
                    *escaped = true;
                    return n;
                }
            }
        return n;
    };
    std::mt19937 rng(77);
    for (int iter = 0; iter < 300; ++iter) {
        std::vector<uint8_t> d(1 + rng() % 200);
        const unsigned zeros = 1 + rng() % 6; // one byte in `zeros` is zero
        for (uint8_t& b : d)
            b = rng() % zeros == 0 ? 0 : uint8_t(rng() % 6 == 0 ? rng() % 4 : 4 + rng() % 252);
        for (int32_t from = 0; from <= int32_t(d.size()); ++from) {
            bool e1 = false, e2 = true;
            const int32_t want = scan(d, from, &e1);
            ASSERT_EQ(svac_find_payload_end(d.data(), int32_t(d.size()), from, &e2), want) << iter << " " << from;
            ASSERT_EQ(e2, e1) << iter << " " << from;
        }
    }
}

// Extension units with a time item: a payload the decoder's result can be seen in.
std::vector<uint8_t> time_payload(int hour, int minute, int second, int sub)
{
    BitWriter w;
    w.u(8, 4);
    w.u(8, 0); w.u(8, 0); w.u(16, 0);
    w.u(5, hour); w.u(6, minute); w.u(6, second); w.u(14, sub);
    w.flag(false);
    w.u(8, 0);
    w.u(8, 0x80);
    return w.rbsp();
}

class NalTest : public DecoderTest {};

TEST_F(NalTest, EscapedPayloadThroughTheDecoder)
{
    // Zero fields give 00 00 00 runs that need emulation prevention.
    const auto payload = time_payload(0, 0, 0, 1);
    const auto unit = nal_unit(5, payload);
    ASSERT_GT(unit.size(), payload.size() + 4); // escapes were inserted
    EXPECT_EQ(decode(unit), int(unit.size()));
    EXPECT_EQ(ext.flags, SVAC_EXT_TIME);
    EXPECT_EQ(ext.hour, 0);
    EXPECT_EQ(ext.subsecond, 1);

    // A second escaped payload in the same buffer.
    const auto with_one = time_payload(0, 0, 0, 0x2001);
    auto unit2 = nal_unit(5, with_one);
    EXPECT_EQ(decode(unit2), int(unit2.size()));
    EXPECT_EQ(ext.subsecond, 0x2001);
}

TEST_F(NalTest, StartCodesHeadersAndSkippedTypes)
{
    std::vector<uint8_t> stream;
    NalOptions four;
    four.start_code = 4;
    append(stream, nal_unit(6, {0x12, 0x34, 0x80}, four)); // skipped
    append(stream, nal_unit(12, {0x56, 0x80}));             // skipped
    NalOptions auth;
    auth.authenticated = true;
    auth.auth_byte = 0x55;
    append(stream, nal_unit(5, time_payload(13, 14, 15, 16), auth));
    EXPECT_EQ(decode(stream), int(stream.size()));
    EXPECT_EQ(ctx->authentication_idc, 1);
    EXPECT_EQ(ctx->auth_byte, 0x57);
    EXPECT_EQ(ext.hour, 13);
    EXPECT_EQ(ext.minute, 14);
    EXPECT_EQ(ext.second, 15);
    EXPECT_EQ(ext.subsecond, 16);

    // Leading bytes before the first start code are passed over; a unit too short to
    // hold a header is not read.
    std::vector<uint8_t> junk = {0xFF, 0xEE};
    append(junk, nal_unit(5, time_payload(1, 2, 3, 4)));
    junk.push_back(0);
    junk.push_back(0);
    junk.push_back(1);
    EXPECT_EQ(decode(junk), int(junk.size()) - 3);
    EXPECT_EQ(ext.hour, 1);
}

TEST_F(NalTest, SlicesBeforeTheFirstIdrAreSkipped)
{
    SpsValues s;
    PpsValues p;
    std::vector<uint8_t> stream = sps_unit(s);
    append(stream, pps_unit(p, s));
    BitWriter w;
    SliceHeaderValues h;
    h.slice_type = 0;
    write_slice_header(w, h, s, p, 1);
    append(stream, nal_unit(1, w.rbsp()));
    append(stream, nal_unit(3, w.rbsp()));
    EXPECT_EQ(decode(stream), int(stream.size()));
    EXPECT_EQ(ctx->layer[0].cur, nullptr);
    SVAC_OutputFrame f;
    EXPECT_EQ(SVAC_Get_OutputFrame(ctx, &f), SVAC_ERR_NO_PICTURE);
}

TEST_F(NalTest, ParserErrorsEndTheCall)
{
    SpsValues bad;
    bad.sps_id = 40;
    std::vector<uint8_t> stream = sps_unit(bad);
    append(stream, nal_unit(5, time_payload(1, 2, 3, 4)));
    PrintCapture cap;
    EXPECT_EQ(decode(stream), SVAC_ERR_SPS);
    EXPECT_EQ(ext.flags, 0u); // the extension unit after it was not read
    // An extension unit that runs out of data reports -11.
    BitWriter w;
    w.u(8, 4);
    w.u(8, 1);
    EXPECT_EQ(decode(nal_unit(5, w.rbsp())), SVAC_ERR_OUT_OF_DATA);
}

// The output choice of the NAL layer, driven as the macroblock layer finishes pictures:
// I and P pictures rotate into the references, B pictures stay current.
class OutputOrderTest : public DecoderTest {
protected:
    // Finishes a picture of `kind` (1 I, 2 P, 3 B) at display distance `d` (in steps of 2)
    // and returns the distance of the picture output, or -1.
    int finish(int kind, int d)
    {
        SVAC_Layer* L = &ctx->layer[0];
        SVAC_Picture* pic = svac_picture_get(&L->pool, 16, 16, SVAC_FMT_420);
        pic->layer = d; // tag
        if (kind == 3) {
            svac_picture_move(&L->cur, &pic);
            L->cur_distance = d;
        } else {
            svac_picture_unref(&L->ref[1]);
            L->ref[1] = L->ref[0];
            L->ref_distance[1] = L->ref_distance[0];
            L->ref[0] = pic;
            L->ref_distance[0] = d;
        }
        ctx->slice_kind = kind;
        ctx->layer_idx = 0;
        svac_picture_unref(&L->out);
        if (!svac_choose_output(ctx, L))
            return -1;
        return L->out->layer;
    }
};

TEST_F(OutputOrderTest, DisplayOrderWithBPictures)
{
    // Decoding order I0 P3 B1 B2 P6 (display positions, distance steps of 2).
    EXPECT_EQ(finish(1, 0), 0);
    EXPECT_EQ(finish(2, 6), -1);
    EXPECT_EQ(finish(3, 2), 2);
    EXPECT_EQ(finish(3, 4), 4);
    EXPECT_EQ(finish(2, 12), 6);
    EXPECT_EQ(ctx->layer[0].last_output_distance, 6);
    // Without B pictures every P picture is output when it finishes; distances wrap at 512.
    EXPECT_EQ(finish(1, 510), 510); // an I picture is output whatever the distance
    EXPECT_EQ(finish(2, 0), 0);
    EXPECT_EQ(finish(2, 2), 2);
}

} // namespace
}  // namespace StreamNalTest_cpp
