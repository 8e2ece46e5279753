/*
 * Reads the first sample entry of a track: picture size or audio format, the encode type, and the
 * codec's setup bytes, gathered in m_codec. Parse takes the fixed fields by offset, maps the
 * format code to an encode type and lets that choose the child box to read. Parameter sets from
 * avcC and hvcC are stored with start codes in place of their lengths, while setup bytes from esds
 * are copied unchanged.
 */
#include "FileAnalzyer/MP4/StsdBox.h"

#include <cstring>

#include "ESParse/H265ESParser.h"
#include "FileAnalzyer/MP4/MP4BoxTools.h"
#include "Tools/FSBuildMode.h"
#include "Tools/FSLog.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\FileAnalzyer\\MP4\\StsdBox";
const uint8_t kStartCode[4] = {0, 0, 0, 1};

// An expandable descriptor length (up to 4 bytes of 7 bits); false when it runs past `end`.
bool ReadDescriptorLength(const uint8_t* b, int64_t& pos, int64_t end, uint32_t& length)
{
    length = 0;
    for (int k = 0; k < 4; ++k) {
        if (pos >= end) return false;
        const uint8_t c = b[pos++];
        // Each byte adds 7 bits, high part first: 0x81 0x00 gives 128, and the padded form 0x80
        // 0x80 0x80 0x22 gives 34.
        length = (length << 7) | (c & 0x7F);
        if (!(c & 0x80)) return true;
    }
    return true;
}
} // namespace

// Only a wrong tag gives -1. A box larger than the bytes at hand returns `available` with no field
// read, and one too short for its sample entry returns its size, also with the fields untouched.
int64_t CStsdBox::Parse(const uint8_t* bytes, int64_t available, int trackType)
{
    if (!bytes || available <= 15) return available;
    if (std::memcmp(bytes + 4, "stsd", 4) != 0) return -1;
    m_trackType = trackType;
    const int64_t size = BE32(bytes);
    if (available < size) return available;
    const int64_t end = size;  // the entry is read within its box
    int64_t children = 16;
    if (trackType == 0) {
        if (end <= 101) return size;
        m_width = BE16(bytes + 48);
        m_height = BE16(bytes + 50);
        m_encodeType = VideoFormatEncodeType(bytes + 20);
        // The 16-byte table header plus an 86-byte visual sample entry put the first child box at
        // 102; for audio, 16 + 36 gives 52.
        children = 102;
    } else if (trackType == 1) {
        if (end <= 51) return size;
        m_channels = BE16(bytes + 40);
        m_bitsPerSample = BE16(bytes + 42);
        // The rate is 16.16 fixed point: 0xAC440000 >> 16 is 44100.
        m_sampleRate = static_cast<int>(BE32(bytes + 48) >> 16);
        m_encodeType = AudioFormatEncodeType(bytes + 20);
        // Such codes carry a wave format tag in their last two bytes: 'm' 's' 0x00 0x11 yields tag
        // 0x0011.
        if (m_encodeType == 0 && ((bytes[20] == 'm' && bytes[21] == 's') || (bytes[20] == 'T' && bytes[21] == 'S')))
            m_encodeType = WaveTagEncodeType(BE16(bytes + 22));
        children = 52;
    }
    if (children >= end) return size;
    const uint8_t* c = bytes + children;
    const int64_t n = end - children;
    if (trackType == 0) {
        uint8_t object = 0;
        if (n >= 8 && std::memcmp(c + 4, "esds", 4) == 0) {
            GetESDSInfo(c, n, &object);
            const int t = VideoObjectEncodeType(object);
            if (t != 0) {
                // The object type replaces the type found from the format code only when it maps
                // to a known one.
                m_encodeType = t;
                if (PlaybackBuild()) FS_LOG(FS_LOG_DEBUG, kSource, "EncodeType has change in ESDS box, EncodeType:%d ", t);
            }
        }
        if (m_encodeType == 4) {
            const int64_t at = FindMP4BoxFrom("avcC", c, n, 0);
            if (at >= 0) GetAVCCInfo(c + at, n - at);
        } else if (m_encodeType == 12) {
            const int64_t at = FindMP4BoxFrom("hvcC", c, n, 0);
            if (at >= 0) GetHVCCInfo(c + at, n - at);
            if (PlaybackBuild() && !m_codec.empty()) {
                // The playback build takes an H.265 track's picture size from its sequence
                // parameter set rather than from the sample entry.
                CH265ESParser parser;
                CH265ESParser::SpsInfo sps;
                if (parser.GetSPSInfo(m_codec.data(), static_cast<int>(m_codec.size()), &sps)) {
                    m_width = sps.width;
                    m_height = sps.height;
                }
            }
        }
    } else if (trackType == 1 && m_encodeType == 26) {
        const int64_t at = FindMP4BoxFrom("esds", c, n, 0);
        if (at >= 0) {
            uint8_t object = 0;
            // Cleared so that the channel count below comes only from setup bytes this esds box
            // supplied.
            m_dsiFound = false;
            GetESDSInfo(c + at, n - at, &object);
            const int t = AudioObjectEncodeType(object);
            m_encodeType = t != 0 ? t : 26;
            // The channel field follows 5 bits of object type and 4 of rate index: in 0x12 0x10
            // the second byte gives 0x10 >> 3 = 2 channels.
            if (m_dsiFound && m_codec.size() >= 2) m_channels = (m_codec[1] >> 3) & 0xF;
        }
    }
    return size;
}

// Walks the nested descriptors by tag: 3 for the stream, 4 for the decoder, 5 for its setup bytes.
// A result of 0 does not prove that setup bytes were copied; m_dsiFound does.
int CStsdBox::GetESDSInfo(const uint8_t* b, int64_t available, uint8_t* objectType)
{
    if (!b || available < 16) return -1;
    int64_t end = BE32(b);
    if (end > available || end < 16) end = available;
    int64_t pos = 12;
    uint32_t length = 0;
    if (b[pos] == 3) {
        ++pos;
        if (!ReadDescriptorLength(b, pos, end, length) || (length & 0xFF) < 20) return -1;
        pos += 3;  // ES_ID and flags
    } else {
        pos = 15;
    }
    if (pos >= end || b[pos] != 4) return -1;
    ++pos;
    if (!ReadDescriptorLength(b, pos, end, length) || pos >= end) return -1;
    // Stored before the later checks, so Parse learns the codec even when the setup bytes prove
    // unreadable and the result is -1.
    if (objectType) *objectType = b[pos];
    if ((length & 0xFF) < 15) return -1;
    // Steps over object type, stream type, buffer size and two bit rates: 1 + 1 + 3 + 4 + 4 bytes.
    pos += 13;
    if (pos >= end || b[pos] != 5) return -1;
    ++pos;
    if (!ReadDescriptorLength(b, pos, end, length)) return -1;
    if (length < static_cast<uint64_t>(end - pos)) {
        m_codec.insert(m_codec.end(), b + pos, b + pos + length);
        m_dsiFound = true;
    }
    return 0;
}

int CStsdBox::GetAVCCInfo(const uint8_t* b, int64_t available)
{
    if (!b || available <= 14) {
        FS_LOG(FS_LOG_ERROR, kSource, "GetAvccInfo Param Error %p, %d ", static_cast<const void*>(b),
               static_cast<int>(available));
        return -1;
    }
    m_codec.clear();
    int64_t end = BE32(b);
    if (end > available || end < 8) end = available;
    int64_t pos = 14;
    // The low five bits count the SPS units, so 0xE1 means one. The PPS count lies behind the last
    // SPS and can be read only in the second round.
    int sets[2] = {b[13] & 0x1F, 0};
    int found[2] = {0, 0};
    for (int kind = 0; kind < 2; ++kind) {
        if (kind == 1) {
            if (pos >= end) break;
            sets[1] = b[pos++];
        }
        for (int i = 0; i < sets[kind]; ++i) {
            // A record cut short still returns 0, and the sets copied so far stay in m_codec.
            if (pos + 2 > end) return 0;
            const int64_t n = BE16(b + pos);
            pos += 2;
            if (pos + n > end) {
                FS_LOG(FS_LOG_ERROR, kSource, "Avcc Lost Nal Data, nalLength = %d, actualLength = %d ",
                       static_cast<int>(n), static_cast<int>(end - pos));
                return 0;
            }
            m_codec.insert(m_codec.end(), kStartCode, kStartCode + 4);
            m_codec.insert(m_codec.end(), b + pos, b + pos + n);
            pos += n;
            ++found[kind];
        }
    }
    FS_LOG(FS_LOG_DEBUG, kSource, "Avcc Parse Success! SPSNum = %d, PPSNum = %d, CodecLen = %d ", found[0], found[1],
           static_cast<int>(m_codec.size()));
    return 0;
}

int CStsdBox::GetHVCCInfo(const uint8_t* b, int64_t available)
{
    if (!b || available < 31) {
        FS_LOG(FS_LOG_ERROR, kSource, "GetHvccInfo Param Error %p, %d ", static_cast<const void*>(b),
               static_cast<int>(available));
        return -1;
    }
    m_codec.clear();
    int64_t end = BE32(b);
    if (end > available || end < 31) end = available;
    const int arrays = b[30];
    int64_t pos = 31;
    int taken = 0;
    for (int a = 0; a < arrays; ++a) {
        if (pos + 5 > end) break;
        // An array opens with a type byte and a 16-bit NAL count, so the unit's length sits at
        // offset 3 and its bytes start at 5.
        const int64_t n = BE16(b + pos + 3);
        pos += 5;
        if (pos + n > end) {
            FS_LOG(FS_LOG_ERROR, kSource, "Hvcc Lost Nal Data, nalLength = %d, actualLength = %d ",
                   static_cast<int>(n), static_cast<int>(end - pos));
            return 0;
        }
        m_codec.insert(m_codec.end(), kStartCode, kStartCode + 4);
        m_codec.insert(m_codec.end(), b + pos, b + pos + n);
        pos += n;
        ++taken;
    }
    FS_LOG(FS_LOG_DEBUG, kSource, "Hvcc Parse Success! nalNum = %d, CodecLen = %d ", taken,
           static_cast<int>(m_codec.size()));
    return 0;
}

} // namespace FrameSift
} // namespace Tarvo
