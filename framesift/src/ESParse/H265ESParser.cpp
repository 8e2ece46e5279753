/*
 * Extracts frame type, picture size and rate from H.265 byte streams by splitting a buffer at its
 * start codes and decoding the parameter sets and slice headers it needs. Parse_SP drives this: it
 * hands each unit to a handler by type, and the handlers add their results to one shared
 * FSWorkInfo. SPS and PPS values stay in the object because slice headers cannot be read without
 * them, so parameter sets must pass through the parser before the slices that use them.
 * ParseFrameInfo also remembers size and rate from intra frames to describe later frames. The
 * picture and size queries scan on their own and leave that state alone.
 */
#include "ESParse/H265ESParser.h"

#include <cstring>

#include "Tools/FSLog.h"
#include "ESParse/BitReader.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\ESParse\\H265ESParser";

// Copies a unit into a 256-byte scratch buffer, dropping emulation-prevention bytes.
int NalToRbsp(const uint8_t* unit, int length, uint8_t* scratch)
{
    int out = 0;
    int zeros = 0;
    // Output stops at 256 bytes, which matches the callers' scratch arrays. A caller can therefore
    // pass everything up to the end of the buffer without first finding where the unit ends.
    for (int i = 0; i < length && out < 256; ++i) {
        const uint8_t b = unit[i];
        // The bytes 00 00 03 01 become 00 00 01. The zero count restarts at the dropped byte, so
        // 00 00 03 00 00 03 loses both 03 bytes.
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        scratch[out++] = b;
    }
    return out;
}

// Finds the smallest bit count whose power of two reaches `v`: 510 gives 9, since 256 is too small
// and 512 is enough, while 0 and 1 give 0. The limit of 40 keeps the shift within 64 bits.
bool CeilLog2Bits(uint64_t v, int& bits)
{
    bits = 0;
    while ((1ull << bits) < v && bits < 40) ++bits;
    return true;
}
} // namespace

CH265ESParser::~CH265ESParser() = default;

// Walks the VPS only to reach its optional timing fields, so the fields before them must be
// consumed in exact order. `unit` starts after the two-byte NAL header.
int CH265ESParser::ParseVPS(const uint8_t* unit, int length, FSWorkInfo* work)
{
    if (!unit || length <= 0) return -1;
    uint8_t scratch[256];
    const int n = NalToRbsp(unit, length, scratch);
    CBitReader br;
    br.Init(scratch, static_cast<uint32_t>(n));
    br.SkipBits(4);
    br.SkipBits(2);
    br.SkipBits(6);
    const uint32_t maxSubLayersMinus1 = br.ReadBits(3);
    br.SkipBits(1);
    br.SkipBits(16);
    HevcSps::ProfileTierLevel general;
    HevcSps::ReadProfileTierLevel(br, maxSubLayersMinus1, general);
    const uint32_t orderingPresent = br.ReadBit();
    // With the flag clear, one triple is coded, for the highest sub-layer. If maxSubLayersMinus1
    // is 2, the loop reads three triples when the flag is set and one when it is clear.
    for (uint32_t i = orderingPresent ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
        br.ReadUE();
        br.ReadUE();
        br.ReadUE();
    }
    const uint32_t maxLayerId = br.ReadBits(6);
    const uint32_t numLayerSetsMinus1 = br.ReadUE();
    // Bounds the nested loop below, whose length comes straight from the stream.
    if (numLayerSetsMinus1 > 1023) return -1;
    for (uint32_t i = 1; i <= numLayerSetsMinus1; ++i)
        for (uint32_t j = 0; j <= maxLayerId; ++j) br.SkipBits(1);
    if (br.ReadBit()) {
        const uint32_t units = br.ReadBits(32);
        const uint32_t scale = br.ReadBits(32);
        // Integer division drops the fraction: a scale of 60000 and 1001 units give 59. A zero
        // unit count leaves the rate unset.
        if (units != 0 && work) work->rate = static_cast<int32_t>(scale / units);
    }
    return 0;
}

// Shared by the full SPS parse and the size queries. Width and height are stored as soon as the
// head has been read, so they remain in `work` even if the rest then fails and -1 is returned.
int CH265ESParser::ReadSps(CBitReader& br, HevcSps::Fields& f, FSWorkInfo* work, bool sizeOnly)
{
    HevcSps::Error e = HevcSps::ReadHead(br, f);
    if (e == HevcSps::Error::None) {
        if (work) {
            work->width = f.width;
            work->height = f.height;
        }
        if (sizeOnly) return 0;
        e = HevcSps::ReadRest(br, f, HevcSps::Checks{});
    }
    if (e != HevcSps::Error::None) {
        if (const char* message = HevcSps::Message(e)) FS_LOG(FS_LOG_ERROR, kSource, "%s", message);
        return -1;
    }
    // A rate already in `work` came from a VPS earlier in the same buffer; the VUI rate replaces
    // it. If neither supplied one, the rate becomes 25.
    if (work && f.vuiRate != 0) {
        if (work->rate != 0 && work->rate != f.vuiRate)
            FS_LOG(FS_LOG_WARN, kSource, "Rate is not same in VPS and VUI, prior to use VUI");
        work->rate = f.vuiRate;
    }
    if (work && work->rate == 0) work->rate = 25;
    return 0;
}

int CH265ESParser::ParseSPS(const uint8_t* unit, int length, FSWorkInfo* work)
{
    if (!unit || length <= 0) return -1;
    uint8_t scratch[256];
    const int n = NalToRbsp(unit, length, scratch);
    CBitReader br;
    br.Init(scratch, static_cast<uint32_t>(n));
    return ReadSps(br, m_sps, work, false);
}

// Keeps the PPS fields that change the layout of slice headers. Each PPS overwrites the previous
// one, so ParseSlice works with the latest.
int CH265ESParser::ParsePPS(const uint8_t* unit, int length)
{
    if (!unit || length <= 0) return -1;
    uint8_t scratch[256];
    const int n = NalToRbsp(unit, length, scratch);
    CBitReader br;
    br.Init(scratch, static_cast<uint32_t>(n));
    m_pps_pic_parameter_set_id = br.ReadUE();
    m_pps_seq_parameter_set_id = br.ReadUE();
    m_dependent_slice_segments_enabled_flag = br.ReadBit();
    br.SkipBits(1);
    m_num_extra_slice_header_bits = br.ReadBits(3);
    return 0;
}

int CH265ESParser::ParseSlice(const uint8_t* unit, int length, int nalType, FSWorkInfo* work)
{
    if (!unit || length <= 0 || !work) return -1;
    uint8_t scratch[256];
    const int n = NalToRbsp(unit, length, scratch);
    CBitReader br;
    br.Init(scratch, static_cast<uint32_t>(n));
    const uint32_t first = br.ReadBit();
    // Types 16 to 23 carry one additional flag before the PPS id.
    if (nalType >= 16 && nalType <= 23) br.SkipBits(1);
    br.ReadUE();
    if (!first) {
        uint32_t dependent = 0;
        if (m_dependent_slice_segments_enabled_flag) dependent = br.ReadBit();
        uint32_t log2Ctb = m_sps.log2MinCbMinus3 + 3 + m_sps.log2DiffMaxMinCb;
        if (log2Ctb > 30) log2Ctb = 30;
        const uint64_t ctb = 1ull << log2Ctb;
        // The segment address is as wide as needed to number the picture's coding tree blocks,
        // rounded up per dimension. For 1920x1080 with 64-pixel blocks that is 30 * 17 = 510,
        // hence 9 bits. A wrong SPS here would shift the fields that follow.
        const uint64_t picSizeInCtbs = ((m_sps.codedWidth + ctb - 1) / ctb) *
                                       ((m_sps.codedHeight + ctb - 1) / ctb);
        int bits = 0;
        CeilLog2Bits(picSizeInCtbs, bits);
        br.SkipBits(bits > 32 ? 32 : bits);
        // A dependent segment has no slice type of its own, so the type found so far stands.
        if (dependent) return 0;
    }
    br.SkipBits(static_cast<int>(m_num_extra_slice_header_bits));
    const uint32_t sliceType = br.ReadUE();
    switch (sliceType) {
    case 0: work->frametype = 2; break;
    case 1: if (work->frametype != 2) work->frametype = 1; break;
    case 2: if (work->frametype != 1 && work->frametype != 2) work->frametype = 0; break;
    default: FS_LOG(FS_LOG_ERROR, kSource, "Unknown Slice Type %u", sliceType); break;
    }
    return 0;
}

// Stops with -1 at the first bad unit, but results from the units before it stay in `work` and in
// the parser's fields. A buffer without a start code returns 0 and leaves `work` as it was.
int CH265ESParser::Parse_SP(const uint8_t* p, int n, FSWorkInfo* work)
{
    if (!p || n <= 0 || !work) return -1;
    int first = -1;
    for (int i = 0; i + 2 < n; ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            first = i;
            break;
        }
    // An offset of 0 is a three-byte start code and 1 is the four-byte form 00 00 00 01; a later
    // one means leading bytes that get skipped.
    if (first < 0 || first > 1) FS_LOG(FS_LOG_WARN, kSource, "MAYBE something wrong in H265 data.");
    if (first < 0) return 0;
    int i = first;
    while (i >= 0) {
        const int payload = i + 3;
        int next = -1;
        for (int j = payload; j + 2 < n; ++j)
            if (p[j] == 0 && p[j + 1] == 0 && p[j + 2] == 1) {
                next = j;
                break;
            }
        const int end = next < 0 ? n : next;
        const int unitLength = end - payload;
        if (unitLength >= 2) {
            if (p[payload] & 0x80) return -1;
            const int type = (p[payload] >> 1) & 0x3F;
            const uint8_t* unit = p + payload + 2;
            const int len = unitLength - 2;
            int rc = 0;
            if (len > 0) {
                if (type == 32) rc = ParseVPS(unit, len, work);
                else if (type == 33) rc = ParseSPS(unit, len, work);
                else if (type == 34) rc = ParsePPS(unit, len);
                else if (IsVclNalType(type)) rc = ParseSlice(unit, len, type, work);
            }
            if (rc == -1) return -1;
        }
        i = next;
    }
    return 0;
}

int CH265ESParser::ParseFrameInfo(const uint8_t* bytes, int length, FS_FRAME_RECORD* r)
{
    if (!r) return -1;
    FSWorkInfo w{-1, 0, 0, 0, 0};
    const int rc = Parse_SP(bytes, length, &w);
    // Also taken when no slice type was found (-1). Size and rate then come from the last intra
    // frame that carried an SPS, and those in `w` are ignored.
    if (w.frametype != 0) {
        r->framesubtype = w.frametype;
        r->width = m_remembered.width;
        r->height = m_remembered.height;
        r->rate = m_remembered.rate;
        r->picturestructure = m_remembered.structure;
        return rc;
    }
    r->framesubtype = 0;
    if (w.width && w.height) {
        r->width = w.width;
        r->height = w.height;
        r->rate = w.rate;
        m_remembered.width = w.width;
        m_remembered.height = w.height;
        m_remembered.rate = w.rate;
    } else {
        r->width = m_remembered.width;
        r->height = m_remembered.height;
        r->rate = m_remembered.rate;
    }
    r->picturestructure = 0;
    return rc;
}

// Parses the whole buffer, so SPS and PPS units in it also update the state used for later slices.
// Returns -1 if no slice type was read.
int CH265ESParser::GetFrameType(const uint8_t* bytes, int length)
{
    FSWorkInfo w{-1, 0, 0, 0, 0};
    Parse_SP(bytes, length, &w);
    return w.frametype;
}

bool CH265ESParser::HasPicture(const uint8_t* p, int n)
{
    if (!p) return false;
    for (int i = 0; i + 3 < n; ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && IsVclNalType((p[i + 3] >> 1) & 0x3F)) return true;
    return false;
}

bool CH265ESParser::IsFrameStart(const uint8_t* p, int n)
{
    if (!p) return false;
    for (int i = 0; i + 3 < n; ++i) {
        if (!(p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1)) continue;
        const int type = (p[i + 3] >> 1) & 0x3F;
        if (type >= 32 && type <= 34) return true;
        // The byte after the two-byte NAL header begins with the first-slice flag, so its top bit
        // separates the first slice of a picture from later ones.
        if (IsVclNalType(type) && i + 5 < n && (p[i + 5] & 0x80)) return true;
    }
    return false;
}

bool CH265ESParser::GetPicSize(const uint8_t* p, int n, int* width, int* height)
{
    if (!p || n <= 0 || !width || !height) return false;
    for (int i = 0; i + 5 < n; ++i) {
        if (!(p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) || ((p[i + 3] >> 1) & 0x3F) != 33) continue;
        uint8_t scratch[256];
        const int len = NalToRbsp(p + i + 5, n - i - 5, scratch);
        CBitReader br;
        br.Init(scratch, static_cast<uint32_t>(len));
        // Local fields keep this query from replacing the SPS that ParseSlice relies on.
        HevcSps::Fields f;
        FSWorkInfo w{-1, 0, 0, 0, 0};
        if (ReadSps(br, f, &w, true) != 0) return false;
        *width = w.width;
        *height = w.height;
        return true;
    }
    return false;
}

bool CH265ESParser::GetSPSInfo(const uint8_t* p, int n, SpsInfo* info)
{
    if (!p || n <= 0 || !info) return false;
    for (int i = 0; i + 5 < n; ++i) {
        if (!(p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) || ((p[i + 3] >> 1) & 0x3F) != 33) continue;
        // Forbidden bit clear and the top layer bit clear, temporal id plus 1 at most 7.
        if ((p[i + 3] & 0x81) != 0 || p[i + 4] > 7) continue;
        uint8_t scratch[256];
        const int len = NalToRbsp(p + i + 5, n - i - 5, scratch);
        CBitReader br;
        br.Init(scratch, static_cast<uint32_t>(len));
        HevcSps::Fields f;
        FSWorkInfo w{-1, 0, 0, 0, 0};
        if (ReadSps(br, f, &w, true) != 0) return false;
        info->width = w.width;
        info->height = w.height;
        // Continues from the bit where ReadSps stopped after the size, so no other read may come
        // between the two calls.
        HevcSps::ReadBitDepths(br, f);
        if (f.bitDepthLumaMinus8 == f.bitDepthChromaMinus8 && f.bitDepthLumaMinus8 <= 8)
            info->bitDepth = static_cast<int>(f.bitDepthLumaMinus8) + 8;
        return true;
    }
    return false;
}

} // namespace FrameSift
} // namespace Tarvo
