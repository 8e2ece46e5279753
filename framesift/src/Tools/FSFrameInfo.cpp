#include "Tools/FSFrameInfo.h"
#include "Tools/FSBuildMode.h"

#include <cstdio>
#include <cstring>

namespace Tarvo {
namespace FrameSift {

void BuildFrameInfo(const FS_FRAME_RECORD& r, const FS_FRAME_EXT* extIn, FS_FRAME_INFO& o)
{
    FS_FRAME_EXT zero{};
    const FS_FRAME_EXT& e = extIn ? *extIn : zero;
    o.frametype = r.frametype;
    o.framesubtype = r.framesubtype;
    o.encodetype = r.encodetype;
    o.streamtype = r.streamtype;
    o.framebody = r.framebody;
    o.framebodylen = r.framebodylen;
    o.framedata = r.framedata;
    o.framedatalen = r.framedatalen;
    o.year = r.year;
    o.month = r.month;
    o.day = r.day;
    o.hour = r.hour;
    o.minute = r.minute;
    o.second = r.second;
    o.millisecond = r.millisecond;
    o.timestamp = r.timestamp;
    o.dts = r.dts;
    o.dtsvalid = r.dtsvalid;
    o.bitdepth = r.bitdepth;
    o.frameseq = r.frameseq;
    o.rate = r.rate;
    o.width = r.width;
    o.height = r.height;
    o.deinterlace = r.deinterlace;
    o.samplespersec = r.samplespersec;
    o.bitspersample = r.bitspersample;
    o.channels = r.channels;
    o.valid = r.valid;
    o.fogflag = e.fogflag;
    o.fogthmode = e.fogthmode;
    o.fogthintension = e.fogthintension;
    o.fogairlightmode = e.fogairlightmode;
    o.fogairlightintension = e.fogairlightintension;
    o.svcalllevels = r.svcalllevels;
    o.svclevelorder = r.svclevelorder;
    o.tpcompanytype = r.tpcompanytype;
    o.tpstreamheaderlen = r.tpstreamheaderlen;
    o.matotalchannels = r.matotalchannels;
    o.macurchannel = r.macurchannel;
    o.encrypttype = r.encrypttype;
    o.encryptlen = r.encryptlen;
    o.customchangetype = e.customchangetype;
    o.custonchangelen = e.custonchangelen;
    o.custonchangevalue = e.custonchangevalue;
    o.ratevalue = r.ratevalue;
    o.ratedenominator = r.ratedenominator;
    o.n_slice = e.n_slice;
    o.m_slice = e.m_slice;
    o.blockwidth = e.width;
    o.blockheight = e.height;
    o.blocktableoffset = e.blocktableoffset;
    o.blocktablelen = e.blocktablelen;
    o.fisheyegain = e.fisheyegain;
    o.fisheyedenoiselevel = e.fisheyedenoiselevel;
    o.fishinstallstyle = e.fishinstallstyle;
    o.fisheyecorrectmode = e.fisheyecorrectmode;
    o.fisheyecircle_x = e.fisheyecircle_x;
    o.fisheyecircle_y = e.fisheyecircle_y;
    o.fisheyeradius = e.fisheyeradius;
    o.encryptoffset = r.encryptoffset;
    o.picturestructure = r.picturestructure;
    o.ratiowidth = e.ratiowidth;
    o.ratioheigth = e.ratioheigth;
    o.ratioencodewidth = e.ratioencodewidth;
    o.ratioencodeheight = e.ratioencodeheight;
    o.digtalsignaturesamplelen = e.digtalsignaturesamplelen;
    o.digtalsignatureencdeclen = e.digtalsignatureencdeclen;
    o.digtalsignaturedigestalgorithm = e.digtalsignaturedigestalgorithm;
    o.digtalsignatureencryptalogrithm = e.digtalsignatureencryptalogrithm;
    o.digtalsignatureencdecptr = e.digtalsignatureencdecptr;
    o.rotationangle = r.rotationangle;
    o.itemB0len = e.itemB0len;
    o.itemB0value = e.itemB0value;
    o.itemB0data = e.itemB0data;
    o.bitspersec = r.bitspersec;
    o.reserved1 = r.reserved1;
    o.reserved2 = r.reserved2;
    o.reserved3 = r.reserved3;
    o.itemB1len = e.itemB1len;
    o.pictureflag = r.pictureflag;
    o.itemB1data = e.itemB1data;
    o.refdistance = e.refdistance;
    o.itemB3value = e.itemB3value;
    o.itemB3bytes[0] = e.itemB3bytes[0];
    o.itemB3bytes[1] = e.itemB3bytes[1];
    o.programcount = r.programcount;
    o.programnumber = r.programnumber;
    o.itemB4rows = e.itemB4rows;
    o.itemB4cols = e.itemB4cols;
    o.itemB4offset = e.itemB4offset;
    o.itemB4len = e.itemB4len;
    std::memcpy(o.prefix21, r.prefix21, 3);
    o.prefix22word[0] = r.prefix22word[0];
    o.prefix22word[1] = r.prefix22word[1];
    o.prefix22byte[0] = r.prefix22byte[0];
    o.prefix22byte[1] = r.prefix22byte[1];
    o.keycheck = static_cast<uint16_t>(r.keycheck & 0xFFFF);
    std::memcpy(o.keyiv, r.keyiv, 16);
    std::memcpy(o.keyid, r.keyid, 16);
}

void FrameInfoToRecord(const FS_FRAME_INFO& o, FS_FRAME_RECORD& r, FS_FRAME_EXT& e)
{
    r = FS_FRAME_RECORD{};
    e = FS_FRAME_EXT{};
    r.frametype = o.frametype;
    r.framesubtype = o.framesubtype;
    r.encodetype = o.encodetype;
    r.streamtype = o.streamtype;
    r.framebody = o.framebody;
    r.framebodylen = o.framebodylen;
    r.framedata = o.framedata;
    r.framedatalen = o.framedatalen;
    r.year = o.year;
    r.month = o.month;
    r.day = o.day;
    r.hour = o.hour;
    r.minute = o.minute;
    r.second = o.second;
    r.millisecond = o.millisecond;
    r.timestamp = o.timestamp;
    r.dts = o.dts;
    r.dtsvalid = o.dtsvalid;
    r.bitdepth = o.bitdepth;
    r.frameseq = o.frameseq;
    r.rate = o.rate;
    r.width = o.width;
    r.height = o.height;
    r.deinterlace = o.deinterlace;
    r.samplespersec = o.samplespersec;
    r.bitspersample = o.bitspersample;
    r.channels = o.channels;
    r.valid = o.valid;
    e.fogflag = o.fogflag;
    e.fogthmode = o.fogthmode;
    e.fogthintension = o.fogthintension;
    e.fogairlightmode = o.fogairlightmode;
    e.fogairlightintension = o.fogairlightintension;
    r.svcalllevels = o.svcalllevels;
    r.svclevelorder = o.svclevelorder;
    r.tpcompanytype = o.tpcompanytype;
    r.tpstreamheaderlen = o.tpstreamheaderlen;
    r.matotalchannels = o.matotalchannels;
    r.macurchannel = o.macurchannel;
    r.encrypttype = o.encrypttype;
    r.encryptlen = o.encryptlen;
    e.customchangetype = o.customchangetype;
    e.custonchangelen = o.custonchangelen;
    e.custonchangevalue = o.custonchangevalue;
    r.ratevalue = o.ratevalue;
    r.ratedenominator = o.ratedenominator;
    e.n_slice = o.n_slice;
    e.m_slice = o.m_slice;
    e.width = o.blockwidth;
    e.height = o.blockheight;
    e.blocktableoffset = o.blocktableoffset;
    e.blocktablelen = o.blocktablelen;
    e.fisheyegain = o.fisheyegain;
    e.fisheyedenoiselevel = o.fisheyedenoiselevel;
    e.fishinstallstyle = o.fishinstallstyle;
    e.fisheyecorrectmode = o.fisheyecorrectmode;
    e.fisheyecircle_x = o.fisheyecircle_x;
    e.fisheyecircle_y = o.fisheyecircle_y;
    e.fisheyeradius = o.fisheyeradius;
    r.encryptoffset = o.encryptoffset;
    r.picturestructure = o.picturestructure;
    e.ratiowidth = o.ratiowidth;
    e.ratioheigth = o.ratioheigth;
    e.ratioencodewidth = o.ratioencodewidth;
    e.ratioencodeheight = o.ratioencodeheight;
    e.digtalsignaturesamplelen = o.digtalsignaturesamplelen;
    e.digtalsignatureencdeclen = o.digtalsignatureencdeclen;
    e.digtalsignaturedigestalgorithm = o.digtalsignaturedigestalgorithm;
    e.digtalsignatureencryptalogrithm = o.digtalsignatureencryptalogrithm;
    e.digtalsignatureencdecptr = o.digtalsignatureencdecptr;
    r.rotationangle = o.rotationangle;
    e.itemB0len = o.itemB0len;
    e.itemB0value = o.itemB0value;
    e.itemB0data = o.itemB0data;
    r.bitspersec = o.bitspersec;
    r.reserved1 = o.reserved1;
    r.reserved2 = o.reserved2;
    r.reserved3 = o.reserved3;
    e.itemB1len = o.itemB1len;
    r.pictureflag = o.pictureflag;
    e.itemB1data = o.itemB1data;
    e.refdistance = o.refdistance;
    e.itemB3value = o.itemB3value;
    e.itemB3bytes[0] = o.itemB3bytes[0];
    e.itemB3bytes[1] = o.itemB3bytes[1];
    r.programcount = o.programcount;
    r.programnumber = o.programnumber;
    e.itemB4rows = o.itemB4rows;
    e.itemB4cols = o.itemB4cols;
    e.itemB4offset = o.itemB4offset;
    e.itemB4len = o.itemB4len;
    std::memcpy(r.prefix21, o.prefix21, 3);
    r.prefix22word[0] = o.prefix22word[0];
    r.prefix22word[1] = o.prefix22word[1];
    r.prefix22byte[0] = o.prefix22byte[0];
    r.prefix22byte[1] = o.prefix22byte[1];
    r.keycheck = o.keycheck;
    std::memcpy(r.keyiv, o.keyiv, 16);
    std::memcpy(r.keyid, o.keyid, 16);
    if (r.frametype == FS_FRAME_VIDEO) e.videoframesubtype = r.framesubtype;
}

int MapFrameType(int t)
{
    switch (t) {
    case 1: return 86;
    case 2: return 65;
    case 3: return 88;
    default: return 85;
    }
}

int MapFrameSubtype(int s)
{
    switch (s) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 3;
    case 3: return 4;
    case 4: return 5;
    case 5: case 6: return 6;
    case 7: return 8;
    case 8: return 9;
    case 9: return 10;
    case 10: return 11;
    case 11: return 12;
    case 13: return 14;
    case 14: return 15;
    case 15: return 16;
    case 16: return 24;
    case 17: return 23;
    case 18: return 25;
    case 19: return 26;
    case 20: return 27;
    case 21: return 28;
    case 22: return 29;
    case 128: return 17;
    case 129: return 18;
    case 130: return 19;
    case 131: return 20;
    case 132: return 21;
    case 255: return 22;
    default: return 0;
    }
}

int MapEncodeType(int frametype, int e)
{
    if (frametype == FS_FRAME_VIDEO) {
        switch (e) {
        case 1: return 1;
        case 2: case 4: case 8: return 2;
        case 3: return 3;
        case 9: return 6;
        case 11: return 4;
        case 12: return 5;
        case 35: return 7;
        case 37: return 8;
        case 38: return 9;
        case 39: return 10;
        case 40: return 11;
        case 41: return 12;
        case 129: return 13;
        default: return 0;
        }
    }
    if (frametype == FS_FRAME_AUDIO) {
        switch (e) {
        case 7: return 21;
        case 8: return 22;
        case 9: return 23;
        case 10: return 24;
        case 11: return 25;
        case 12: return 26;
        case 13: return 27;
        case 14: return 28;
        case 15: return 29;
        case 16: return 30;
        case 22: return 31;
        case 25: return 32;
        case 26: return 33;
        case 27: return 34;
        case 28: return 35;
        case 29: return 36;
        case 30: return 37;
        case 31: return 38;
        case 32: return 39;
        case 33: return 40;
        default: return 0;
        }
    }
    return 0;
}

namespace {
struct StreamTypeRow {
    int type;
    int parse;
    int map;
};
// Stream types with their parse type and map number, in the table's order.
const StreamTypeRow kStreamTypes[] = {
    {1, 3, 4},     {3, 3, 1},     {4, 3, 2},     {5, 1, 3},     {6, 3, 0},     {7, 3, 7},
    {8, 3, 6},     {9, 2, 12},    {10, 2, 13},   {11, 3, 4},    {12, 3, 8},    {13, 3, 0},
    {14, 3, 11},   {15, 2, 15},   {16, 3, 5},    {17, 3, 10},   {18, 3, 16},   {19, 2, 18},
    {20, 1, 0},    {21, 3, 21},   {22, 3, 22},   {23, 3, 23},   {24, 3, 19},   {25, 3, 24},
    {26, 3, 25},   {27, 2, 14},   {28, 1, 26},   {29, 3, 0},    {30, 1, 0},    {31, 3, 0},
    {129, 3, 129}, {130, 3, 130}, {131, 3, 131}, {132, 3, 132}, {133, 3, 133}, {134, 3, 134},
    {135, 1, 135}, {136, 0, 136}, {137, 3, 137}, {138, 3, 138}, {139, 3, 139}, {140, 3, 140},
    {141, 3, 141}, {142, 3, 142}, {143, 3, 143}, {144, 3, 144}, {145, 3, 145}, {146, 3, 146},
    {147, 1, 147}, {148, 0, 148}, {149, 1, 149}, {150, 3, 150}, {151, 1, 151}, {152, 1, 152},
    {153, 1, 153}, {154, 1, 0},   {155, 2, 0},   {156, 2, 0},   {157, 1, 0},   {194, 1, 0},
};

struct NameRow {
    const char* name;
    int type;
};
const NameRow kNames[] = {
    {"KLPT", 3},     {"NEW", 4},       {"HB", 5},         {"AUDIO", 6},    {"PSSTD", 7},
    {"PS", 7},       {"KLSTD", 8},     {"KLAV", 8},       {"ASF", 9},      {"WMV", 9},
    {"RAW", 11},     {"TSSTD", 12},    {"TS", 12},        {"SVC", 13},     {"AVI", 14},
    {"3GP", 15},     {"MOV", 15},      {"MP4", 15},       {"CGI", 16},     {"WAV", 17},
    {"FLV", 18},     {"MKV", 19},      {"RTP", 20},       {"MPEG4", 21},   {"H263", 22},
    {"H264", 22},    {"AVC", 22},      {"H265", 23},      {"HEVC", 23},    {"MPEG2", 25},
    {"SVAC", 26},    {"VOB", 28},      {"RM", 30},        {"RMVB", 30},    {"KLPS", 31},
    {"HENGYI", 129}, {"HUANGHE", 130}, {"LANGCHI", 131},  {"TDWY", 132},   {"DALI", 133},
    {"LVFF", 134},   {"H3C", 135},     {"FENGDA", 136},   {"MDVRX", 137},  {"PU8000", 138},
    {"DVR", 139},    {"IFV", 140},     {"264DV", 141},    {"ZWSJ", 142},   {"SANLI", 143},
    {"HIKPRIV", 144}, {"HIKPS", 145},  {"STAR", 146},     {"LIYUAN", 147}, {"KAER", 148},
};
} // namespace

int MapStreamType(int t)
{
    for (const auto& row : kStreamTypes)
        if (row.type == t) return row.map;
    return 0;
}

int GetParseTypeOf(int t)
{
    // Type 148 has a map number but no parse-type row.
    if (t == 148) return 0;
    // HBGK V30 streams: the playback build's stream parser only.
    if (t == 158) return PlaybackBuild() ? 1 : 0;
    for (const auto& row : kStreamTypes)
        if (row.type == t) return row.parse;
    return 0;
}

int StreamTypeOfName(const char* name)
{
    if (!name) return 0;
    for (const auto& row : kNames)
        if (std::strcmp(row.name, name) == 0) return row.type;
    return 0;
}

int MapValidCode(int v)
{
    switch (v) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 7: case 8: case 9: return v;
    case 11: return 6;
    case 13: return 11;
    default: return 10;
    }
}

void WriteFrameMap(const FS_FRAME_RECORD& r, const FS_FRAME_EXT* extIn, FrameMapPut put, void* ctx)
{
    if (!put) return;
    FS_FRAME_EXT zero{};
    const FS_FRAME_EXT& e = extIn ? *extIn : zero;
    auto s32 = [](int32_t v) { return static_cast<int64_t>(v); };
    put(ctx, "frametype", MapFrameType(r.frametype));
    put(ctx, "framesubtype", MapFrameSubtype(r.framesubtype));
    put(ctx, "encodetype", MapEncodeType(r.frametype, r.encodetype));
    put(ctx, "streamtype", MapStreamType(r.streamtype));
    put(ctx, "frameseq", s32(r.frameseq));
    put(ctx, "valid", MapValidCode(r.valid));
    put(ctx, "framedatalen", s32(r.framedatalen));
    put(ctx, "framebodylen", s32(r.framebodylen));
    int64_t headerlen = 0;
    if (r.streamtype != 7 && r.streamtype != 12 && r.streamtype != 31 && r.streamtype != 145 &&
        r.framebody && r.framedata)
        headerlen = r.framebody - r.framedata;
    put(ctx, "headerlen", headerlen);
    if (r.frametype == FS_FRAME_VIDEO) {
        put(ctx, "rate", s32(r.rate));
        put(ctx, "width", s32(r.width));
        put(ctx, "height", s32(r.height));
        put(ctx, "deinterlace", r.deinterlace == 0 ? 0 : r.deinterlace == 1 ? 1 : 2);
    }
    if (r.frametype == FS_FRAME_AUDIO) {
        put(ctx, "samplespersec", s32(r.samplespersec));
        put(ctx, "bitspersample", s32(r.bitspersample));
        put(ctx, "channels", s32(r.channels));
        put(ctx, "bitspersec", static_cast<int64_t>(static_cast<uint32_t>(r.bitspersec)));
    }
    if (r.year || r.month || r.day || r.hour || r.minute || r.second || r.millisecond) {
        put(ctx, "year", s32(r.year));
        put(ctx, "month", s32(r.month));
        put(ctx, "day", s32(r.day));
        put(ctx, "hour", s32(r.hour));
        put(ctx, "minute", s32(r.minute));
        put(ctx, "second", s32(r.second));
        put(ctx, "millisecond", s32(r.millisecond));
    }
    put(ctx, "timestamp", s32(r.timestamp));
    if (e.fogflag) {
        put(ctx, "fogthmode", s32(e.fogthmode));
        put(ctx, "fogthintension", s32(e.fogthintension));
        put(ctx, "fogairlightmode", s32(e.fogairlightmode));
        put(ctx, "fogairlightintension", s32(e.fogairlightintension));
    }
    if (r.svcalllevels) {
        put(ctx, "svcalllevels", r.svcalllevels);
        put(ctx, "svclevelorder", r.svclevelorder);
    }
    if (r.tpcompanytype) {
        put(ctx, "tpcompanytype", r.tpcompanytype);
        put(ctx, "tpstreamheaderlen", r.tpstreamheaderlen);
    }
    if (r.matotalchannels) {
        put(ctx, "matotalchannels", r.matotalchannels);
        put(ctx, "macurchannel", r.macurchannel);
    }
    if (r.encrypttype) {
        put(ctx, "encrypttype", s32(r.encrypttype));
        put(ctx, "encryptlen", s32(r.encryptlen));
        put(ctx, "encryptoffset", r.encryptoffset);
    }
    if (e.customchangetype) {
        put(ctx, "customchangetype", e.customchangetype);
        put(ctx, "custonchangelen", e.custonchangelen);
        put(ctx, "custonchangevalue", e.custonchangevalue);
    }
    if (r.ratedenominator) {
        put(ctx, "ratevalue", r.ratevalue);
        put(ctx, "ratedenominator", r.ratedenominator);
    }
    if (e.n_slice && e.m_slice) {
        put(ctx, "n_slice", e.n_slice);
        put(ctx, "m_slice", e.m_slice);
        put(ctx, "width", e.width);
        put(ctx, "height", e.height);
        const int blocks = e.n_slice * e.m_slice;
        // The block table lies inside the frame: entries beyond framedatalen are not read.
        if (blocks > 0 && blocks == e.blocktablelen / 16 && r.framedata &&
            static_cast<int64_t>(e.blocktableoffset) + e.blocktablelen <= r.framedatalen) {
            const uint8_t* t = r.framedata + e.blocktableoffset;
            char key[48];
            for (int k = 0; k < blocks; ++k) {
                const uint8_t* b = t + 16 * k;
                auto s16 = [&](int o) { return static_cast<int64_t>(static_cast<int16_t>(b[o] | (b[o + 1] << 8))); };
                const int32_t off = static_cast<int32_t>(static_cast<uint32_t>(b[8]) | (static_cast<uint32_t>(b[9]) << 8) |
                                                         (static_cast<uint32_t>(b[10]) << 16) |
                                                         (static_cast<uint32_t>(b[11]) << 24));
                std::snprintf(key, sizeof key, "blockpos_left_%d", k + 1);
                put(ctx, key, s16(0));
                std::snprintf(key, sizeof key, "blockpos_top_%d", k + 1);
                put(ctx, key, s16(2));
                std::snprintf(key, sizeof key, "blockpos_right_%d", k + 1);
                put(ctx, key, s16(4));
                std::snprintf(key, sizeof key, "blockpos_bottom_%d", k + 1);
                put(ctx, key, s16(6));
                std::snprintf(key, sizeof key, "blockdata_offset_%d", k + 1);
                put(ctx, key, off);
            }
        }
    }
    if (e.fishinstallstyle) {
        put(ctx, "fisheyegain", e.fisheyegain);
        put(ctx, "fisheyedenoiselevel", e.fisheyedenoiselevel);
        put(ctx, "fishinstallstyle", e.fishinstallstyle);
        put(ctx, "fisheyecircle_x", e.fisheyecircle_x);
        put(ctx, "fisheyecircle_y", e.fisheyecircle_y);
        put(ctx, "fisheyeradius", e.fisheyeradius);
        put(ctx, "fisheyecorrectmode", e.fisheyecorrectmode);
    }
    if (e.digtalsignaturesamplelen) {
        put(ctx, "digtalsignaturesamplelen", static_cast<int64_t>(static_cast<uint32_t>(e.digtalsignaturesamplelen)));
        put(ctx, "digtalsignatureencdeclen", e.digtalsignatureencdeclen);
        put(ctx, "digtalsignaturedigestalgorithm", e.digtalsignaturedigestalgorithm == 1 ? 1 : 0);
        put(ctx, "digtalsignatureencryptalogrithm", e.digtalsignatureencryptalogrithm == 1 ? 1 : 0);
        put(ctx, "digtalsignatureencdecptr", static_cast<int64_t>(reinterpret_cast<intptr_t>(e.digtalsignatureencdecptr)));
    }
    if (e.ratiowidth && e.ratioheigth) {
        put(ctx, "ratiowidth", e.ratiowidth);
        put(ctx, "ratioheigth", e.ratioheigth);
        put(ctx, "ratioencodewidth", e.ratioencodewidth);
        put(ctx, "ratioencodeheight", e.ratioencodeheight);
    }
    if (r.rotationangle) put(ctx, "rotationangle", r.rotationangle);
    if (r.programcount) {
        put(ctx, "programcount", r.programcount);
        put(ctx, "programnumber", r.programnumber);
    }
}

} // namespace FrameSift
} // namespace Tarvo
