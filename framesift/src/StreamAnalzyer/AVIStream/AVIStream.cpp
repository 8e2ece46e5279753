/*
 * Splits an AVI byte stream that arrives in pieces into video and audio frame records. ParseData
 * first has LocateHeader find the RIFF header list, whose stream lists supply codecs, picture
 * size, rate and audio format, or start at a chunk mark if that comes first. It then slides a
 * four-byte window over the data: IsFrameHead leaves the chunk kind in members, BuildFrame fills a
 * record from them and CheckFrame tests what follows the chunk. An incomplete chunk stays buffered
 * for the next call. Clocks and counters run on across calls, so data must arrive in stream order.
 */
#include "StreamAnalzyer/AVIStream/AVIStream.h"

#include <cctype>
#include <cstring>

#include "Tools/FSBuildMode.h"
#include "Tools/FSLog.h"
#include "framesift/FSError.h"
#include "Tools/FSTools.h"
#include "utils/ByteOrder.h"

using Tarvo::Utils::ReadLe16;
using Tarvo::Utils::ReadLe32;

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\StreamAnalzyer\\AVIStream\\AVIStream";

// Packs the first character into the top byte, the order in which a window shifted left byte by
// byte holds a mark: "RIFF" becomes 0x52494646. Compare it with BE32 or such a window, not with
// ReadLe32.
constexpr uint32_t Code(const char (&s)[5])
{
    return (static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8) | static_cast<uint8_t>(s[3]);
}
uint32_t BE32(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
bool Digit(uint32_t c) { return c >= '0' && c <= '9'; }

// The codes are joined without separators, so shorter names are padded with spaces to four
// characters, as in "Y8  ". They must be upper case, because GetVideoEncodeType upper-cases the
// file's code before it compares.
struct CodecList {
    int type;
    const char* codes;  // four characters each
};
const CodecList kVideoCodes[] = {
    {1, "XVIDDIVXFMP4M4S2N264DX50MP4SZMP4DIV1BLZ0UMP4WV1FSEDGRMP43IV2WAWVFFDSFVFWDCODMVXMPM4VSMP4DXGMVIDMM4T3GEOXG264"
        "HDX4DM4VDMK2DYM4DIGIEPHVEM4AM4CCSN40VSPXULDXGEOVSIPPSM4VXVIXQMP4PLV1GLV4GMP4MNM4GTM4"},
    {2, "H264X264AVC1KAVCSMV2VSSHQ264V264GAVCUMSVINMC"},
    {3, "MJPGJPEGMSC2LJPGJPGLMJLSIJPGACDVQIVGSLMJCJPGIJLVMVJPAVI1AVI2MTSJZJPGMMJP"},
    {6, "MJP2MJ2CLJ2CLJ2KIPJ2"},
    {39, "MP43DIV3MPG3DIV5DIV6DIV4DVX3AP41COL1COL0"},
    {38, "MP42DIV2"},
    {40, "WMV1"},
    {41, "WMV2GXVE"},
    {12, "HEV1HVC1H265HEVC"},
    {9, "MPG2MPEG"},
    {52, "I420YUY2Y422V422YUNVUYNVUYNYP422YV12YV16YV24UYVYVYUYIYUVY800Y8  HDYCYVU9VDTZY411NV12NV21Y41BY42BYUV9YVYU"
         "YUYVI410I411I422I440I444J420J422J440J444YUVAI40AI42ARGB2RV15RV16RV24RV32RGBAAV32GREYI09LI09BI29LI29BI49L"
         "I49BI0ALI0ABI2ALI2ABI4ALI4ABI4FLI4FB"},
    {35, "H263X263T263L263VX1KM263I263U263"},
    {53, "H261"},
    {37, "MPG4MP41"},
};
// A clock in milliseconds as the 32-bit time stamp field holds it (wrapping like it),
// whatever the durations of a damaged header made of it.
int32_t ClockMs(double clock)
{
    // Written as a negated range test so that NaN also ends up as 0. The upper bound keeps the
    // conversion to 64 bits defined; the cut to 32 bits then wraps, so 4294967336 ms becomes 40.
    if (!(clock >= 0.0 && clock < 9.0e15)) return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(clock)));
}
} // namespace

CAVIStream::~CAVIStream() { delete m_parser; }

// Searches the lists in table order in steps of four, so a code cannot match across two
// neighbouring entries. A code found in no list is logged and gives 0.
int CAVIStream::GetVideoEncodeType(uint32_t fourcc)
{
    // A zero compression field in a bitmap header means plain RGB, so it shares the type of the
    // uncompressed formats listed in the table.
    if (fourcc == 0) return 52;
    // The code as stored in the file (first character in the low byte), upper-cased.
    char c[4];
    for (int k = 0; k < 4; ++k) c[k] = static_cast<char>((fourcc >> (8 * k)) & 0xFF);
    StrToUpper(c, 4);
    for (const auto& list : kVideoCodes) {
        const size_t n = std::strlen(list.codes);
        for (size_t k = 0; k + 4 <= n; k += 4)
            if (std::memcmp(list.codes + k, c, 4) == 0) return list.type;
    }
    FS_LOG(FS_LOG_ERROR, kSource, "Unknow compression name.");
    return 0;
}

int CAVIStream::AudioEncodeTypeOfTag(int tag, int bits)
{
    switch (tag) {
    // Tag 1 is PCM, where the tag alone does not settle the type: 8 and 16 bits have their own
    // types, and other depths give 0.
    case 0x0001: return bits == 8 ? 7 : bits == 16 ? 16 : 0;
    case 0x0002: return 13;
    case 0x0006: return 14;
    case 0x0007: return 22;
    case 0x0014: return 25;
    case 0x0055: return 33;
    case 0x0040: return 11;
    case 0x0044: return 8;
    case 0x00FF: return 26;
    case 0x0050: return 31;
    case 0x2000: return 49;
    case 0x4201: case 0x0038: case 0x0057: return 15;
    case 0x6C75: return 22;
    case 0x0042: return 25;
    default: return 0;
    }
}

// Recognises marks such as "00dc", "00db" and "01wb". On a match it sets m_kind, m_compressed and
// m_headWord, which BuildFrame relies on for the same chunk. A false result can also mean that the
// index was reached, so ParseData tests m_movieEnded afterwards.
bool CAVIStream::IsFrameHead(uint32_t w)
{
    const uint32_t c0 = w >> 24, c1 = (w >> 16) & 0xFF, c2 = (w >> 8) & 0xFF, c3 = w & 0xFF;
    // Without an "indx" chunk in the header, the index closes the movie data. With one, "idx1" is
    // skipped like any other chunk, because more movie data may follow it.
    if (w == Code("idx1") && !m_openDml) {
        m_movieEnded = true;
        return false;
    }
    if (!Digit(c0) || !Digit(c1)) return false;
    if (c2 == 'd' && (c3 == 'b' || c3 == 'c')) {
        m_kind = 1;
        m_compressed = c3 == 'c' ? 1 : 0;
        m_headWord = w;
        return true;
    }
    if (c2 == 'w' && c3 == 'b') {
        m_kind = 2;
        m_compressed = 0;
        m_headWord = w;
        return true;
    }
    return false;
}

// Looser than IsFrameHead: it accepts index and filler chunks and does not test the first digit.
// It leaves m_kind alone but may set m_movieEnded, which CheckFrame puts back.
bool CAVIStream::IsNextFrameHead(uint32_t w)
{
    if (w == Code("JUNK") || w == Code("ix00") || w == Code("ix01")) return true;
    if (w == Code("idx1")) {
        if (!m_openDml) m_movieEnded = true;
        return true;
    }
    const uint32_t c1 = (w >> 16) & 0xFF, c2 = (w >> 8) & 0xFF, c3 = w & 0xFF;
    return Digit(c1) && ((c2 == 'd' && (c3 == 'b' || c3 == 'c')) || (c2 == 'w' && c3 == 'b'));
}

// Reads one stream's header and then its format chunk. The 76 bytes asked for are the 20 up to the
// "strh" body plus its usual 56, so the fixed offsets below stay inside the list.
void CAVIStream::ParseStreamList(const uint8_t* l, int n)
{
    // l points at "LIST", size, "strl", then "strh" at offset 12.
    if (n < 76) return;
    const uint32_t strhSize = ReadLe32(l + 16);
    if (strhSize != 56) FS_LOG(FS_LOG_WARN, kSource, "strh.dwSize is wrong, %d->%u", 56, strhSize);
    const uint8_t* h = l + 20;
    const uint32_t type = BE32(h);
    // A damaged size must not carry the walk outside the list (nor overflow).
    if (strhSize > static_cast<uint32_t>(n - 20)) return;
    // A stream header that claims fewer than 56 bytes is still stepped over as 56; a longer one is
    // followed as stated.
    int p = 20 + static_cast<int>(strhSize < 56 ? 56 : strhSize);
    if (p > n) return;
    bool formatSeen = false;
    if (type == Code("vids")) {
        m_scale = ReadLe32(h + 20);
        m_rate = ReadLe32(h + 24);
        // Adding half the scale rounds to the nearest whole rate: 30000/1001 gives 30500/1001 =
        // 30, where plain division would give 29. A zero scale leaves the rate as it was.
        if (m_scale != 0) m_frameRate = static_cast<int32_t>((m_scale / 2 + m_rate) / m_scale);
        // The playback build hands the pair on in 16 bits each: reduced, not cut.
        if (PlaybackBuild() && (m_rate > 65535 || m_scale > 65535)) DealRate(m_rate, m_scale);
    }
    while (p + 8 <= n) {
        const uint32_t id = BE32(l + p);
        const uint32_t size = ReadLe32(l + p + 4);
        // Compared by subtraction, so a huge size cannot overflow the sum; the loop condition
        // keeps n - p - 8 from going negative.
        if (size > static_cast<uint32_t>(n - p - 8)) break;
        const uint8_t* body = l + p + 8;
        if (id == Code("strf") && !formatSeen) {
            formatSeen = true;
            if (type == Code("vids") && size >= 40) {
                m_bmpWidth = static_cast<int32_t>(ReadLe32(body + 4));
                m_bmpHeight = static_cast<int32_t>(ReadLe32(body + 8));
                // A negative height marks a bitmap stored top row first; only the magnitude
                // matters here.
                if (m_bmpHeight < 0) m_bmpHeight = -m_bmpHeight;
                m_videoCodec = GetVideoEncodeType(ReadLe32(body + 16));
            } else if (type == Code("auds") && size >= 16) {
                m_formatTag = ReadLe16(body);
                m_channels = ReadLe16(body + 2);
                m_samplesPerSec = static_cast<int32_t>(ReadLe32(body + 4));
                m_avgBytesPerSec = static_cast<int32_t>(ReadLe32(body + 8));
                m_blockAlign = ReadLe16(body + 12);
                m_bitsPerSample = ReadLe16(body + 14);
                m_audioCodec = AudioEncodeTypeOfTag(m_formatTag, m_bitsPerSample);
                if (size >= 18) {
                    const uint32_t extra = ReadLe16(body + 16);
                    // The extra bytes are taken only if they lie wholly within the chunk. For AAC
                    // they hold the configuration from which BuildFrame makes its ADTS headers.
                    if (extra <= size - 18) m_codecData.assign(body + 18, body + 18 + extra);
                }
            }
        } else if (id == Code("indx")) {
            m_openDml = true;
        }
        // RIFF chunks are padded to an even length that the size does not count: a size of 5 moves
        // on by 8 + 5 + 1 = 14 bytes.
        p += 8 + static_cast<int>(size) + static_cast<int>(size & 1);
    }
}

// Walks the chunks behind the main header, handing over each stream list and passing filler. Any
// other chunk, including a list of another kind, ends the walk.
void CAVIStream::ParseHeaderList(const uint8_t* l, int n)
{
    int p = 76;  // behind "LIST", size, "hdrl" and the 56-byte main header chunk
    while (p + 12 <= n) {
        const uint32_t id = BE32(l + p);
        const uint32_t size = ReadLe32(l + p + 4);
        if (size > static_cast<uint32_t>(n - p - 8)) break;
        if (id == Code("LIST") && BE32(l + p + 8) == Code("strl")) {
            ParseStreamList(l + p, static_cast<int>(size) + 8);
        } else if (id != Code("JUNK")) {
            break;
        }
        p += 8 + static_cast<int>(size) + static_cast<int>(size & 1);
    }
}

// On true, *after is where scanning goes on; on false, *keep is the first byte that must survive
// until the next call. A chunk mark met before a usable header also counts as found, so a stream
// joined midway is parsed without header values.
bool CAVIStream::LocateHeader(CLogicData* data, int* after, int* keep)
{
    const int n = data->Size();
    uint32_t w = 0xFFFFFFFFu;
    *keep = n > 3 ? n - 3 : 0;  // nothing found: only the bytes that may begin a mark
    for (int i = 0; i < n; ++i) {
        w = (w << 8) | data->GetByte(i);
        const int p = i - 3;
        if (p < 0) continue;
        if (w == Code("RIFF")) {
            const uint8_t* h = data->GetData(p, 24);
            if (!h) {
                *keep = p;
                return false;
            }
            // "RIFF" may turn up by chance, so the header list must follow 12 bytes later with a
            // plausible size; otherwise the search goes on.
            if (BE32(h + 12) != Code("LIST")) continue;
            const uint32_t size = ReadLe32(h + 16);
            if (size > kMaxChunk) continue;
            const uint8_t* list = data->GetData(p + 12, static_cast<int>(size) + 8);
            if (!list) {
                *keep = p;  // the header list is still arriving
                return false;
            }
            // The size excludes the eight bytes of mark and size. With the mark at 0 and a size of
            // 192, the list spans bytes 12 to 211 and scanning resumes at 212.
            ParseHeaderList(list, static_cast<int>(size) + 8);
            *after = p + 12 + static_cast<int>(size) + 8;
            return true;
        }
        if (IsFrameHead(w)) {
            *after = p;
            return true;
        }
    }
    return false;
}

int CAVIStream::ParseData(CLogicData* data, IFrameCallBack* sink)
{
    if (!data || !sink) return FS_ERR_PARAM;
    m_sink = sink;
    BeginParse();
    const int n = data->Size();
    int from = m_scanFrom;
    if (!m_headerFound) {
        int after = 0, keep = 0;
        if (!LocateHeader(data, &after, &keep)) return keep < n ? data->SaveRemain(keep) : FS_OK;
        m_headerFound = true;
        from = after;
    }
    if (m_movieEnded) return FS_OK;
    uint32_t w = 0xFFFFFFFFu;
    int keep = -1;
    int i = from;
    for (; i < n; ++i) {
        w = (w << 8) | data->GetByte(i);
        const int c = i - 3;
        // The window holds a whole mark only once four bytes from the start position have been
        // shifted in.
        if (c < from) continue;
        if (w == Code("ix00") || w == Code("ix01") || w == Code("JUNK") || (w == Code("idx1") && m_openDml)) {
            const uint8_t* s = data->GetData(c + 4, 4);
            if (!s) {
                keep = c;
                break;
            }
            const uint32_t size = ReadLe32(s);
            // Too large to be a real chunk, so the mark is taken for a chance match and scanning
            // goes on just behind it.
            if (size > kMaxChunk) continue;
            if (static_cast<int64_t>(c) + 8 + size > n) {
                keep = c;
                break;
            }
            // One less than the next position, because the loop adds one: a chunk at 100 with size
            // 20 resumes at 128. Clearing the window stops a mark from forming out of bytes on
            // both sides of the jump. A padding byte needs no care, as the window slides over it.
            i = c + 8 + static_cast<int>(size) - 1;
            w = 0xFFFFFFFFu;
            continue;
        }
        if (!IsFrameHead(w)) {
            if (m_movieEnded) return FS_OK;
            continue;
        }
        if (n - c < 8) {
            keep = c;
            break;
        }
        FS_FRAME_RECORD r{};
        FS_FRAME_EXT ext{};
        // False mostly means that the chunk is not complete yet, so it is kept from its mark on
        // and built again at the next call.
        if (!BuildFrame(data, c, &r, &ext)) {
            if (m_movieEnded) return FS_OK;
            keep = c;
            break;
        }
        if (r.valid == FS_VALID_OK) CheckFrame(data, c, &r, &ext);
        // The stated length is not believed here. FindFrameEnd sets a new one, which is held
        // between the eight header bytes and the end of the buffer.
        if (r.valid == FS_VALID_HEAD_DAMAGED) {
            if (!FindFrameEnd(data, c, &r)) {
                keep = c;
                break;
            }
            if (r.framedatalen < 8 || r.framedatalen > n - c) r.framedatalen = 8;
            r.framedata = r.framebody = data->GetData(c, r.framedatalen);
        }
        // A length of at least eight guarantees that the scan moves forward past this mark.
        if (r.framedatalen < 8) r.framedatalen = 8;
        int64_t payload = c + ((r.framebody && r.framedata) ? (r.framebody - r.framedata) : 0);
        // An AAC body may sit in a separate copy, so its distance from framedata says nothing
        // about the stream; the payload starts right behind the chunk header.
        if (r.frametype == FS_FRAME_AUDIO && r.encodetype == 26) payload = c + 8;
        data->SetFramePos(payload, c);
        if (r.frametype == FS_FRAME_VIDEO || r.frametype == FS_FRAME_AUDIO) DeliverFrame(&r, nullptr);
        i = c + r.framedatalen - 1;
        w = 0xFFFFFFFFu;
    }
    // Everything was scanned, but the last three bytes may be the beginning of a mark that the
    // next input completes.
    if (keep < 0) keep = n > 3 ? n - 3 : 0;
    if (keep < from && keep < n) keep = keep < 0 ? 0 : keep;
    const int rc = keep < n ? data->SaveRemain(keep) : FS_OK;
    m_scanFrom = 0;
    return rc;
}

// A chunk counts as sound if another mark or zeros follow. Two offsets are tried because an
// odd-sized chunk has a padding byte behind it.
void CAVIStream::CheckFrame(CLogicData* data, int c, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    const uint8_t* a = data->GetData(c + r->framedatalen, 4);
    const uint8_t* b = data->GetData(c + r->framedatalen + 1, 4);
    if (!a || !b) return;
    const uint32_t wa = BE32(a), wb = BE32(b);
    const bool ended = m_movieEnded;
    const bool ok = (wa == 0 && wb == 0) || IsNextFrameHead(wa) || IsNextFrameHead(wb);
    m_movieEnded = ended;  // a look-ahead does not end the movie
    if (!ok) r->valid = FS_VALID_HEAD_DAMAGED;
}

// Returns true for damaged chunks too, flagged in r->valid, so that ParseData can look for their
// end. IsFrameHead must have matched this chunk just before.
bool CAVIStream::BuildFrame(CLogicData* data, int c, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    if (m_movieEnded) return false;
    const uint8_t* h = data->GetData(c, 8);
    if (!h) return false;
    const uint32_t size = ReadLe32(h + 4);
    if (size > kMaxChunk) {
        r->valid = FS_VALID_HEAD_DAMAGED;
        r->framedatalen = 8;
        r->framedata = r->framebody = const_cast<uint8_t*>(h);
        return true;
    }
    // The 13 is the 8-byte chunk header plus the 5 bytes behind the body that CheckFrame reads:
    // four at the end and four more starting one byte later.
    if (static_cast<int64_t>(data->Size()) - c < static_cast<int64_t>(size) + 13) return false;
    r->framebodylen = static_cast<int32_t>(size);
    r->framedatalen = static_cast<int32_t>(size) + 8;
    r->deinterlace = 2;
    r->streamtype = 14;
    r->frametype = m_kind;
    r->framesubtype = m_compressed;
    r->framedata = data->GetData(c, r->framedatalen);
    if (!r->framedata || size == 0) {
        // An empty video chunk is a dropped frame: it keeps its time slot.
        if (size == 0 && m_kind == 1 && m_frameRate > 0) m_videoClock += 1000.0 / m_frameRate;
        r->valid = FS_VALID_HEAD_DAMAGED;
        if (!r->framedata) r->framedata = const_cast<uint8_t*>(data->GetData(c, 8));
        r->framebody = r->framedata ? r->framedata + 8 : nullptr;
        return true;
    }
    r->framebody = r->framedata + 8;
    if (m_kind == 1) {
        if (m_videoCodec == 3) r->framesubtype = 8;
        if (!m_parser && m_videoCodec != 3) {
            // CreateESParser numbers codec type 2 as 4. The parser is made at the first chunk that
            // needs it and then kept until the destructor.
            const int type = m_videoCodec == 2 ? 4 : m_videoCodec;
            if (type == 1 || type == 4 || type == 12 || type == 9) m_parser = CreateESParser(type);
        }
        if (m_parser) {
            r->encodetype = m_videoCodec;
            r->framesubtype = m_parser->GetFrameType(r->framebody, r->framebodylen);
            m_parser->ParseFrameInfo(r->framebody, r->framebodylen, r);
            r->framesubtype = m_parser->GetFrameType(r->framebody, r->framebodylen);
            if (r->framesubtype == FS_VIDEO_I) {
                if (r->width == 0 || r->height == 0) {
                    r->width = m_bmpWidth;
                    r->height = m_bmpHeight;
                }
                if (r->rate == 0) r->rate = m_frameRate;
            }
        } else {
            if (m_videoCodec != 3) r->framesubtype = 0;
            r->encodetype = m_videoCodec;
            r->width = m_bmpWidth;
            r->height = m_bmpHeight;
        }
        r->encodetype = m_videoCodec;
        r->rate = m_frameRate;
        r->ratevalue = static_cast<uint16_t>(m_rate);
        r->ratedenominator = static_cast<uint16_t>(m_scale);
        // The stamp is taken before the clock advances, so it is the frame's start: at 25 frames a
        // second the stamps run 0, 40, 80.
        r->timestamp = ClockMs(m_videoClock);
        if (m_frameRate > 0) m_videoClock += 1000.0 / m_frameRate;
        r->frameseq = m_videoCounter++;
        if (r->framesubtype == FS_VIDEO_I || r->framesubtype == 8) {
            m_lastI = *r;
        } else {
            r->encodetype = m_lastI.encodetype;
            r->deinterlace = m_lastI.deinterlace;
            r->width = m_lastI.width;
            r->height = m_lastI.height;
            r->rate = m_lastI.rate;
        }
        if (r->encodetype == 0) r->encodetype = m_videoCodec;
        return true;
    }
    if (m_kind == 2) {
        r->encodetype = m_audioCodec;
        // Raw AAC in AVI has no frame headers, so a 7-byte ADTS header is put before the body.
        // Only framebody and its length change; framedatalen still covers the original chunk,
        // which ParseData uses to move on.
        if (m_audioCodec == 26) {
            if (m_codecData.size() >= 2) {
                // The configuration packs 5 bits of object type, 4 of frequency index and 4 of
                // channels. Bytes 0x12 0x10 give type 2, index 4 (44100 Hz) and 2 channels.
                const int objectType = m_codecData[0] >> 3;
                const int freq = ((m_codecData[0] & 7) << 1) | (m_codecData[1] >> 7);
                const int channels = (m_codecData[1] >> 3) & 15;
                // ADTS counts its own header in the frame length: a 200-byte body gives 207,
                // stored across the last three fields written with it as 0, 25 and 7.
                const int length = static_cast<int>(size) + 7;
                uint8_t adts[7];
                adts[0] = 0xFF;
                adts[1] = 0xF1;
                adts[2] = static_cast<uint8_t>((((objectType - 1) & 3) << 6) | ((freq & 15) << 2) | ((channels >> 2) & 1));
                adts[3] = static_cast<uint8_t>(((channels & 3) << 6) | ((length >> 11) & 3));
                adts[4] = static_cast<uint8_t>(length >> 3);
                adts[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);
                adts[6] = 0xFC;
                std::vector<uint8_t> joined(adts, adts + 7);
                joined.insert(joined.end(), r->framebody, r->framebody + size);
                // The joined vector dies with this block, so the record must point at the copy
                // held by m_copies. If that fails, no clock or counter has moved yet and the chunk
                // can be built again.
                uint8_t* copy = m_copies.AddCopy(joined.data(), static_cast<int>(joined.size()));
                if (!copy) return false;
                r->framebody = copy;
                r->framebodylen += 7;
            } else {
                FS_LOG(FS_LOG_ERROR, kSource, "No Codec Data for aac!");
            }
        }
        if (m_audioCodec != 0) {
            r->samplespersec = m_samplesPerSec;
            r->channels = m_channels;
            r->bitspersec = static_cast<int32_t>(static_cast<uint32_t>(m_avgBytesPerSec) * 8u);  // 32-bit field, wraps
            r->bitspersample =
                (m_bitsPerSample <= 0 || m_bitsPerSample % 8 != 0 || m_bitsPerSample > 64) ? 16 : m_bitsPerSample;
        }
        r->timestamp = ClockMs(m_audioClock);
        double duration = GetAudioFrameDuration(r);
        // Used when no duration could be worked out. The block size is then read as a number of
        // samples: 1024 at 44100 Hz gives about 23.2 ms.
        if (duration > -1e-7 && duration < 1e-7 && m_samplesPerSec > 0)
            duration = m_blockAlign * 1000.0 / m_samplesPerSec;
        m_audioClock += duration;
        r->frameseq = m_audioCounter++;
    }
    return true;
}

// Divides both numbers by ten until each fits 16 bits, which nearly keeps their ratio:
// 10000000/333667 becomes 10000/333.
bool CAVIStream::DealRate(uint32_t& rate, uint32_t& scale)
{
    uint32_t r = rate, s = scale;
    while (r > 65535 || s > 65535) {
        // Another division would turn a number below ten into zero, so it gives up and leaves the
        // caller's pair unchanged.
        if (r < 10 || s < 10) {
            FS_LOG(FS_LOG_WARN, kSource, "Rate is Error, rateValue:%u,rateDenominator:%u", rate, scale);
            return false;
        }
        r /= 10;
        s /= 10;
    }
    rate = r;
    scale = s;
    return true;
}

} // namespace FrameSift
} // namespace Tarvo
