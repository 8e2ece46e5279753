#include "ESParse/H264ESParser.h"

#include <cstring>

#include "Tools/FSLog.h"
#include "ESParse/BitReader.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\ESParse\\H264ESParser";

// Copies at most 256 bytes of a unit, drops everything up to the first start code and the
// NAL header after it, and removes emulation-prevention bytes. Returns the RBSP length.
int PrepareRbsp(const uint8_t* unit, int length, uint8_t* scratch)
{
    // The scratch buffer must hold 256 bytes. A longer unit is read only that far; beyond the
    // returned length CBitReader supplies 1-bits.
    std::memset(scratch, 0, 256);
    const int n = length < 256 ? length : 256;
    std::memcpy(scratch, unit, static_cast<size_t>(n));
    if (n <= 4) return n;
    int from = -1;
    for (int i = 0; i + 2 < n; ++i)
        if (scratch[i] == 0 && scratch[i + 1] == 0 && scratch[i + 2] == 1) {
            from = i + 4;
            break;
        }
    // Without a start code nothing is dropped, not even a NAL header, so callers pass units that
    // begin with their start code.
    if (from < 0) from = 0;
    if (from > n) from = n;
    int out = 0;
    int zeros = 0;
    for (int i = from; i < n; ++i) {
        const uint8_t b = scratch[i];
        // The zero count restarts after a dropped byte, so 00 00 03 00 00 03 loses both 03 bytes
        // and leaves four zeros.
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        scratch[out++] = b;
    }
    std::memset(scratch + out, 0, static_cast<size_t>(256 - out));
    return out;
}

bool IsStartCode(const uint8_t* p, int i, int n) { return i + 2 < n && p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1; }

// First position from `from` on (below n - 3) where 00 00 01 begins; -1 when none. A third
// byte above 1 rules out a start code at all three positions up to it.
int NextStartCode(const uint8_t* p, int from, int n)
{
    // Each 01 byte (found with memchr) is checked for the two zero bytes in front of it.
    int i = from;
    while (i < n - 3) {
        // The search begins at i + 2, where the 01 of a code starting at i would be; subtracting 2
        // from the hit gives the code's first byte. The n - 3 bound guarantees that the NAL header
        // behind the code can be read.
        const void* one = std::memchr(p + i + 2, 1, static_cast<size_t>(n - 1 - (i + 2)));
        if (!one) return -1;
        const int c = static_cast<int>(static_cast<const uint8_t*>(one) - p) - 2;
        if (c >= n - 3) return -1;
        if (p[c] == 0 && p[c + 1] == 0) return c;
        i = c + 1;
    }
    return -1;
}

// False for a delta_scale outside -128..127 (a damaged list; the sum is formed wide).
bool SkipScalingList(CBitReader& br, int size)
{
    int64_t lastScale = 8, nextScale = 8;
    for (int j = 0; j < size; ++j) {
        // Once nextScale is 0 the rest of the list repeats the last value and has no bits in the
        // stream, so nothing more may be read.
        if (nextScale != 0) {
            const int64_t delta = br.ReadSE();
            if (delta < -128 || delta > 127) return false;
            // Wraps into 0..255 for negative sums too: 8 with a delta of -10 is -2 and becomes
            // 254.
            nextScale = ((lastScale + delta) % 256 + 256) % 256;
        }
        lastScale = nextScale == 0 ? lastScale : nextScale;
    }
    return true;
}

int SliceTypeToFrameType(uint32_t t)
{
    switch (t) {
    case 0: case 5: return 1;
    case 1: case 6: return 2;
    case 2: case 7: return 0;
    default: return -1;
    }
}
} // namespace

// The base class's destructor is defined here, so the other parsers need this translation unit
// when linking.
CESParser::~CESParser() = default;
CH264ESParser::~CH264ESParser() = default;

// Expects bytes behind the NAL header. Most fields have variable length, so even unused ones must
// be read in order, or everything after them is misaligned. With stopAtCropping the function
// returns once the size is known and leaves the rate unset.
int CH264ESParser::ReadSps(const uint8_t* rbsp, int length, H264SpsInfo* sps, SpsState* state, bool stopAtCropping)
{
    CBitReader br;
    br.Init(rbsp, static_cast<uint32_t>(length));
    const uint32_t profile_idc = br.ReadBits(8);
    br.SkipBits(4);  // constraint_set0..3_flag
    br.SkipBits(4);
    br.SkipBits(8);  // level_idc
    if (br.ReadUE() >= 32) {
        FS_LOG(FS_LOG_ERROR, kSource, "sps_id out of range");
        return -1;
    }
    uint32_t chroma_format_idc = 1;
    uint32_t separate_colour_plane_flag = 0;
    // Only these profiles carry chroma format, bit depths and scaling lists here; for others the
    // format stays at 1, which is 4:2:0.
    switch (profile_idc) {
    case 44: case 83: case 86: case 100: case 110: case 118: case 122: case 128: case 138: case 144: case 244: {
        chroma_format_idc = br.ReadUE();
        if (chroma_format_idc > 3) return -1;
        if (chroma_format_idc == 3) separate_colour_plane_flag = br.ReadBit();
        const uint32_t luma = br.ReadUE();
        const uint32_t chroma = br.ReadUE();
        if (luma != chroma) {
            FS_LOG(FS_LOG_ERROR, kSource, "Different chroma and luma bit depth.");
            return -1;
        }
        if (luma > 6) {
            FS_LOG(FS_LOG_ERROR, kSource, "Illagel bit depth.");
            return -1;
        }
        br.SkipBits(1);  // qpprime_y_zero_transform_bypass_flag
        if (br.ReadBit()) {
            // 4:4:4 streams carry six 8x8 lists (ITU-T H.264 7.3.2.1.1).
            const int lists = chroma_format_idc != 3 ? 8 : 12;
            for (int i = 0; i < lists; ++i) {
                // The first six lists are 4x4 with 16 entries, the later ones 8x8 with 64.
                if (br.ReadBit() && !SkipScalingList(br, i < 6 ? 16 : 64)) {
                    FS_LOG(FS_LOG_ERROR, kSource, "delta_scale out of range");
                    return -1;
                }
            }
        }
        break;
    }
    default:
        break;
    }
    state->log2_max_frame_num_minus4 = static_cast<int32_t>(br.ReadUE());
    // The clamp keeps frame_num in ParseSlice at no more than 16 bits.
    if (state->log2_max_frame_num_minus4 > 12) state->log2_max_frame_num_minus4 = 12;
    const uint32_t poc_type = br.ReadUE();
    if (poc_type == 0) {
        if (br.ReadUE() > 12) {
            FS_LOG(FS_LOG_ERROR, kSource, "Out of range.");
            return -1;
        }
    } else if (poc_type == 1) {
        br.SkipBits(1);
        br.ReadSE();
        br.ReadSE();
        const uint32_t cycle = br.ReadUE();
        if (cycle > 15) return -1;
        for (uint32_t i = 0; i < cycle; ++i) br.ReadSE();
    } else if (poc_type > 2) {
        return -1;
    }
    br.ReadUE();     // max_num_ref_frames
    br.SkipBits(1);  // gaps_in_frame_num_value_allowed_flag
    const uint64_t width_mbs = static_cast<uint64_t>(br.ReadUE()) + 1;
    const uint64_t height_units = static_cast<uint64_t>(br.ReadUE()) + 1;
    const uint32_t frame_mbs_only_flag = br.ReadBit();
    state->frame_mbs_only_flag = static_cast<int32_t>(frame_mbs_only_flag);
    int64_t width = static_cast<int64_t>(width_mbs * 16);
    // When field coding is allowed, a height unit covers two macroblock rows: 34 units give 2 * 34
    // * 16 = 1088, the same as 68 units of a frame-only stream.
    int64_t height = static_cast<int64_t>((2 - frame_mbs_only_flag) * height_units * 16);
    if (!frame_mbs_only_flag) {
        sps->interlaced = 1;
        br.SkipBits(1);  // mb_adaptive_frame_field_flag
    }
    br.SkipBits(1);  // direct_8x8_inference_flag
    if (br.ReadBit()) {
        const int64_t left = br.ReadUE(), right = br.ReadUE(), top = br.ReadUE(), bottom = br.ReadUE();
        // Crop units of the chroma format (ITU-T H.264 7.4.2.1.1).
        const uint32_t chromaArrayType = separate_colour_plane_flag ? 0 : chroma_format_idc;
        const int subW = (chromaArrayType == 1 || chromaArrayType == 2) ? 2 : 1;
        const int subH = chromaArrayType == 1 ? 2 : 1;
        width -= subW * (left + right);
        // In 4:2:0 a frame-only stream crops in steps of 2 lines, so a bottom offset of 4 turns
        // 1088 into 1080.
        height -= static_cast<int64_t>(subH) * (2 - frame_mbs_only_flag) * (top + bottom);
    }
    // Cropping larger than the picture, or a size beyond 32-bit range, ends as 0.
    if (width < 0 || width > 0x7FFFFFFF) width = 0;
    if (height < 0 || height > 0x7FFFFFFF) height = 0;
    sps->width = static_cast<int32_t>(width);
    sps->height = static_cast<int32_t>(height);
    if (stopAtCropping) return 0;
    int32_t rate = 0;
    if (br.ReadBit()) {  // vui_parameters_present_flag
        if (br.ReadBit()) {
            // Aspect-ratio code 255 is followed by an explicit 16-bit width and height.
            if (br.ReadBits(8) == 255) br.SkipBits(32);
        }
        if (br.ReadBit()) br.SkipBits(1);
        if (br.ReadBit()) {
            br.SkipBits(4);
            if (br.ReadBit()) br.SkipBits(24);
        }
        if (br.ReadBit()) {
            br.ReadUE();
            br.ReadUE();
        }
        if (br.ReadBit()) {
            const uint64_t units = br.ReadBits(32);
            const uint64_t scale = br.ReadBits(32);
            br.SkipBits(1);
            // A frame lasts two clock ticks, hence the 2: units 1001 and scale 60000 give 60000 /
            // 2002 = 29.
            if (units != 0) rate = static_cast<int32_t>(scale / (2 * units));
        }
    }
    // Missing timing and rates below 1 both fall back to 25.
    if (rate == 0) rate = 25;
    sps->rate = rate;
    return 0;
}

int CH264ESParser::ParseSPS(const uint8_t* nal, int length, H264SpsInfo* sps)
{
    if (!nal || length <= 0 || !sps) return -1;
    *sps = H264SpsInfo{};
    uint8_t scratch[256];
    const int n = PrepareRbsp(nal, length, scratch);
    const int rc = ReadSps(scratch, n, sps, &m_sps, false);
    m_spsWidth = sps->width;
    m_spsHeight = sps->height;
    // ReadSps sets the rate last, so a set that fails midway leaves the previous rate in place.
    if (rc == 0) m_spsRate = sps->rate;
    return rc;
}

int CH264ESParser::ParseSlice(const uint8_t* nal, int length, H264SliceInfo* slice)
{
    if (!nal || length <= 0 || !slice) return -1;
    uint8_t scratch[256];
    const int n = PrepareRbsp(nal, length, scratch);
    CBitReader br;
    br.Init(scratch, static_cast<uint32_t>(n));
    slice->first_mb_in_slice = br.ReadUE();
    slice->slice_type = br.ReadUE();
    slice->frametype = SliceTypeToFrameType(slice->slice_type);
    br.ReadUE();  // pic_parameter_set_id
    // The width of frame_num comes from the stored parameter set; a wrong one would shift the
    // field flags read next.
    slice->frame_num = br.ReadBits(m_sps.log2_max_frame_num_minus4 + 4);
    slice->structure = 3;
    // Structure is 1 for a top field, 2 for a bottom field and 3 for a frame, so ORing both fields
    // in ParseNalUnit gives 3.
    if (m_sps.frame_mbs_only_flag == 0 && br.ReadBit()) slice->structure = br.ReadBit() ? 2 : 1;
    return 0;
}

int CH264ESParser::ParseNalUnit(const uint8_t* nal, int length, int nalType, FSWorkInfo* work)
{
    if (!nal || length <= 0 || !work) return -1;
    if (nalType == 1 || nalType == 5) {
        H264SliceInfo s;
        ParseSlice(nal, length, &s);
        work->structure |= s.structure;
        if (m_firstSlice) {
            work->frametype = s.frametype;
            m_firstSlice = false;
        } else if (s.frametype == 0) {
            work->frametype = 0;
        } else if (s.frametype == 1 || s.frametype == 2) {
            if (s.structure == 3 || work->frametype != 0) work->frametype = s.frametype;
        }
    } else if (nalType == 7) {
        H264SpsInfo sps;
        ParseSPS(nal, length, &sps);
        work->width = sps.width;
        work->height = sps.height;
        work->rate = sps.rate;
    }
    return 0;
}

int CH264ESParser::Parse_SP(const uint8_t* p, int n, FSWorkInfo* work)
{
    if (!p || n <= 0 || !work) return -1;
    m_firstSlice = true;
    int i = NextStartCode(p, 0, n);
    while (i >= 0) {
        const int type = p[i + 3] & 0x1F;
        // A unit runs up to the next start code, or to the end of the data. With four-byte start
        // codes the extra leading zero counts as the tail of the unit before.
        int j = NextStartCode(p, i + 3, n);
        if (j < 0) j = n;
        ParseNalUnit(p + i, j - i, type, work);
        i = j < n ? j : -1;
    }
    return 0;
}

int CH264ESParser::ParseFrameInfo(const uint8_t* bytes, int length, FS_FRAME_RECORD* r)
{
    if (!r) return -1;
    FSWorkInfo w;
    Parse_SP(bytes, length, &w);
    if (w.frametype != 0) {
        r->framesubtype = w.frametype;
        r->width = m_remembered.width;
        r->height = m_remembered.height;
        r->rate = m_remembered.rate;
        r->picturestructure = m_remembered.structure;
        return 0;
    }
    r->framesubtype = 0;
    if (w.width && w.height) {
        r->width = w.width;
        r->height = w.height;
        r->rate = w.rate;
        r->picturestructure = w.structure;
        m_remembered = w;
    } else {
        r->width = m_spsWidth;
        r->height = m_spsHeight;
        r->rate = m_spsRate;
        r->picturestructure = w.structure;
        m_remembered = FSWorkInfo{0, m_spsRate, m_spsWidth, m_spsHeight, 0};
    }
    return 0;
}

// Answers from the first slice alone. The slice type precedes frame_num, so the result does not
// depend on a parameter set having been parsed.
int CH264ESParser::GetFrameType(const uint8_t* p, int n)
{
    if (!p || n <= 0) return -1;
    for (int i = 0; i + 3 < n; ++i) {
        if (!IsStartCode(p, i, n)) continue;
        const int type = p[i + 3] & 0x1F;
        if (type != 1 && type != 5) continue;
        H264SliceInfo s;
        ParseSlice(p + i, n - i, &s);
        return s.frametype;
    }
    return -1;
}

bool CH264ESParser::HasPicture(const uint8_t* p, int n)
{
    if (!p) return false;
    for (int i = 0; i + 3 < n; ++i)
        if (IsStartCode(p, i, n)) {
            const int type = p[i + 3] & 0x1F;
            if (type == 1 || type == 5) return true;
        }
    return false;
}

bool CH264ESParser::IsFrameStart(const uint8_t* p, int n)
{
    if (!p) return false;
    for (int i = 0; i + 3 < n; ++i) {
        if (!IsStartCode(p, i, n)) continue;
        const int type = p[i + 3] & 0x1F;
        // first_mb_in_slice is an Exp-Golomb code whose value 0 is a single 1-bit, so a set top
        // bit marks the slice that begins at the first macroblock.
        if ((type == 1 || type == 5) && i + 4 < n && (p[i + 4] & 0x80)) return true;
        // SEI, parameter sets and the access unit delimiter come ahead of a picture's slices, so
        // meeting one also counts as a start.
        if (type >= 6 && type <= 9) return true;
    }
    return false;
}

// Reports the last slice's structure without merging fields, and 0 when there is no slice. The
// field flags are read with the stored parameter set.
int CH264ESParser::GetPicStructure(const uint8_t* p, int n)
{
    if (!p) return 0;
    int structure = 0;
    for (int i = 0; i + 3 < n; ++i) {
        if (!IsStartCode(p, i, n)) continue;
        const int type = p[i + 3] & 0x1F;
        if (type != 1 && type != 5) continue;
        H264SliceInfo s;
        ParseSlice(p + i, n - i, &s);
        structure = s.structure;
    }
    return structure;
}

bool CH264ESParser::GetPicSize(const uint8_t* p, int n, int* width, int* height)
{
    if (!p || n <= 0 || !width || !height) return false;
    for (int i = 0; i + 4 < n; ++i) {
        if (!IsStartCode(p, i, n) || (p[i + 3] & 0x1F) != 7) continue;
        H264SpsInfo sps;
        // A local state keeps this probe from changing the parameter set that ParseSlice relies
        // on.
        SpsState state;
        if (ReadSps(p + i + 4, n - i - 4, &sps, &state, true) != 0) return false;
        *width = sps.width;
        *height = sps.height;
        return true;
    }
    return false;
}

} // namespace FrameSift
} // namespace Tarvo
