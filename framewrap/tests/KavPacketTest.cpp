/*
 * Feeds frames to KLAV handles and takes the delivered bytes apart with a small parser of its own,
 * so that header, extension items, payload, numbers and times can be compared with values worked
 * out by hand. The fixture opens a new handle for each test; its clock makes the written date
 * predictable, and its sink keeps the pieces and contexts the tests look at. Sequence numbers,
 * header settings and the encryption key stay in the handle, so the order of calls within a test
 * matters. The final tests check the AES cipher alone, against known vectors and openssl.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "TestSupport.h"
#include "kavpacket/Aes.h"
#include "kavpacket/KavPacket.h"
#include "tool/FWTools.h"

// This file's own names, apart from the other test sources built with it.
namespace KavPacketTest_cpp {
using namespace Tarvo::FrameWrap;
using fwtest::Sink;
namespace {

// One KLAV frame taken apart by the published layout.
struct Parsed {
    // Stays false when parse() gives up early, in which case the other fields may hold only their
    // defaults.
    bool wellFormed = false;
    uint8_t type = 0, byte5 = 0;
    uint32_t seq = 0, total = 0, dateTime = 0;
    uint16_t ts = 0;
    uint8_t extLen = 0;
    // Items in the order written. Each vector holds the whole item with its tag byte, so expected
    // values start with the tag.
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> items;
    std::vector<uint8_t> payload;

    // A copy of the first item with this tag; empty when there is none.
    std::vector<uint8_t> item(uint8_t tag) const {
        for (auto& i : items)
            if (i.first == tag) return i.second;
        return {};
    }
};

// Length of the item at p, tag included; at least one byte must be left. Most tags imply their
// length, and only the block grid and the tags from 0xB0 on carry size information.
size_t itemLength(const uint8_t* p, size_t left) {
    uint8_t tag = p[0];
    switch (tag) {
    case 0x80: case 0x81: case 0x83: case 0x84: case 0x85: case 0x89: case 0x8B:
    case 0x94: case 0x96: case 0xA0: case 0xA1: return 4;
    case 0x82: case 0x88: case 0x8A: case 0x8C: case 0x91: case 0x92: case 0x93:
    case 0x95: case 0x9A: case 0x9B: return 8;
    // An 8-byte head and 16 bytes for each block, so a grid of 1 by 2 takes 40. When the
    // dimensions are cut off, the rest of the area counts as one item.
    case 0x99: return left >= 3 ? 8 + 16u * p[1] * p[2] : left;
    default:
        // These tags have their full length in the second byte. A value of 2 or less is not usable
        // as such and is read as a 4-byte item.
        if (tag >= 0xB0) return left >= 2 && p[1] > 2 ? p[1] : 4;
        return 4;
    }
}

Parsed parse(const std::vector<uint8_t>& b) {
    Parsed r;
    // 24 bytes of header and 8 of trailer are the least a frame can have; without this check the
    // fixed offsets below could lie outside the buffer.
    if (b.size() < 32 || std::memcmp(b.data(), "KLAV", 4) != 0) return r;
    r.type = b[4];
    r.byte5 = b[5];
    r.seq = fwtest::le32(&b[8]);
    r.total = fwtest::le32(&b[12]);
    r.dateTime = fwtest::le32(&b[16]);
    r.ts = fwtest::le16(&b[20]);
    r.extLen = b[22];
    // Byte 23 is the checksum of the 23 bytes before it, so a change to any header field has to be
    // followed by a new sum.
    bool sumOk = sum8(b.data(), 23) == b[23];
    bool lenOk = r.total == b.size() && b[6] == 1 && b[7] == 0;
    // The trailer repeats the magic in lower case and the total length, which lets a reader find a
    // frame's start from its end.
    bool tailOk = std::memcmp(&b[b.size() - 8], "klav", 4) == 0 && fwtest::le32(&b[b.size() - 4]) == r.total;
    size_t pos = 24, end = 24 + r.extLen;
    // Tested before the loop, because the extension length comes from the frame and could point
    // past a short buffer.
    bool itemsOk = end <= b.size() - 8;
    while (itemsOk && pos < end) {
        size_t n = itemLength(&b[pos], end - pos);
        // An item that would cross into the payload makes the whole frame malformed, and nothing
        // beyond the area is copied.
        if (pos + n > end) {
            itemsOk = false;
            break;
        }
        r.items.emplace_back(b[pos], std::vector<uint8_t>(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos + n)));
        pos += n;
    }
    // Whatever lies between the extension area and the trailer. It stays empty when the items did
    // not add up.
    if (itemsOk) r.payload.assign(b.begin() + static_cast<long>(end), b.end() - 8);
    r.wellFormed = sumOk && lenOk && tailOk && itemsOk;
    return r;
}

std::vector<uint8_t> payloadOf(size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> v(n);
    // A step of 7 repeats only after 256 bytes, so a payload shifted by a few bytes does not
    // compare equal.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

struct KavFixture : ::testing::Test {
    // Declared first, so the fixed time is in place before SetUp creates the handle.
    fwtest::FixedClock clock;
    Sink sink;
    FW_HANDLE h = nullptr;
    void SetUp() override {
        FW_CREATE_PARAM p = sink.param(true);
        h = FW_CreateHandle(FW_PACKAGE_KAV, &p);
        ASSERT_NE(h, nullptr);
    }
    // Closes the handle while the sink it points to still exists; the members are destroyed only
    // later.
    void TearDown() override { FW_DestroyHandle(h); }

    // An H.264 frame at 25 frames per second. The default size divides by 8 in both directions,
    // which decides the kind of size item written.
    FW_FRAME_INFO video(int sub, const std::vector<uint8_t>& data, uint32_t w = 1920, uint32_t hgt = 1080) {
        FW_FRAME_INFO f = fwtest::frame(1, sub, 4, data);
        f.width = w;
        f.height = hgt;
        f.frame_rate = 25;
        f.deinterlace = 2;
        return f;
    }
    // Needs at least one delivered piece, since back() on an empty vector is undefined.
    Parsed last() { return parse(sink.pieces.back()); }
};

}  // namespace

TEST_F(KavFixture, VideoHeaderAndSubTypes) {
    auto data = payloadOf(100);
    FW_FRAME_INFO p = video(1, data);
    // The refusal delivers nothing and uses no number: the first frame accepted below is still
    // number 1.
    EXPECT_EQ(FW_InputFrame(h, &p), 3) << "a P frame cannot come first";
    EXPECT_TRUE(sink.pieces.empty());

    struct Case {
        int sub;
        int encode;
        uint8_t type, byte5;
    } cases[] = {{0, 4, 0xFD, 0}, {1, 4, 0xFC, 0}, {2, 4, 0xFE, 0}, {18, 4, 0xFD, 1},
                 {19, 4, 0xFC, 1}, {20, 4, 0xFD, 2}, {8, 4, 0x00, 0}, {8, 3, 0xFB, 0}};
    // The type byte alone does not identify a sub type: 0, 18 and 20 all give 0xFD and differ in
    // byte 5. Sub type 8 also depends on the codec, 0x00 for codec 4 and 0xFB for codec 3.
    for (const Case& c : cases) {
        FW_FRAME_INFO f = video(c.sub, data);
        f.encode_type = static_cast<uint32_t>(c.encode);
        ASSERT_EQ(FW_InputFrame(h, &f), 0) << c.sub;
        Parsed r = last();
        EXPECT_TRUE(r.wellFormed) << c.sub;
        EXPECT_EQ(r.type, c.type) << c.sub;
        EXPECT_EQ(r.byte5, c.byte5) << c.sub;
        EXPECT_EQ(r.payload, data);
        EXPECT_EQ(r.total, 24u + r.extLen + 100u + 8u);
        // The frames have no utc_time, so the date comes from the fixture's clock.
        EXPECT_EQ(r.dateTime, 0x60CA61C8u);
    }
    // Sequence numbers count from 1, one per video frame.
    EXPECT_EQ(parse(sink.pieces[0]).seq, 1u);
    EXPECT_EQ(last().seq, 8u);
    EXPECT_EQ(sink.contexts.back().valid, 1u);
    EXPECT_EQ(sink.contexts.back().width, 1920u);
}

// Code 5 answers a codec or frame type the format does not know, 3 a frame without usable data.
// The final check on the sink shows that no refusal left any bytes behind.
TEST_F(KavFixture, RefusedFrames) {
    auto data = payloadOf(10);
    FW_FRAME_INFO f = video(0, data);
    f.encode_type = 5;  // not a KLAV video codec
    EXPECT_EQ(FW_InputFrame(h, &f), 5);
    FW_FRAME_INFO a = fwtest::frame(2, 0, 0, data);
    EXPECT_EQ(FW_InputFrame(h, &a), 5);
    FW_FRAME_INFO other = fwtest::frame(4, 0, 4, data);
    EXPECT_EQ(FW_InputFrame(h, &other), 5);
    FW_FRAME_INFO empty = video(0, data);
    empty.frame_size = 0;
    EXPECT_EQ(FW_InputFrame(h, &empty), 3);
    EXPECT_EQ(FW_InputFrame(h, nullptr), 3);
    // A length whose KLAV total would pass 32 bits is refused before any byte is read.
    FW_FRAME_INFO huge = video(0, data);
    // With 24 header and 8 trailer bytes this would be 0x100000010, which wraps to 16 in 32 bits.
    // The vector has only 10 bytes, so an attempt to copy would run far past it.
    huge.frame_size = 0xFFFFFFF0u;
    EXPECT_EQ(FW_InputFrame(h, &huge), 3);
    EXPECT_TRUE(sink.pieces.empty());
}

TEST_F(KavFixture, TimestampFromCounterAndRate) {
    auto data = payloadOf(20);
    for (int i = 0; i < 26; ++i) {
        FW_FRAME_INFO f = video(i == 0 ? 0 : 1, data);
        ASSERT_EQ(FW_InputFrame(h, &f), 0);
    }
    EXPECT_EQ(last().seq, 26u);
    // Frame 26 lies 25 frame periods after the first: 25 * 1000 / 25 = 1000 ms.
    EXPECT_EQ(last().ts, 1000u);
    // Audio without its own time takes the last computed video time; a given one wins.
    auto pcm = payloadOf(32);
    FW_FRAME_INFO a = fwtest::frame(2, 0, 14, pcm);
    a.sample_rate = 8000;
    a.channels = 1;
    ASSERT_EQ(FW_InputFrame(h, &a), 0);
    EXPECT_EQ(last().ts, 1000u);
    // Audio has a counter of its own, so it starts at 1 although 26 video frames went before.
    EXPECT_EQ(last().seq, 1u);
    a.timestamp = 70000;  // carried modulo 65536
    ASSERT_EQ(FW_InputFrame(h, &a), 0);
    // The field has 16 bits, so 70000 is written as 4464.
    EXPECT_EQ(last().ts, 70000u - 65536u);
    // A given number is written as it is and also moves the counter, so the next frame without a
    // number becomes 501.
    a.frame_seq = 500;
    ASSERT_EQ(FW_InputFrame(h, &a), 0);
    a.frame_seq = 0;
    ASSERT_EQ(FW_InputFrame(h, &a), 0);
    EXPECT_EQ(last().seq, 501u);
}

// The caller's picture numbers as written: 0 means "no number" (the counter's), so a caller
// numbering from 0 has its numbers moved up by one, never a number written twice.
TEST(KavSequence, PictureNumbersKeepRisingByOne) {
    // A given number is raised only when it would repeat one already written, and that shift then
    // stays. For 0, 1, 3, 4 the 0 becomes 1, so the caller's 1 becomes 2, and 3 and 4 become 4 and
    // 5, keeping the gap. For 0, 0, 3, 4 the counter gives 1 and 2, and 3 is already higher, so
    // nothing is shifted.
    struct Case {
        const char* name;
        std::vector<uint32_t> given, written;
    } cases[] = {
        {"numbered from 0", {0, 1, 2, 3, 4}, {1, 2, 3, 4, 5}},
        {"numbered from 1", {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"numbered from 7", {7, 8, 9}, {7, 8, 9}},
        {"not numbered", {0, 0, 0, 0}, {1, 2, 3, 4}},
        {"numbered after two without", {0, 0, 3, 4}, {1, 2, 3, 4}},
        {"from 0, a gap kept", {0, 1, 3, 4}, {1, 2, 4, 5}},
        {"from 0, one without in between", {0, 1, 0, 3}, {1, 2, 3, 4}},
        {"from 5, then one without", {5, 0, 6, 7}, {5, 6, 7, 8}},
    };
    fwtest::FixedClock clock;
    const auto data = payloadOf(30);
    for (const Case& c : cases) {
        // A new handle for each case, because the counter and the shift live in it.
        Sink sink;
        FW_CREATE_PARAM p = sink.param(true);
        FW_HANDLE h = FW_CreateHandle(FW_PACKAGE_KAV, &p);
        ASSERT_NE(h, nullptr);
        std::vector<uint32_t> written;
        for (size_t i = 0; i < c.given.size(); ++i) {
            // The first frame has to be a key frame, or the handle would refuse it.
            FW_FRAME_INFO f = fwtest::frame(1, i == 0 ? 0 : 1, 4, data);
            f.width = 352;
            f.height = 288;
            f.frame_rate = 25;
            f.frame_seq = c.given[i];
            ASSERT_EQ(FW_InputFrame(h, &f), 0) << c.name;
            written.push_back(parse(sink.pieces.back()).seq);
        }
        EXPECT_EQ(written, c.written) << c.name;
        FW_DestroyHandle(h);
    }
}

TEST_F(KavFixture, PictureSizeAndRateItems) {
    auto data = payloadOf(40);
    FW_FRAME_INFO f = video(0, data, 1920, 1080);
    ASSERT_EQ(FW_InputFrame(h, &f), 0);
    auto size = last().item(0x80);
    ASSERT_FALSE(size.empty());
    // The short item stores the size in units of 8 pixels, one byte each: 1920 / 8 = 240 and 1080
    // / 8 = 135.
    EXPECT_EQ(size, fwtest::bytesOf({0x80, 0, 240, 135}));
    EXPECT_EQ(last().item(0x81), fwtest::bytesOf({0x81, 0, 8, 25}));

    f = video(0, data, 1280, 722);
    ASSERT_EQ(FW_InputFrame(h, &f), 0);
    auto wide = last().item(0x82);
    ASSERT_FALSE(wide.empty());
    // 722 does not divide by 8, so the long item carries the exact size as little-endian 16-bit
    // values: 0x0500 is 1280 and 0x02D2 is 722. It replaces the short item and never joins it.
    EXPECT_EQ(wide, fwtest::bytesOf({0x82, 0, 0, 0, 0x00, 0x05, 0xD2, 0x02}));
    EXPECT_TRUE(last().item(0x80).empty());

    // A P frame with the same rate carries no video item; with another rate only 0x81.
    FW_FRAME_INFO p = video(1, data);
    ASSERT_EQ(FW_InputFrame(h, &p), 0);
    EXPECT_TRUE(last().item(0x81).empty());
    // The handle remembers the last rate written, so the change from 25 to 30 brings the rate item
    // back even on a P frame.
    p.frame_rate = 30;
    ASSERT_EQ(FW_InputFrame(h, &p), 0);
    EXPECT_EQ(last().item(0x81), fwtest::bytesOf({0x81, 0, 8, 30}));
    EXPECT_TRUE(last().item(0x82).empty());
}

TEST_F(KavFixture, CheckItemKinds) {
    auto data = payloadOf(37);
    FW_FRAME_INFO f = video(0, data);
    ASSERT_EQ(FW_InputFrame(h, &f), 0);
    auto sum = last().item(0x88);
    ASSERT_FALSE(sum.empty());
    // Bytes 1 to 4 hold the check value, and byte 7 tells its kind: 0 for the plain sum, 2 for the
    // CRC.
    EXPECT_EQ(fwtest::le32(sum.data() + 1), sum32(data.data(), 37));
    EXPECT_EQ(sum[7], 0);

    FW_HEADER_INFO hi{};
    hi.size = sizeof hi;
    hi.check_type = 3;
    // A later FW_CreateHeader changes the settings of a running handle, and the next frame already
    // follows them.
    ASSERT_EQ(FW_CreateHeader(h, &hi), 0);
    ASSERT_EQ(FW_InputFrame(h, &f), 0);
    auto crc = last().item(0x88);
    ASSERT_FALSE(crc.empty());
    EXPECT_EQ(fwtest::le32(crc.data() + 1), crc32(data.data(), 37));
    EXPECT_EQ(crc[7], 2);

    hi.check_type = 0;
    // With this set the item is left out altogether, not written with a zero value.
    hi.no_check = 1;
    ASSERT_EQ(FW_CreateHeader(h, &hi), 0);
    ASSERT_EQ(FW_InputFrame(h, &f), 0);
    EXPECT_TRUE(last().item(0x88).empty());
    EXPECT_EQ(FW_CreateHeader(h, nullptr), 3);
}

TEST_F(KavFixture, OptionalItems) {
    auto data = payloadOf(64);
    FW_FRAME_INFO f = video(0, data);
    // Sets the options all on one frame, so that the contents of each item and their order can be
    // checked together.
    f.fisheye_install_style = 2;
    f.fisheye_correct_mode = 1;
    f.fisheye_circle_x = 960;
    f.fisheye_circle_y = 540;
    f.fisheye_radius = 500;
    f.rotation_angle = 90;
    f.company_type = 0x1234;
    f.stream_header_len = 40;
    f.svc_all_levels = 3;
    f.svc_level_order = 1;
    FW_BLOCK_INFO blocks[2] = {{1, 2, 3, 4, 0x11223344, 0}, {5, 6, 7, 8, 9, 0}};
    f.has_blocks = 1;
    f.n_slice = 1;
    f.m_slice = 2;
    f.blocks = blocks;
    ASSERT_EQ(FW_InputFrame(h, &f), 0);
    Parsed r = last();
    ASSERT_TRUE(r.wellFormed);
    EXPECT_EQ(r.item(0x91), fwtest::bytesOf({0x91, 0, 0, 2, 0, 0, 0, 0}));
    // After the mode come centre and radius as little-endian 16-bit values: 960 is 0x03C0, 540 is
    // 0x021C and 500 is 0x01F4.
    EXPECT_EQ(r.item(0x9A), fwtest::bytesOf({0x9A, 1, 0xC0, 0x03, 0x1C, 0x02, 0xF4, 0x01}));
    EXPECT_EQ(r.item(0x8B), fwtest::bytesOf({0x8B, 90, 0, 0}));
    EXPECT_EQ(r.item(0x92), fwtest::bytesOf({0x92, 0, 0x34, 0x12, 40, 0, 0, 0}));
    EXPECT_EQ(r.item(0x94), fwtest::bytesOf({0x94, 3, 1, 0}));
    auto grid = r.item(0x99);
    ASSERT_FALSE(grid.empty());
    // The 8-byte head and two blocks of 16 bytes.
    ASSERT_EQ(grid.size(), 8u + 32u);
    EXPECT_EQ(fwtest::le16(grid.data() + 3), 1920);
    // The first 8 skips the item's head, the second the four leading fields of the first block.
    EXPECT_EQ(fwtest::le32(grid.data() + 8 + 8), 0x11223344u);
    // Item order: picture size, rate, fisheye, check, blocks, rotation, company, svc.
    std::vector<uint8_t> order;
    for (auto& i : r.items) order.push_back(i.first);
    EXPECT_EQ(order, fwtest::bytesOf({0x80, 0x81, 0x91, 0x9A, 0x88, 0x99, 0x8B, 0x92, 0x94}));

    // Rotation only on sub type 0; 16 blocks (264 bytes) never fit.
    FW_FRAME_INFO p = video(1, data);
    p.rotation_angle = 90;
    FW_BLOCK_INFO many[16] = {};
    p.has_blocks = 1;
    p.n_slice = 4;
    p.m_slice = 4;
    p.blocks = many;
    // The items that do not apply or do not fit are left out while the frame itself is still
    // accepted.
    ASSERT_EQ(FW_InputFrame(h, &p), 0);
    EXPECT_TRUE(last().item(0x8B).empty());
    EXPECT_TRUE(last().item(0x99).empty());
}

TEST_F(KavFixture, ExtensionAreaFitsItsLengthByte) {
    auto data = payloadOf(16);
    FW_HEADER_INFO hi{};
    hi.osd_reserve = 1;
    // Chosen so that the items add up to 256, just one more than the length byte can express. The
    // OSD reserve is the item that gives way.
    hi.osd_reserve_len = 200;
    ASSERT_EQ(FW_CreateHeader(h, &hi), 0);
    FW_FRAME_INFO f = video(0, data);
    FW_BLOCK_INFO blocks[2] = {};
    f.has_blocks = 1;
    f.n_slice = 1;
    f.m_slice = 2;  // 40 bytes: with 4 + 4 + 8 + 40 + 200 the area would pass 255
    f.blocks = blocks;
    ASSERT_EQ(FW_InputFrame(h, &f), 0);
    Parsed r = last();
    EXPECT_TRUE(r.wellFormed);
    size_t sum = 0;
    for (auto& i : r.items) sum += i.second.size();
    // Guards against an area whose length byte wrapped: 256 would be stored as 0 and the items
    // read as payload.
    EXPECT_EQ(sum, r.extLen);
    EXPECT_LE(sum, 255u);
    EXPECT_TRUE(r.item(0xB1).empty());

    // An OSD reserve that fits is written as 0xB1, its length, zeros; 2 bytes are too short.
    hi.osd_reserve_len = 10;
    ASSERT_EQ(FW_CreateHeader(h, &hi), 0);
    // Without the grid there is plenty of room, so only the reserve's own length decides whether
    // it appears.
    f.has_blocks = 0;
    ASSERT_EQ(FW_InputFrame(h, &f), 0);
    EXPECT_EQ(last().item(0xB1), fwtest::bytesOf({0xB1, 10, 0, 0, 0, 0, 0, 0, 0, 0}));
    Sink s2;
    FW_CREATE_PARAM p2 = s2.param();
    // The second KLAV type is read by the same parser, so both share this layout. It needs its own
    // sink and handle because the type is fixed at creation.
    FW_HANDLE h2 = FW_CreateHandle(FW_PACKAGE_KAV2, &p2);
    hi.osd_reserve_len = 2;
    ASSERT_EQ(FW_CreateHeader(h2, &hi), 0);
    ASSERT_EQ(FW_InputFrame(h2, &f), 0);
    EXPECT_TRUE(parse(s2.pieces.back()).item(0xB1).empty());
    FW_DestroyHandle(h2);
}

TEST_F(KavFixture, AudioItemsAndContext) {
    auto data = payloadOf(160);
    FW_FRAME_INFO a = fwtest::frame(2, 0, 22, data);
    a.channels = 1;
    a.sample_rate = 8000;
    a.bits_per_sample = 8;
    a.bitrate = 64000;
    a.audio_total_channels = 2;
    a.audio_channel_index = 1;
    ASSERT_EQ(FW_InputFrame(h, &a), 0);
    Parsed r = last();
    ASSERT_TRUE(r.wellFormed);
    EXPECT_EQ(r.type, 0xF0);
    EXPECT_EQ(r.item(0x83), fwtest::bytesOf({0x83, 1, 10, 2}));
    EXPECT_EQ(r.item(0x8C), fwtest::bytesOf({0x8C, 8, 1, 22, 2, 10, 0, 0}));
    // The total of 2 channels comes first, then this frame's index 1.
    EXPECT_EQ(r.item(0x96), fwtest::bytesOf({0x96, 2, 1, 0}));
    const FW_PACKET_FRAME_INFO& c = sink.contexts.back();
    EXPECT_EQ(c.frame_type, 2u);
    EXPECT_EQ(c.width, 1u);
    // For audio the context's picture fields are reused: the height holds the 8 bits per sample.
    EXPECT_EQ(c.height, 8u);
    EXPECT_EQ(c.rate, 8000u);
    EXPECT_EQ(c.bitrate, 64000u);
    // Binding the member directly, as EXPECT_EQ would, could create a misaligned reference.
    const int64_t dts = c.dts;  // a packed field: copy before binding a reference
    EXPECT_EQ(dts, 0);
}

TEST_F(KavFixture, PrivateDataAndDates) {
    auto data = payloadOf(12);
    FW_FRAME_INFO x = fwtest::frame(3, 5, 0, data);
    x.utc_time = 1700000000;  // 2023-11-14 22:13:20
    ASSERT_EQ(FW_InputFrame(h, &x), 0);
    Parsed r = last();
    EXPECT_EQ(r.type, 0xF1);
    // For private data the caller's sub type goes straight into byte 5.
    EXPECT_EQ(r.byte5, 5);
    // The expected value is built from UTC, so the test does not depend on the machine's time
    // zone. The static record keeps the returned pointer valid after the lambda ends.
    EXPECT_EQ(r.dateTime, pack_date_time(*[] {
        static struct tm t;
        time_t tt = 1700000000;
        gmtime_r(&tt, &t);
        return &t;
    }()));
    // The context still arrives with a private frame, but both of its flags say that it describes
    // no picture or sound.
    EXPECT_EQ(sink.contexts.back().valid, 0u);
    EXPECT_EQ(sink.contexts.back().media_valid, 0u);

    // A video frame with its own time keeps it unless the header asks for the clock.
    FW_FRAME_INFO v = video(0, data);
    v.utc_time = 1700000000;
    ASSERT_EQ(FW_InputFrame(h, &v), 0);
    // r is still the private frame, so the same utc_time gives the same date for either frame
    // type.
    EXPECT_EQ(last().dateTime, r.dateTime);
    FW_HEADER_INFO hi{};
    // Now the clock wins over the utc_time that the frame still carries.
    hi.use_system_time = 1;
    ASSERT_EQ(FW_CreateHeader(h, &hi), 0);
    ASSERT_EQ(FW_InputFrame(h, &v), 0);
    EXPECT_EQ(last().dateTime, 0x60CA61C8u);
}

TEST_F(KavFixture, CapacityLists) {
    const FW_CAPACITY_ENTRY* list = nullptr;
    int32_t n = 0;
    ASSERT_EQ(FW_GetPacketCapacity(h, 0, &list, &n), 0);
    ASSERT_EQ(n, 8);
    EXPECT_EQ(list[0].encode_type, 4u);
    // First and last entries only, which catches a list that was cut or moved but not a change in
    // its middle.
    EXPECT_EQ(list[7].encode_type, 11u);
    ASSERT_EQ(FW_GetPacketCapacity(h, 1, &list, &n), 0);
    EXPECT_EQ(n, 15);
    EXPECT_EQ(list[14].encode_type, 33u);
    fwtest::LogCapture log;
    EXPECT_EQ(FW_GetPacketCapacity(h, 2, &list, &n), 3);
    EXPECT_EQ(log.count("Unknow capacity type."), 1);
    EXPECT_EQ(FW_GetPacketCapacity(h, 0, nullptr, &n), 3);
}

// ---------------------------------------------------------------- encryption

namespace {
// 16 key bytes and the terminator; calls pass 16. The openssl test below spells out the same key
// in hex, so the two must change together.
const char kKey[17] = "0123456789abcdef";

// The expected cipher text of a range, one block after another. A trailing partial block is
// dropped, so the result can be shorter than n. It uses the same CAes as the packager, which the
// vector and openssl tests check independently.
std::vector<uint8_t> aesBlocks(const uint8_t* p, size_t n) {
    CAes aes;
    EXPECT_TRUE(aes.SetKey(kKey, 16));
    std::vector<uint8_t> out(n);
    // In: the room in the output. Out: the bytes written.
    unsigned len = static_cast<unsigned>(n);
    EXPECT_TRUE(aes.Encrypt(reinterpret_cast<const char*>(p), static_cast<unsigned>(n), out.data(), &len));
    out.resize(len);
    return out;
}
}  // namespace

TEST_F(KavFixture, EncryptedRangeStaysInPlace) {
    ASSERT_EQ(FW_SetEncryptType(h, 0, kKey, 16), 0);
    auto data = payloadOf(100);
    // 20 bytes from the start: 16 bytes of cipher text, then the frame from byte 16 on.
    FW_FRAME_INFO f = video(0, data);
    // Only whole blocks are encrypted, so 20 is cut to 16 and the length item reports 16.
    f.encrypt_length = 20;
    ASSERT_EQ(FW_InputFrame(h, &f), 0);
    Parsed r = last();
    ASSERT_TRUE(r.wellFormed);
    // Encryption works in place: no padding is added and the payload keeps the frame's length.
    ASSERT_EQ(r.payload.size(), 100u);
    EXPECT_EQ(std::vector<uint8_t>(r.payload.begin(), r.payload.begin() + 16), aesBlocks(data.data(), 16));
    EXPECT_TRUE(std::equal(r.payload.begin() + 16, r.payload.end(), data.begin() + 16));
    EXPECT_EQ(r.item(0x95), fwtest::bytesOf({0x95, 0, 0, 0, 16, 0, 0, 0}));

    // A non-zero offset keeps the bytes before it in the clear and encrypts the range in place.
    f.encrypt_offset = 10;
    // 40 is cut to two blocks, so bytes 10 to 41 are cipher text and the item holds offset 10 and
    // length 32.
    f.encrypt_length = 40;
    ASSERT_EQ(FW_InputFrame(h, &f), 0);
    r = last();
    ASSERT_EQ(r.payload.size(), 100u);
    EXPECT_TRUE(std::equal(r.payload.begin(), r.payload.begin() + 10, data.begin()));
    EXPECT_EQ(std::vector<uint8_t>(r.payload.begin() + 10, r.payload.begin() + 42), aesBlocks(data.data() + 10, 32));
    EXPECT_TRUE(std::equal(r.payload.begin() + 42, r.payload.end(), data.begin() + 42));
    EXPECT_EQ(r.item(0x95), fwtest::bytesOf({0x95, 0, 10, 0, 32, 0, 0, 0}));
    // The check covers the plain bytes.
    EXPECT_EQ(fwtest::le32(r.item(0x88).data() + 1), sum32(data.data(), 100));

    // A range cut by the end of the frame, and one under a block, which stays in the clear.
    f.encrypt_offset = 90;
    // Only 10 bytes remain behind offset 90, less than one block. The item is missing too, so a
    // reader does not try to decrypt.
    f.encrypt_length = 1000;
    ASSERT_EQ(FW_InputFrame(h, &f), 0);
    r = last();
    EXPECT_EQ(std::vector<uint8_t>(r.payload.begin() + 90, r.payload.end()), std::vector<uint8_t>(data.begin() + 90, data.end()));
    EXPECT_TRUE(r.item(0x95).empty());

    // A large range: the length item carries all 32 bits.
    auto big = payloadOf(70010);
    FW_FRAME_INFO g = video(0, big);
    // 70010 is cut to 4375 blocks, 70000 bytes, which a 16-bit field could not hold.
    g.encrypt_length = 70010;
    ASSERT_EQ(FW_InputFrame(h, &g), 0);
    r = last();
    EXPECT_EQ(fwtest::le32(r.item(0x95).data() + 4), 70000u);

    // Data frames are never encrypted; a null key switches encryption off.
    FW_FRAME_INFO x = fwtest::frame(3, 0, 0, data);
    // Asks for encryption with a key still set, so it is the frame type that keeps the payload in
    // the clear.
    x.encrypt_length = 64;
    ASSERT_EQ(FW_InputFrame(h, &x), 0);
    EXPECT_EQ(last().payload, data);
    ASSERT_EQ(FW_SetEncryptType(h, 0, nullptr, 0), 0);
    ASSERT_EQ(FW_InputFrame(h, &f), 0);
    EXPECT_EQ(last().payload, data);
    EXPECT_EQ(FW_SetEncryptType(h, 1, kKey, 16), 3);
}

TEST_F(KavFixture, PacketFormChecksItsRoom) {
    // No callback is needed here, because this form of InputData writes into the packet the caller
    // passes.
    CKavPacket kav(FW_PACKAGE_KAV, nullptr);
    auto data = payloadOf(300);
    FW_FRAME_INFO f = video(0, data);
    CPacket small(200);
    // 300 bytes of payload and 32 of header and trailer cannot fit into 200. The packet stays
    // empty instead of holding part of a frame.
    EXPECT_EQ(kav.InputData(&f, small), 3);
    EXPECT_EQ(small.size(), 0u);
    CPacket room(1024);
    ASSERT_EQ(kav.InputData(&f, room), 0);
    std::vector<uint8_t> bytes(room.getBuffer(), room.getBuffer() + room.size());
    Parsed r = parse(bytes);
    EXPECT_TRUE(r.wellFormed);
    EXPECT_EQ(r.payload, data);
    // The refused frame did not use up a sequence number.
    EXPECT_EQ(r.seq, 1u);
    // A packet made without a capacity is refused like one that is too small.
    CPacket invalid;
    EXPECT_EQ(kav.InputData(&f, invalid), 3);
}

// ---------------------------------------------------------------- AES

TEST(Aes, Fips197Vectors) {
    const uint8_t plain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                               0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    uint8_t key[32];
    // One run of rising bytes serves the three key lengths; each case uses the first 16, 24 or 32
    // of them.
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
    struct Case {
        unsigned keyLen;
        std::vector<uint8_t> cipher;
    } cases[] = {
        {16, fwtest::bytesOf({0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30, 0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a})},
        {24, fwtest::bytesOf({0xdd, 0xa9, 0x7c, 0xa4, 0x86, 0x4c, 0xdf, 0xe0, 0x6e, 0xaf, 0x70, 0xa0, 0xec, 0x0d, 0x71, 0x91})},
        {32, fwtest::bytesOf({0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf, 0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89})},
    };
    for (const Case& c : cases) {
        CAes aes;
        ASSERT_TRUE(aes.SetKey(reinterpret_cast<const char*>(key), c.keyLen));
        EXPECT_TRUE(aes.IsKeySet());
        uint8_t out[16];
        unsigned n = 16;
        ASSERT_TRUE(aes.Encrypt(reinterpret_cast<const char*>(plain), 16, out, &n));
        EXPECT_EQ(std::vector<uint8_t>(out, out + 16), c.cipher) << c.keyLen;
        uint8_t back[16];
        // Set again because the length is both input and output; Decrypt reads it as the room in
        // its destination.
        n = 16;
        ASSERT_TRUE(aes.Decrypt(reinterpret_cast<const char*>(out), 16, back, &n));
        EXPECT_EQ(0, std::memcmp(back, plain, 16));
    }
}

TEST(Aes, RefusalsAndPartialBlocks) {
    CAes aes;
    EXPECT_FALSE(aes.SetKey(kKey, 15));
    EXPECT_FALSE(aes.SetKey(nullptr, 16));
    // A refused key must not leave the object looking ready for use.
    EXPECT_FALSE(aes.IsKeySet());
    uint8_t buf[64] = {};
    unsigned n = 64;
    // The buffers are large enough, so only the missing key can make this fail.
    EXPECT_FALSE(aes.Encrypt(reinterpret_cast<const char*>(buf), 32, buf, &n)) << "no key";
    ASSERT_TRUE(aes.SetKey(kKey, 16));
    // Setting a key again on the same object is allowed and must succeed.
    ASSERT_TRUE(aes.SetKey(kKey, 16));
    n = 64;
    // Less than one block is an error, not a success with zero bytes.
    EXPECT_FALSE(aes.Encrypt(reinterpret_cast<const char*>(buf), 15, buf, &n));
    n = 16;
    // 33 bytes hold two whole blocks, so 32 bytes of room are needed and 16 are refused.
    EXPECT_FALSE(aes.Encrypt(reinterpret_cast<const char*>(buf), 33, buf + 32, &n)) << "destination too small";
    uint8_t src[40], dst[40];
    for (int i = 0; i < 40; ++i) src[i] = static_cast<uint8_t>(i);
    // A marker value that shows which bytes Encrypt did not touch.
    std::memset(dst, 0xEE, sizeof dst);
    n = 40;
    ASSERT_TRUE(aes.Encrypt(reinterpret_cast<const char*>(src), 40, dst, &n));
    // 40 bytes hold two whole blocks; the output length tells the caller that 8 bytes were left
    // over.
    EXPECT_EQ(n, 32u);
    EXPECT_EQ(dst[32], 0xEE) << "the partial block is neither encrypted nor copied";
    // Each block stands alone (no chaining).
    EXPECT_NE(0, std::memcmp(dst, dst + 16, 16));
    // Two equal blocks must give equal cipher text, which chaining would prevent. The different
    // blocks above rule out a cipher that ignores its input.
    uint8_t same[32] = {};
    n = 32;
    ASSERT_TRUE(aes.Encrypt(reinterpret_cast<const char*>(same), 32, dst, &n));
    EXPECT_EQ(0, std::memcmp(dst, dst + 16, 16));
}

TEST(Aes, MatchesOpensslCommandLine) {
    if (!fwtest::hasTool("openssl")) GTEST_SKIP() << "openssl not installed";
    // 64 whole blocks. The length has to be a multiple of 16, because openssl refuses a partial
    // block when padding is off.
    std::vector<uint8_t> plain(1024);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 31 + 5);
    ASSERT_TRUE(fwtest::writeFile("aes_plain.bin", plain));
    // Key "0123456789abcdef" in hex.
    int st = 0;
    std::string out = fwtest::run(
        "openssl enc -aes-128-ecb -nopad -K 30313233343536373839616263646566 -in aes_plain.bin -out aes_cipher.bin", &st);
    // Checked before the comparison, so a failed command shows its own output and not a mismatch
    // with an absent or old file.
    ASSERT_EQ(st, 0) << out;
    EXPECT_EQ(aesBlocks(plain.data(), plain.size()), fwtest::readFile("aes_cipher.bin"));
}
}  // namespace KavPacketTest_cpp
