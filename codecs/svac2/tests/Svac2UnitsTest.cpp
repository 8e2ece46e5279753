// Units of the SVAC 2.0 decoder: start codes, unescaping, stop bits, the unit types,
// the sequence and security parameter sets and the fixed-length bit reader.
#include <gtest/gtest.h>

#include <cstring>

#include "Svac2StreamWriter.h"
#include "Svac2TestSupport.h"

// This file's own names, apart from the other test sources built with it.
namespace Svac2UnitsTest_cpp {
using namespace svac2test;
namespace {

// Gives a test its own context, so nothing a unit leaves behind reaches another test. The tests
// read the result of run as the number of bytes consumed, or a negative code for a refused unit.
struct Decoder {
    ContextPtr ctx = openDecoder();
    SVAC2_ExtInfo ext{};
    int run(const std::vector<uint8_t>& bytes) { return decode(ctx.get(), bytes, &ext); }
};

TEST(Svac2Units, InputWithoutStartCode) {
    Decoder d;
    struct Case {
        std::vector<uint8_t> bytes;
        // Without a start code the result is three less than the input length, and 0 for the
        // shorter inputs: seven bytes give 4, so the last three are not reported as consumed.
        int result;
    } cases[] = {{{}, 0}, {{0}, 0}, {{0, 0}, 0}, {{0, 0, 0}, 0}, {{1, 2, 3, 4, 5, 6, 7}, 4},
                 {{0, 0, 1}, 0} /* a start code with no header byte */};
    for (const auto& c : cases) EXPECT_EQ(d.run(c.bytes), c.result) << c.bytes.size();
}

TEST(Svac2Units, RefusedAndSkippedTypes) {
    Decoder d;
    // Covers types 3, 4 and 15 too, which give -10002 when not encrypted. Getting -10001 for them
    // here shows that encryption is checked before the type.
    for (int type = 0; type < 16; ++type) {
        // Encrypted units are refused whatever their type.
        EXPECT_EQ(d.run(nalUnit(type, {0x80}, true)), -10001) << type;
    }
    for (int type : {3, 4, 15}) EXPECT_EQ(d.run(nalUnit(type, {0x80})), -10002) << type;
    // Skipping still consumes the unit: the result is its whole length, so a caller can step past
    // it.
    for (int type : {0, 6, 11, 12, 13, 14}) {
        auto bytes = nalUnit(type, {0x12, 0x80});
        EXPECT_EQ(d.run(bytes), static_cast<int>(bytes.size())) << type;
    }
    // A picture header before any sequence parameter set is skipped.
    auto ph = nalUnit(8, {0x55, 0x80});
    // This relies on d having accepted no sequence set so far; the type 7 unit in the first loop
    // was encrypted and therefore refused.
    EXPECT_EQ(d.run(ph), static_cast<int>(ph.size()));
}

TEST(Svac2Units, EmptyPayloadsOfTypesThatNeedBits) {
    Decoder d;
    // 0x80 is a lone stop bit and {} has no byte at all. Both leave zero payload bits and must
    // give the same code.
    for (int type : {7, 9}) {
        EXPECT_EQ(d.run(nalUnit(type, {0x80})), -2) << type;
        EXPECT_EQ(d.run(nalUnit(type, {})), -2) << type;
    }
}

TEST(Svac2Units, UnescapingAndUnitEnds) {
    Decoder d;
    struct Case {
        std::vector<uint8_t> after_header;
        std::vector<uint8_t> payload;
        // Counts input bytes, including each removed 03 but not the next start code. In the first
        // case four bytes go in and three come out, yet consumed is 4.
        int consumed;
    } cases[] = {
        {{0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}, 4},
        {{0x11, 0x00, 0x00, 0x03, 0x00, 0x22}, {0x11, 0x00, 0x00, 0x00, 0x22}, 6},
        {{0x11, 0x22, 0x00, 0x00, 0x01, 0x44}, {0x11, 0x22}, 2},              // next start code
        {{0x11, 0x00, 0x00, 0x03, 0x02, 0x00, 0x00, 0x01, 0x9}, {0x11, 0x00, 0x00, 0x02}, 5},
        {{0x11, 0x00, 0x00, 0x05}, {0x11, 0x00, 0x00, 0x05}, 4},              // not a pattern
        {{0x00, 0x00}, {0x00, 0x00}, 2},
    };
    for (const auto& c : cases) {
        // No case expects -5, so an output that the call leaves unwritten fails the checks below.
        int len = -5, consumed = -5;
        const uint8_t* p = svac2dec_extract_payload(d.ctx.get(), c.after_header.data(),
                                                    static_cast<int>(c.after_header.size()), &len, &consumed);
        // The asserts stop the test here, because the comparison below reads len bytes through p.
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(len, static_cast<int>(c.payload.size()));
        EXPECT_EQ(std::vector<uint8_t>(p, p + len), c.payload);
        EXPECT_EQ(consumed, c.consumed);
    }
}

TEST(Svac2Units, PayloadBitLengthFromTheStopBit) {
    struct Case {
        std::vector<uint8_t> bytes;
        // Eight bits per remaining byte, less the stop bit and the zeros under it. For 12 40 00 00
        // two bytes remain, and 0x40 loses its stop bit and six zeros: 16 - 7 = 9.
        int64_t bits;
        int len;
    } cases[] = {
        {{0x12, 0x80}, 8, 2},       // 8 x 2 - 8
        {{0x12, 0x01}, 15, 2},      // 8 x 2 - 1
        {{0x12, 0x40, 0, 0}, 9, 2},  // trailing zeros dropped
        {{0x00}, 8, 1},             // a zero byte without a stop bit counts whole
        {{0, 0, 0}, 8, 1},
        {{0x80}, -1, 1},            // just the stop bit: no payload bits
        {{}, -1, 0},
    };
    for (const auto& c : cases) {
        // len goes in as the byte count and comes back without the trailing zero bytes, so it has
        // to be set anew for each case.
        int len = static_cast<int>(c.bytes.size());
        EXPECT_EQ(svac2dec_payload_bits(c.bytes.data(), &len), c.bits);
        EXPECT_EQ(len, c.len);
    }
}

TEST(Svac2Units, TwoUnitsInOneInputAreBothRead) {
    Decoder d;
    auto bytes = nalUnit(7, spsPayload({}));
    SpsFields second;
    second.width = 320;
    append(bytes, nalUnit(7, spsPayload(second)));
    // The full length shows that decoding went on past the first unit, and the width below that
    // the later set is the one in force.
    EXPECT_EQ(d.run(bytes), static_cast<int>(bytes.size()));
    EXPECT_EQ(d.ctx->width, 320);
}

TEST(Svac2Units, SequenceParameterSet) {
    struct Case {
        SpsFields f;
        // 0 stands for success, where run is expected to return the unit's length; other values
        // are compared as they are.
        int result;
        // The base layer size follows svc_ratio when s_svc is set: ratios 0 to 4 scale by 3/4,
        // 1/2, 1/4, 1/6 and 1/8, so 1920x1080 with ratio 3 gives 320x180. Without s_svc it equals
        // the full size.
        int width, height, base_width, base_height;
    };
    // Starts from 1920x1080 and applies one change, so a case shows just what differs from an
    // accepted set.
    auto with = [](auto change) {
        SpsFields f;
        f.width = 1920;
        f.height = 1080;
        change(f);
        return f;
    };
    Case cases[] = {
        {with([](SpsFields&) {}), 0, 1920, 1080, 1920, 1080},
        {with([](SpsFields& f) { f.width = 1; f.height = 65536; }), 0, 1, 65536, 1, 65536},
        {with([](SpsFields& f) { f.s_svc = 1; f.svc_ratio = 3; }), 0, 1920, 1080, 320, 180},
        {with([](SpsFields& f) { f.s_svc = 1; f.svc_ratio = 0; }), 0, 1920, 1080, 1440, 810},
        {with([](SpsFields& f) { f.s_svc = 1; f.svc_ratio = 1; }), 0, 1920, 1080, 960, 540},
        {with([](SpsFields& f) { f.s_svc = 1; f.svc_ratio = 2; }), 0, 1920, 1080, 480, 270},
        {with([](SpsFields& f) { f.s_svc = 1; f.svc_ratio = 4; }), 0, 1920, 1080, 240, 135},
        {with([](SpsFields& f) { f.num_ref_frames = 0; }), 0, 1920, 1080, 1920, 1080},
        {with([](SpsFields& f) { f.num_ref_frames = 6; }), -5, 1920, 1080, 1920, 1080},
        {with([](SpsFields& f) { f.num_ref_frames = 7; }), -5, 1920, 1080, 1920, 1080},
        {with([](SpsFields& f) { f.sps_reserved_3 = 5; }), -5, 1920, 1080, 1920, 1080},
        {with([](SpsFields& f) { f.t_svc = 1; f.t_svc_param = 3; f.sb_128 = 1; }), 0, 1920, 1080, 1920, 1080},
    };
    for (const auto& c : cases) {
        Decoder d;
        auto bytes = nalUnit(7, spsPayload(c.f));
        const int r = d.run(bytes);
        EXPECT_EQ(r, c.result == 0 ? static_cast<int>(bytes.size()) : c.result);
        // The sizes are checked for refused sets as well: a set refused with -5 has already
        // written them to the context. Code that needs a valid set must look at sps_accepted, not
        // at the width.
        EXPECT_EQ(d.ctx->width, c.width);
        EXPECT_EQ(d.ctx->height, c.height);
        EXPECT_EQ(d.ctx->base_width, c.base_width);
        EXPECT_EQ(d.ctx->base_height, c.base_height);
        EXPECT_EQ(d.ctx->sps_accepted, c.result == 0 ? 1 : 0);
        if (c.result == 0) {
            EXPECT_EQ(d.ctx->sps.sb_128, c.f.sb_128);
            EXPECT_EQ(d.ctx->sps.t_svc_param, c.f.t_svc_param);
            // Both chroma sizes round down, so the picture of width 1 has a chroma width of 0.
            EXPECT_EQ(d.ctx->chroma_width, c.width / 2);
            EXPECT_EQ(d.ctx->chroma_height, c.height >> 1);
        }
    }
}

TEST(Svac2Units, SequenceParameterSetChecks) {
    struct Case {
        int chroma, depth, s_svc, ratio;
        const char* message;
    } cases[] = {
        {0, 0, 0, 0, "KL_SVAC2DEC:0 && \"Invalid SPS: chroma_format_idc.\" failed at lib\\svac2dec_nals:1437.\n"},
        {3, 0, 0, 0, "KL_SVAC2DEC:0 && \"Invalid SPS: chroma_format_idc.\" failed at lib\\svac2dec_nals:1437.\n"},
        {1, 3, 0, 0, "KL_SVAC2DEC:0 && \"Invalid SPS: bit_depth.\" failed at lib\\svac2dec_nals:1458.\n"},
        {1, 0, 1, 5, "KL_SVAC2DEC:0 && \"Invalid svc_ratio.\\n\" failed at lib\\svac2dec_nals:1519.\n"},
        {1, 0, 1, 7, "KL_SVAC2DEC:0 && \"Invalid svc_ratio.\\n\" failed at lib\\svac2dec_nals:1519.\n"},
        // Sequences above 8 bits are refused: every sample kernel is 8-bit.
        {1, 1, 0, 0, "KL_SVAC2DEC:unsupported bit depth: 10 bits\n"},
        {2, 2, 0, 0, "KL_SVAC2DEC:unsupported bit depth: 12 bits\n"},
    };
    for (const auto& c : cases) {
        Decoder d;
        // One collector per case, because the comparison below is with the whole text and must not
        // see an earlier case's message.
        Messages m;
        SpsFields f;
        f.chroma_format_idc = c.chroma;
        f.bit_depth_idc = c.depth;
        f.s_svc = c.s_svc;
        f.svc_ratio = c.ratio;
        // All these refusals share the code -3, so the message is what tells the failed checks
        // apart.
        EXPECT_EQ(d.run(nalUnit(7, spsPayload(f))), -3);
        EXPECT_EQ(m.all(), c.message);
        EXPECT_EQ(d.ctx->sps_accepted, 0);
    }
    // 4:2:2 is accepted with its own chroma height.
    Decoder d;
    // Odd sizes show the rounding: 33 / 2 gives 16, while the height stays 17 where halving would
    // give 8.
    SpsFields f;
    f.chroma_format_idc = 2;
    f.width = 33;
    f.height = 17;
    d.run(nalUnit(7, spsPayload(f)));
    EXPECT_EQ(d.ctx->chroma_width, 16);
    EXPECT_EQ(d.ctx->chroma_height, 17);
}

TEST(Svac2Units, SecurityParameterSet) {
    Decoder d;
    // The fields are written in the order the parser reads them. A list follows its count, which
    // is stored less one: 2 announces three bytes.
    BitWriter w;
    w.put(1, 1);  // encryption
    w.put(1, 1);  // authentication
    w.put(5, 4);
    w.put(1, 1);  // enc_param_flag
    w.put(1, 1);  // enc_list_flag
    w.put(9, 4);
    w.put(2, 8);  // a = 3
    w.putBytes({1, 2, 3});
    w.put(0, 8);  // b = 1
    w.putBytes({4});
    // The largest value of the 8-bit count, which makes 256 entries; the parsed count therefore
    // needs more than eight bits.
    w.put(255, 8);  // c = 256
    for (int i = 0; i < 256; ++i) w.put(i, 8);
    w.put(2, 2);
    w.put(1, 1);
    w.put(3, 2);
    w.put(7, 8);
    // Values rise from 100 to 118, so the check of auth_bytes[18] fails if the list starts or ends
    // one byte off.
    for (int i = 0; i < 19; ++i) w.put(100 + i, 8);
    // Four groups of five bytes: groups[3][4] is byte 3 x 5 + 4 = 19 and holds 200 + 19 = 219.
    for (int i = 0; i < 20; ++i) w.put(200 + i, 8);
    auto bytes = nalUnit(9, w.finish());
    EXPECT_EQ(d.run(bytes), static_cast<int>(bytes.size()));
    const auto& s = d.ctx->sec;
    EXPECT_EQ(s.encryption_type, 5);
    EXPECT_EQ(s.enc_param_type, 9);
    EXPECT_EQ(s.count_a, 3);
    EXPECT_EQ(s.list_a[2], 3);
    EXPECT_EQ(s.count_b, 1);
    EXPECT_EQ(s.count_c, 256);
    EXPECT_EQ(s.list_c[255], 255);
    EXPECT_EQ(s.auth_mode, 3);
    EXPECT_EQ(s.auth_count, 8);
    EXPECT_EQ(s.auth_bytes[18], 118);
    EXPECT_EQ(s.groups[3][4], 219);
}

TEST(Svac2Units, LayerRecord) {
    Decoder d;
    SpsFields f;
    f.s_svc = 1;
    f.svc_ratio = 1;
    // The sequence set goes first in the same input, so it is in force when the type 10 unit is
    // read.
    auto bytes = nalUnit(7, spsPayload(f));
    BitWriter w;
    w.put(7, 8);
    w.put(9, 8);
    w.put(2, 8);
    w.putBytes({0xA, 0xB, 0xC});
    append(bytes, nalUnit(10, w.finish()));
    EXPECT_EQ(d.run(bytes), static_cast<int>(bytes.size()));
    EXPECT_EQ(d.ctx->layer_record.v0, 7);
    EXPECT_EQ(d.ctx->layer_record.v1, 9);
    // Unlike the counts of the security set, this one is kept as coded: 2 stands for three bytes,
    // and bytes[2] is the last.
    EXPECT_EQ(d.ctx->layer_record.count, 2);
    EXPECT_EQ(d.ctx->layer_record.bytes[2], 0xC);
}

TEST(Svac2Units, PictureDataBeforeAnyRefreshIsSkipped) {
    Decoder d;
    auto bytes = nalUnit(7, spsPayload({}));
    // A sequence set is present but no picture header came, so there is no picture for this data.
    // It must be consumed without an error.
    append(bytes, nalUnit(1, {0x12, 0x34, 0x80}));
    EXPECT_EQ(d.run(bytes), static_cast<int>(bytes.size()));
}

TEST(Svac2BitReader, FixedLengthFields) {
    const uint8_t data[] = {0xA5, 0x0F, 0xFF, 0x00, 0x81};
    svac2dec_bitreader br;
    svac2dec_br_init(&br, data, sizeof data, 40);
    EXPECT_EQ(svac2dec_read_bits(&br, 4), 0xA);
    EXPECT_EQ(svac2dec_read_bit1(&br), 0);
    // Crosses a byte boundary: the low three bits of 0xA5 (101) followed by 0x0F give 101 0000
    // 1111, or 0x50F.
    EXPECT_EQ(svac2dec_read_bits(&br, 11), 0x50F);
    EXPECT_EQ(svac2dec_read_bits(&br, 24), 0xFF0081);
    // Past the end every bit reads as 0; nothing is read outside the payload (ASan).
    EXPECT_EQ(svac2dec_read_bits(&br, 25), 0);
    EXPECT_EQ(svac2dec_read_bit1(&br), 0);
    Messages m;
    // Taken after the reads past the end, to show that a refused length leaves the position alone.
    // Lengths 1 to 25 are valid; 0 and 26 lie just outside.
    const int64_t pos = br.pos;
    EXPECT_EQ(svac2dec_read_bits(&br, 0), -3);
    EXPECT_EQ(svac2dec_read_bits(&br, 26), -3);
    EXPECT_EQ(br.pos, pos);
    EXPECT_EQ(m.all(), std::string(2, 'x').empty() ? "" :
              "KL_SVAC2DEC:n>0 && n<=25 failed at lib\\svac2dec_bitstream:198.\n"
              "KL_SVAC2DEC:n>0 && n<=25 failed at lib\\svac2dec_bitstream:198.\n");
}

TEST(Svac2BitReader, SignedExpGolomb) {
    // The last two values need 24 leading zeros, the most the reader accepts: 1 << 23 has code
    // number 2^24 - 1, and its negative 2^24.
    const int values[] = {0, 1, -1, 2, -2, 3, 7, -8, 15, 16, -100, 1000, 65535, -65536, (1 << 23), -(1 << 23)};
    BitWriter w;
    for (int v : values) w.putSe(v);
    auto bytes = w.finish();
    svac2dec_bitreader br;
    svac2dec_br_init(&br, bytes.data(), static_cast<int64_t>(bytes.size()), static_cast<int64_t>(w.bits()));
    // The codes lie back to back, so one read with a wrong length also spoils the values after it.
    for (int v : values) EXPECT_EQ(svac2dec_read_se_golomb(&br), v);
    // The first codes of the published table.
    struct Case {
        uint8_t byte;
        int value;
        int length;
    } cases[] = {{0x80, 0, 1}, {0x40, 1, 3}, {0x60, -1, 3}, {0x20, 2, 5}, {0x28, -2, 5}};
    for (auto c : cases) {
        svac2dec_br_init(&br, &c.byte, 1, 8);
        EXPECT_EQ(svac2dec_read_se_golomb(&br), c.value);
        // Checks the bits used, not just the value. 0x28 starts with 00101: two zeros, then 101 =
        // 5, code number 4, value -2, five bits.
        EXPECT_EQ(br.pos, c.length);
    }
    // More than 24 leading zeros (damaged data): 0, and the position goes to the end.
    const uint8_t zeros[8] = {0, 0, 0, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    // Three zero bytes and the seven high zeros of 0x01 make 31 leading zeros, over the limit
    // although a set bit does follow.
    svac2dec_br_init(&br, zeros, sizeof zeros, 64);
    EXPECT_EQ(svac2dec_read_se_golomb(&br), 0);
    EXPECT_EQ(br.pos, 64);
}

}  // namespace
}  // namespace Svac2UnitsTest_cpp
