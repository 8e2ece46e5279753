/*
 * Walks the start codes of an MPEG-4 Visual elementary stream to find picture size, rate and
 * coding type. ParseFrameInfo and GetPicSize run a bit reader from code to code until a video
 * object layer header gives the size, sharing the two helpers that read the layer fields.
 * GetFrameType, HasPicture and IsFrameStart need no header and only scan the bytes for the picture
 * code 00 00 01 B6. ParseFrameInfo is the one method that changes members: it leaves the fixed
 * rate and time resolution for the accessors.
 */
#include "ESParse/MPEG4ESParser.h"

#include "Tools/FSLog.h"
#include "ESParse/BitReader.h"
#include "Tools/FSTools.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\ESParse\\MPEG4ESParser";

// True when four whole bytes remain at the reader's byte, enough to peek a start code. With length
// 10, bit position 48 gives 6 + 4 = 10 and passes, while 56 gives 11 and ends the walk.
bool HasRoom(const CBitReader& br, int length) { return br.GetBitPos() / 8 + 4 <= static_cast<uint32_t>(length); }

// The defaults stand for a layer without an identifier: version 1 and rectangular shape.
struct VolHeader {
    uint32_t verid = 1;
    uint32_t shape = 0;
};

// Reads a video object layer header after its start code up to and including the shape.
VolHeader ReadVolUpToShape(CBitReader& br, uint32_t* typeIndication = nullptr)
{
    VolHeader v;
    br.SkipBits(1);  // random_accessible_vol
    const uint32_t type = br.ReadBits(8);
    if (typeIndication) *typeIndication = type;
    if (br.ReadBit()) {
        v.verid = br.ReadBits(4);
        br.SkipBits(3);
    }
    // Aspect ratio code 15 means an explicit ratio follows, 8 bits each for width and height.
    if (br.ReadBits(4) == 15) br.SkipBits(16);
    if (br.ReadBit()) {
        br.SkipBits(3);
        if (br.ReadBit()) {
            // The VBV block is 79 bits with its markers, skipped as 32 + 32 + 15.
            br.SkipBits(32);
            br.SkipBits(32);
            br.SkipBits(15);
        }
    }
    v.shape = br.ReadBits(2);
    if (v.shape == 3 && v.verid != 1) br.SkipBits(4);
    return v;
}

// Reads marker, vop_time_increment_resolution, marker and the fixed VOP rate; the rate.
int32_t ReadTiming(CBitReader& br, uint32_t* resolutionOut = nullptr)
{
    br.SkipBits(1);
    const uint32_t resolution = br.ReadBits(16);
    if (resolutionOut) *resolutionOut = resolution;
    br.SkipBits(1);
    int32_t rate = 0;
    if (br.ReadBit()) {
        // The increment is stored in just the bits its largest value needs: resolution 25 allows 0
        // to 24, so 5 bits. Resolution 1 would give none, hence the minimum of one bit below.
        int bits = BitLength(resolution > 0 ? resolution - 1 : 0);
        if (bits < 1) bits = 1;
        const uint32_t increment = br.ReadBits(bits);
        // Integer division drops the fraction: 30000 / 1001 gives 29. An increment of 0 leaves the
        // rate at 0, the same as no fixed rate.
        if (increment != 0) rate = static_cast<int32_t>(resolution / increment);
    }
    return rate;
}
} // namespace

CMPEG4ESParser::~CMPEG4ESParser() = default;

int CMPEG4ESParser::ParseFrameInfo(const uint8_t* p, int n, FS_FRAME_RECORD* r)
{
    // Cleared before the arguments are checked, so a rejected call does not leave an earlier
    // layer's rate behind.
    m_fixedRate = 0;
    if (!p || n <= 0 || !r) return -1;
    CBitReader br;
    br.Init(p, static_cast<uint32_t>(n));
    for (;;) {
        // Start codes lie on byte boundaries, but the fields of a header just read may end inside
        // a byte.
        br.ByteAlign();
        if (!HasRoom(br, n)) return -1;
        const uint32_t code = br.PeekBits(32);
        if ((code >= 0x100 && code <= 0x11F) || code == 0x1B1) {
            br.SkipBits(32);
        } else if (code >= 0x120 && code <= 0x12F) {
            br.SkipBits(32);
            const VolHeader v = ReadVolUpToShape(br);
            int32_t rate = ReadTiming(br, &m_resolution);
            // The member keeps the 0 of a layer without a fixed rate, while the record gets 25
            // instead. The record's rate is written even if the shape then makes the call return
            // -1.
            m_fixedRate = rate;
            if (rate == 0) rate = 25;
            r->rate = rate;
            if (v.shape == 0) {
                br.SkipBits(1);
                r->width = static_cast<int32_t>(br.ReadBits(13));
                br.SkipBits(1);
                r->height = static_cast<int32_t>(br.ReadBits(13));
                return 0;
            }
            // A binary-only layer carries no size, so the walk goes on to a later layer unless the
            // scalability bit is set.
            if (v.shape == 2) {
                if (v.verid != 1 && br.PeekBits(1) == 1) return -1;
                br.SkipBits(1);
                continue;
            }
            return -1;
        } else if (code == 0x1B0) {
            br.SkipBits(32);
            br.SkipBits(8);
        } else if (code == 0x1B2) {
            br.SkipBits(32);
            br.SkipBits(16);
        } else if (code == 0x1B3) {
            br.SkipBits(32);
            br.SkipBits(20);
        } else if (code == 0x1B5) {
            br.SkipBits(32);
            if (br.ReadBit()) br.SkipBits(7);
            // Only visual object type 1, video, is followed further.
            if (br.ReadBits(4) != 1) return -1;
            if (br.ReadBit()) {
                br.SkipBits(4);
                if (br.ReadBit()) br.SkipBits(24);
            }
        } else if (code == 0x1B6) {
            // A picture before any usable layer header means the size is not in this buffer.
            return -1;
        } else {
            br.SkipBits(8);
        }
    }
}

// The top two bits after the picture code are the coding type: below 0x40 is I (0), 0x80 to 0xBF
// is B (2), and the rest, P and sprite, give 1. A byte of 0x56 gives 1; no picture gives -1.
int CMPEG4ESParser::GetFrameType(const uint8_t* p, int n)
{
    if (!p) return -1;
    for (int i = 0; i + 4 < n; ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xB6) {
            const uint8_t b = p[i + 4];
            if (b < 0x40) return 0;
            if (b >= 0x80 && b <= 0xBF) return 2;
            return 1;
        }
    return -1;
}

bool CMPEG4ESParser::HasPicture(const uint8_t* p, int n)
{
    if (!p) return false;
    for (int i = 0; i + 3 < n; ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xB6) return true;
    return false;
}

// Stricter than HasPicture: the byte after the code must be present and must not be of the sprite
// type (0xC0 and up). A buffer ending in 00 00 01 B6 has a picture but no frame start.
bool CMPEG4ESParser::IsFrameStart(const uint8_t* p, int n)
{
    if (!p) return false;
    for (int i = 0; i + 4 < n; ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xB6 && p[i + 4] < 0xC0) return true;
    return false;
}

bool CMPEG4ESParser::GetPicSize(const uint8_t* p, int n, int* width, int* height)
{
    if (!p || n <= 0 || !width || !height) return false;
    CBitReader br;
    br.Init(p, static_cast<uint32_t>(n));
    uint32_t profileHigh = 0;
    bool studio = false;
    for (;;) {
        br.ByteAlign();
        if (!HasRoom(br, n)) return false;
        const uint32_t code = br.PeekBits(32);
        if (code == 0x1B0) {
            br.SkipBits(32);
            profileHigh = br.ReadBits(4);
            const uint32_t low = br.ReadBits(4);
            studio = profileHigh == 14 && low >= 1 && low <= 8;
        } else if (code >= 0x120 && code <= 0x12F) {
            br.SkipBits(32);
            // The layer header has two layouts. The type is read through br to tell them apart,
            // and the ordinary layout is then read from this copy, because ReadVolUpToShape
            // expects to begin at the first bit.
            CBitReader again = br;  // the layer header from its first field
            br.SkipBits(1);
            const uint32_t type = br.ReadBits(8);
            if (type == 14 || type == 15) {
                if (profileHigh != 14) {
                    FS_LOG(FS_LOG_ERROR, kSource, "MPEG4 Invalid data.");
                    return false;
                }
                br.SkipBits(4);
                const uint32_t shape = br.ReadBits(2);
                br.SkipBits(5);
                if (shape != 2) {
                    br.SkipBits(1);
                    if (br.ReadBits(2) == 0) {
                        FS_LOG(FS_LOG_ERROR, kSource, "MPEG4 illegal chroma format");
                        return false;
                    }
                    if (br.ReadBits(4) != 10) {
                        FS_LOG(FS_LOG_ERROR, kSource, "MPEG4 error patch");
                        return false;
                    }
                }
                if (shape == 0) {
                    // Studio layers hold 14-bit sizes, ordinary layers 13-bit ones.
                    br.SkipBits(1);
                    *width = static_cast<int>(br.ReadBits(14));
                    br.SkipBits(1);
                    *height = static_cast<int>(br.ReadBits(14));
                    return true;
                }
                continue;
            }
            // A studio profile seen earlier must come with a studio layer type, so an ordinary
            // layer is refused here.
            if (studio) {
                FS_LOG(FS_LOG_ERROR, kSource, "MPEG4 error patch");
                return false;
            }
            const VolHeader v = ReadVolUpToShape(again);
            if (v.shape != 0) return false;
            uint32_t resolution = 0;
            ReadTiming(again, &resolution);
            if (resolution == 0) return false;
            again.SkipBits(1);
            *width = static_cast<int>(again.ReadBits(13));
            again.SkipBits(1);
            *height = static_cast<int>(again.ReadBits(13));
            return true;
        } else if (code == 0x1B2 || code == 0x1B3 || (code >= 0x1B5 && code <= 0x1B8)) {
            br.SkipBits(32);
        } else {
            br.SkipBits(8);
        }
    }
}

} // namespace FrameSift
} // namespace Tarvo
