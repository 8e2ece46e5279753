// Frame records, their numbering in the key/value maps, and the error texts.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <string>

#include "Tools/FSError.h"
#include "Tools/FSFrameInfo.h"

// This file's own names, apart from the other test sources built with it.
namespace RecordsTest_cpp {
using namespace Tarvo::FrameSift;
namespace {
// Receives the pairs from WriteFrameMap: entries holds them in the order written, duplicates
// included, while last holds the newest value for each key.
struct MapCollector {
    std::vector<std::pair<std::string, int64_t>> entries;
    std::map<std::string, int64_t> last;
    static void Put(void* ctx, const char* key, int64_t value)
    {
        auto* self = static_cast<MapCollector*>(ctx);
        self->entries.emplace_back(key, value);
        self->last[key] = value;
    }
    // Asks with count because indexing last with a missing key inserts it with value 0, after
    // which Has would answer true.
    bool Has(const std::string& key) const { return last.count(key) != 0; }
};

MapCollector MapOf(const FS_FRAME_RECORD& r, const FS_FRAME_EXT* e)
{
    MapCollector c;
    WriteFrameMap(r, e, &MapCollector::Put, &c);
    return c;
}
} // namespace

TEST(Records, FrameInfoKeepsItsSizeAndCarriesEveryField)
{
    static_assert(sizeof(FS_FRAME_INFO) == 512);
    FS_FRAME_RECORD r{};
    FS_FRAME_EXT e{};
    uint8_t frame[64] = {};
    r.frametype = 1;
    r.framesubtype = 2;
    r.encodetype = 4;
    r.streamtype = 8;
    r.framedata = frame;
    r.framebody = frame + 30;
    r.framedatalen = 64;
    r.framebodylen = 26;
    r.year = 2024;
    r.millisecond = 999;
    r.rate = 30;
    r.width = 1920;
    r.height = 1080;
    r.picturestructure = 3;
    r.keycheck = 0x12345;
    r.keyid[0] = 0xAA;
    r.keyiv[15] = 0xBB;
    e.width = 640;
    e.height = 480;
    e.itemB4len = 77;
    FS_FRAME_INFO info;
    // The 0xCD fill makes fields that BuildFrameInfo leaves alone recognisable in the checks
    // below.
    std::memset(&info, 0xCD, sizeof info);
    BuildFrameInfo(r, &e, info);
    EXPECT_EQ(info.framebody, frame + 30);
    EXPECT_EQ(info.width, 1920);
    EXPECT_EQ(info.blockwidth, 640);
    EXPECT_EQ(info.blockheight, 480);
    EXPECT_EQ(info.picturestructure, 3);
    EXPECT_EQ(info.keycheck, 0x2345);  // the low 16 bits
    EXPECT_EQ(info.keyid[0], 0xAA);
    EXPECT_EQ(info.keyiv[15], 0xBB);
    EXPECT_EQ(info.itemB4len, 77);
    EXPECT_EQ(info.reserved84, static_cast<int32_t>(0xCDCDCDCD));  // never written
    EXPECT_EQ(info.reserved143, 0xCD);

    FS_FRAME_RECORD back{};
    FS_FRAME_EXT backExt{};
    FrameInfoToRecord(info, back, backExt);
    EXPECT_EQ(back.width, 1920);
    EXPECT_EQ(back.framebody, frame + 30);
    EXPECT_EQ(backExt.width, 640);
    // The 2 started as r.framesubtype, since e.videoframesubtype stayed 0.
    EXPECT_EQ(backExt.videoframesubtype, 2);
}

TEST(Records, MapNumbers)
{
    const std::pair<int, int> frameTypes[] = {{1, 86}, {2, 65}, {3, 88}, {0, 85}, {7, 85}};
    for (auto [in, out] : frameTypes) EXPECT_EQ(MapFrameType(in), out);
    // The numbers are not a plain shift: 5 and 6 both give 6, and 16 and 17 give 24 and 23. Inputs
    // such as 12, -1 and 256 give 0.
    const std::pair<int, int> subtypes[] = {{0, 1}, {2, 3}, {5, 6}, {6, 6}, {7, 8}, {12, 0}, {16, 24}, {17, 23},
                                            {22, 29}, {128, 17}, {132, 21}, {255, 22}, {-1, 0}, {256, 0}};
    for (auto [in, out] : subtypes) EXPECT_EQ(MapFrameSubtype(in), out) << in;
    // The first argument is the frame type: code 26 gives 33 for type 2 but 0 for type 1.
    EXPECT_EQ(MapEncodeType(2, 26), 33);
    EXPECT_EQ(MapEncodeType(1, 26), 0);
    EXPECT_EQ(MapEncodeType(1, 8), 2);
    EXPECT_EQ(MapEncodeType(1, 129), 13);
    EXPECT_EQ(MapEncodeType(2, 32), 39);
    EXPECT_EQ(MapEncodeType(3, 4), 0);
    const std::pair<int, int> valid[] = {{0, 0}, {5, 5}, {6, 10}, {9, 9}, {10, 10}, {11, 6}, {13, 11}, {-3, 10}};
    for (auto [in, out] : valid) EXPECT_EQ(MapValidCode(in), out) << in;
    EXPECT_EQ(MapStreamType(8), 6);
    EXPECT_EQ(MapStreamType(2), 0);
    EXPECT_EQ(MapStreamType(148), 148);
    EXPECT_EQ(GetParseTypeOf(148), 0);
    EXPECT_EQ(GetParseTypeOf(2), 0);
    EXPECT_EQ(GetParseTypeOf(9), 2);
    EXPECT_EQ(GetParseTypeOf(194), 1);
    // Names are case-sensitive, and 0 is the answer for an unmatched name as well as for a null
    // pointer.
    EXPECT_EQ(StreamTypeOfName("KLAV"), 8);
    EXPECT_EQ(StreamTypeOfName("klav"), 0);
    EXPECT_EQ(StreamTypeOfName("UNKNOWN"), 0);
    EXPECT_EQ(StreamTypeOfName("HEVC"), 23);
    EXPECT_EQ(StreamTypeOfName(nullptr), 0);
}

TEST(Records, FrameMapKeysFollowTheirConditions)
{
    uint8_t frame[400] = {};
    FS_FRAME_RECORD r{};
    FS_FRAME_EXT e{};
    r.frametype = 1;
    r.streamtype = 8;
    r.framedata = frame;
    r.framebody = frame + 40;
    r.framedatalen = 400;
    r.width = 1920;
    r.height = 1080;
    r.deinterlace = 5;
    auto m = MapOf(r, &e);
    // The header length is the distance from framedata to framebody.
    EXPECT_EQ(m.last["headerlen"], 40);
    EXPECT_EQ(m.last["deinterlace"], 2);
    EXPECT_FALSE(m.Has("year"));
    EXPECT_TRUE(m.Has("timestamp"));
    EXPECT_EQ(m.entries.front().first, "frametype");

    r.streamtype = 12;  // transport stream: no header length
    r.second = 1;
    m = MapOf(r, &e);
    EXPECT_EQ(m.last["headerlen"], 0);
    // The key is expected although r.year is still 0; only second and the stream type have changed
    // since the map without it.
    EXPECT_TRUE(m.Has("year"));

    // A 4 x 3 block grid: 192 table bytes give blocks 1 to 12, 176 give none.
    e.n_slice = 4;
    e.m_slice = 3;
    e.width = 704;
    e.height = 576;
    e.blocktableoffset = 100;
    e.blocktablelen = 192;
    // An entry takes 16 bytes, so 4 x 3 blocks need 192, and block 12 starts at 100 + 16 * 11 =
    // 276. Its left field is a signed 16-bit little-endian value: FE FF reads as -2.
    frame[100 + 16 * 11] = 0xFE;  // left of block 12: -2
    frame[100 + 16 * 11 + 1] = 0xFF;
    frame[100 + 16 * 11 + 8] = 7;  // data offset of block 12
    m = MapOf(r, &e);
    // With the grid set, the size comes from the extension and not from the record's 1920 x 1080.
    EXPECT_EQ(m.last["width"], 704);
    EXPECT_EQ(m.last["height"], 576);
    EXPECT_EQ(m.last["blockpos_left_12"], -2);
    EXPECT_EQ(m.last["blockdata_offset_12"], 7);
    EXPECT_FALSE(m.Has("blockpos_left_13"));
    // 176 bytes hold 11 entries, one short of the grid, and then even block 1 is left out.
    e.blocktablelen = 176;
    m = MapOf(r, &e);
    EXPECT_TRUE(m.Has("n_slice"));
    EXPECT_FALSE(m.Has("blockpos_left_1"));
    // A table that would run past the frame is not read.
    e.blocktablelen = 192;
    // 300 + 192 = 492 lies beyond the 400 bytes of framedatalen.
    e.blocktableoffset = 300;
    m = MapOf(r, &e);
    EXPECT_FALSE(m.Has("blockpos_left_1"));

    FS_FRAME_RECORD a{};
    a.frametype = 2;
    a.encodetype = 26;
    // Has to come out as the unsigned 32-bit 4294967295, not sign-extended into the 64-bit map
    // value.
    a.bitspersec = -1;
    a.samplespersec = 16000;
    m = MapOf(a, nullptr);
    EXPECT_EQ(m.last["encodetype"], 33);
    EXPECT_EQ(m.last["bitspersec"], 0xFFFFFFFFll);
    EXPECT_FALSE(m.Has("width"));
}

TEST(Errors, TextsAndComponentCodes)
{
    const char* t = nullptr;
    EXPECT_EQ(FS_ErrorToString(1, &t), 0);
    EXPECT_STREQ(t, "Invalid handle!");
    EXPECT_EQ(FS_ErrorToString(17, &t), 0);
    EXPECT_STREQ(t, "IVS parse type is not supported!");
    // Unknown codes return 0 as well, so only the text tells them from known ones.
    for (int code : {18, 19, -1}) {
        EXPECT_EQ(FS_ErrorToString(code, &t), 0);
        EXPECT_STREQ(t, "Unknown error!");
    }
    EXPECT_EQ(FS_ErrorToString(0, nullptr), 6);
    // Several library codes share a component code, such as 2, 3 and 15 under 2, so the mapping
    // cannot be reversed; 16 gives 0, as success does.
    const std::pair<int, int> codes[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {15, 2}, {4, 3}, {5, 3}, {6, 4}, {7, 4},
                                         {8, 6}, {10, 6}, {9, 7}, {11, 5}, {12, 8}, {13, 9}, {14, 10}, {16, 0}};
    for (auto [lib, comp] : codes) EXPECT_EQ(ComponentErrorCode(lib), comp) << lib;
    EXPECT_STREQ(ComponentErrorText(0), "\xB3\xC9\xB9\xA6");
    // Component code 10, reached from library code 14, has no text, so a caller has to expect
    // null.
    EXPECT_EQ(ComponentErrorText(10), nullptr);
    CError e;
    EXPECT_EQ(e.Keep(15), 15);
    // Keep returns its argument but stores only failures, so its result and Get can differ: here 0
    // against 15.
    EXPECT_EQ(e.Keep(0), 0);
    EXPECT_EQ(e.Get(), 15);  // a later success keeps the last failure
}
}  // namespace RecordsTest_cpp
