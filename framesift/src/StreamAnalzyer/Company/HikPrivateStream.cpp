/*
 * Finds media headers and block groups in buffered data and delivers one record for each video or
 * audio block. Every group is walked twice: the first walk only finds where it ends, and the
 * second builds and delivers its frames. The media header supplies codecs and audio settings, the
 * group header supplies picture size, rate and time, and both are kept in members that the frame
 * builder reads. If bytes run out during the first walk, the group stays buffered and the position
 * reached is remembered for the next call. Single video blocks can also be read from a caller's
 * record, using the same members.
 */
#include "StreamAnalzyer/Company/HikPrivateStream.h"

#include <cstring>

#include "Tools/FSError.h"
#include "Tools/FSTools.h"

namespace Tarvo {
namespace FrameSift {

bool GetHikPictureSize(uint32_t code, const uint8_t* media4, int32_t* width, int32_t* height)
{
    struct Size {
        uint32_t code;
        int32_t w, palH, ntscH;
    };
    // A height of 0 marks a code that has no picture size for that system, such as 0x1006 with the
    // 0x1001 system word.
    static const Size kSizes[] = {
        {0x1001, 352, 288, 240}, {0x1002, 176, 144, 128}, {0x1003, 704, 576, 480}, {0x1004, 704, 288, 240},
        {0x1005, 96, 80, 64},    {0x1006, 320, 0, 240},   {0x1007, 160, 0, 128},   {0x1008, 528, 384, 320},
    };
    for (const Size& s : kSizes) {
        if (s.code != code) continue;
        if (!media4) return false;
        const uint16_t system = ReadLe16(media4 + 18);
        int32_t h = 0;
        if (system == 0x1001) h = s.palH;
        else if (system == 0x1002) h = s.ntscH;
        // Reached with 0 for an unknown system word, as in a zeroed media header, or for a table
        // entry without a height; the outputs stay untouched.
        if (h == 0) return false;
        if (width) *width = s.w;
        if (height) *height = h;
        return true;
    }
    // Not a table code, so the value holds the size itself: 0x024002C0 gives width 0x2C0 = 704 and
    // height 0x240 = 576.
    if (width) *width = static_cast<int32_t>(code & 0xFFFF);
    if (height) *height = static_cast<int32_t>(code >> 16);
    return true;
}

bool IsHikPrivateHeader(const uint8_t* h, int32_t* width, int32_t* height, const uint8_t* media4)
{
    if (!h || ReadLe32(h) != 1) return false;
    const uint32_t cls = ReadLe32(h + 12);
    const uint32_t blocks = ReadLe32(h + 16);
    // The block count is stored with 0x1000 added. Smaller values must go before the unsigned
    // subtraction, which would wrap.
    if (blocks < 0x1000) return false;
    const uint32_t count = blocks - 0x1000;
    if (!((cls == 0x1000 && count <= 3) || (cls == 0x1001 && count <= 6))) return false;
    const uint32_t kind = ReadLe32(h + 24);
    if (!((kind >= 0x1001 && kind <= 0x1007) || (kind >= 0x2001 && kind <= 0x3001))) return false;
    int32_t w = 0, ht = 0;
    const bool sized = GetHikPictureSize(ReadLe32(h + 20), media4, &w, &ht);
    // Only class 0x1000 needs a picture size. A class 0x1001 header passes without one and reports
    // 0 x 0, which makes the block check use its general size limit.
    if (cls == 0x1000 && !sized) return false;
    if (width) *width = sized ? w : 0;
    if (height) *height = sized ? ht : 0;
    return true;
}

int CheckHikBlockType(const uint8_t* b, int32_t width, int32_t height)
{
    if (!b) return 0;
    const uint32_t type = ReadLe16(b);
    const uint32_t size = ReadLe32(b + 16);
    uint64_t limit = 0;
    // The limit is one and a half bytes per pixel, for example 704 x 576 x 3 / 2 = 608256 bytes.
    // The product is formed in 64 bits because width and height may each be as large as 65535.
    if (type >= 0x1003 && type <= 0x1005) {
        // Without a picture size the block is bounded only by the longest frame.
        limit = (width > 0 && height > 0) ? static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3 / 2
                                          : static_cast<uint64_t>(kMaxVendorFrame);
    } else if (type == 0x1001 || type == 0x1002) {
        limit = 1024;
    } else if (type == 0x2001 || type == 0x2002 || (type >= 0x3001 && type <= 0x3003)) {
        limit = 5120;
    } else {
        return 0;
    }
    if (size > limit) return 0;
    // The low byte is folded to 1, so 0x1001 to 0x1005 all give 0x1001 and audio and video share
    // one result. Callers must look at the type word itself to tell them apart.
    return static_cast<int>((type & 0xFF00) | 1);
}

int HikAudioEncodeType(int code, int32_t* bitspersec)
{
    // Cleared first, so that a rate from an earlier header cannot survive a code that implies
    // none.
    if (bitspersec) *bitspersec = 0;
    switch (code) {
    case 0x1000: case 0x1001: return 13;
    case 0x1002: case 0x7290: return 8;
    case 0x1011: if (bitspersec) *bitspersec = 16000; return 34;
    case 0x1012: if (bitspersec) *bitspersec = 24000; return 34;
    case 0x1013: if (bitspersec) *bitspersec = 32000; return 34;
    case 0x2000: return 33;
    case 0x3000: return 15;
    case 0x7110: return 22;
    case 0x7111: return 14;
    case 0x7221: return 25;
    default: return 0;
    }
}

CHikPrivateStream::CHikPrivateStream()
{
    std::memset(m_media4, 0, sizeof m_media4);
    std::memset(m_mediaI, 0, sizeof m_mediaI);
    std::memset(m_group, 0, sizeof m_group);
}

CHikPrivateStream::~CHikPrivateStream() = default;

// Needs 40 readable bytes. The form that is not "IMKH" leaves the video type as it was, and "IMKH"
// leaves m_media4 as it was, so size codes in group headers still depend on the other form.
void CHikPrivateStream::ReadMediaHeader(const uint8_t* h)
{
    m_mediaSeen = true;
    if (std::memcmp(h, "IMKH", 4) == 0) {
        std::memcpy(m_mediaI, h, kHikMediaHeaderSize);
        switch (ReadLe16(h + 10)) {
        case 2: m_videoType = 9; break;
        case 3: m_videoType = 1; break;
        case 4: m_videoType = 3; break;
        default: m_videoType = 129; break;
        }
        m_audioType = HikAudioEncodeType(ReadLe16(h + 12), &m_bitRate);
        m_channels = h[14];
        m_bits = h[15];
        m_sampleRate = static_cast<int32_t>(ReadLe32(h + 16));
        // Replaces the rate implied by the audio code with the one stored in the header, even when
        // that is 0.
        m_bitRate = static_cast<int32_t>(ReadLe32(h + 20));
    } else {
        std::memcpy(m_media4, h, kHikMediaHeaderSize);
        m_audioType = HikAudioEncodeType(ReadLe16(h + 32), &m_bitRate);
        // The channel count is stored with 0x1000 added: 0x1001 means one channel, and anything
        // below 0x1000 is taken as none.
        m_channels = ReadLe16(h + 20) >= 0x1000 ? ReadLe16(h + 20) - 0x1000 : 0;
        m_bits = ReadLe16(h + 22);
        m_sampleRate = static_cast<int32_t>(ReadLe32(h + 24));
    }
}

bool CHikPrivateStream::IsGroupAt(CLogicData* data, int p, int n)
{
    if (p + kHikGroupHeaderSize > n) return false;
    const uint8_t* h = data->GetData(p, kHikGroupHeaderSize);
    // Before a "4HKH"/"4MSH" header the copy is zeros: size codes cannot be decoded.
    return h && IsHikPrivateHeader(h, nullptr, nullptr, m_media4);
}

int CHikPrivateStream::ParseData(CLogicData* data, IFrameCallBack* sink) { return Parse(data, sink, false); }

int CHikPrivateStream::FlushData(CLogicData* data, IFrameCallBack* sink)
{
    // The last group has nothing behind it: it is read without looking further.
    if (!data || !sink) return FS_ERR_PARAM;
    static const uint8_t kNone[1] = {0};
    data->SetInputData(kNone, 0);
    Parse(data, sink, true);
    data->Reset();
    // Stream positions from before the reset must not be matched against later data.
    m_walkGroup = -1;
    return FS_OK;
}

// With `final` set, missing bytes end a group instead of making it wait, so the complete blocks of
// a cut-off last group are still delivered.
int CHikPrivateStream::Parse(CLogicData* data, IFrameCallBack* sink, bool final)
{
    if (!data || !sink) return FS_ERR_PARAM;
    m_sink = sink;
    BeginParse();
    const int n = data->Size();
    int p = 0;
    int consumed = 0;  // end of the last header or group taken: never scanned again
    while (p < n) {
        if (p + 4 <= n) {
            const uint8_t* m = data->GetData(p, 4);
            if (m && (std::memcmp(m, "4HKH", 4) == 0 || std::memcmp(m, "4MSH", 4) == 0 ||
                      std::memcmp(m, "IMKH", 4) == 0)) {
                // A media header cut off by the end of the data is kept from its first byte and
                // read whole on a later call.
                if (p + kHikMediaHeaderSize > n) {
                    EndParse();
                    return data->SaveRemain(p);
                }
                ReadMediaHeader(data->GetData(p, kHikMediaHeaderSize));
                p += kHikMediaHeaderSize;
                consumed = p;
                continue;
            }
        }
        if (p + kHikGroupHeaderSize > n) break;
        const uint8_t* g = data->GetData(p, kHikGroupHeaderSize);
        int32_t w = 0, h = 0;
        // A mismatch moves the scan by a single byte, so a group is found at any alignment after
        // damaged or foreign data.
        if (!g || ReadLe32(g) != 1 || !IsHikPrivateHeader(g, &w, &h, m_media4)) {
            ++p;
            continue;
        }
        // The whole group must be there before any of it is delivered.
        const int count = static_cast<int>(ReadLe32(g + 16) - 0x1000);
        int q = p + kHikGroupHeaderSize;
        int counted = 0;
        // A walk that waited for bytes goes on where it stopped.
        if (m_walkGroup == data->Base() + p) {
            const int64_t resume = m_walkQ - data->Base();
            if (resume >= q && resume <= n) {
                q = static_cast<int>(resume);
                counted = m_walkCounted;
            }
        }
        bool wait = false, giveUp = false;
        while (counted < count) {
            if (q - p > kMaxGroup) {
                giveUp = true;
                break;
            }
            // Whether a group header starts here can only be told with its 48 bytes.
            if (q + (final ? kHikBlockHeaderSize : kHikGroupHeaderSize) > n) {
                wait = !final;
                break;
            }
            if (IsGroupAt(data, q, n)) break;  // the next group: this one ends early
            const uint8_t* b = data->GetData(q, kHikBlockHeaderSize);
            if (!CheckHikBlockType(b, w, h)) {
                // Bytes that form no acceptable block header are stepped over one at a time and do
                // not count as a block.
                ++q;
                continue;
            }
            const int64_t end = static_cast<int64_t>(q) + kHikBlockHeaderSize + ReadLe32(b + 16);
            // The block's payload is incomplete. q stays on its header, so a resumed walk checks
            // this block again and has not yet counted it.
            if (end > n) {
                wait = !final;
                break;
            }
            q = static_cast<int>(end);
            ++counted;
        }
        // The supposed group header is dropped and the search goes on one byte behind it; nothing
        // of it has been delivered.
        if (giveUp) {
            m_walkGroup = -1;
            ++p;
            continue;
        }
        // The buffer is kept from the group header, not from q, because the second walk needs
        // every block again from the start.
        if (wait) {
            m_walkGroup = data->Base() + p;
            m_walkQ = data->Base() + q;
            m_walkCounted = counted;
            EndParse();
            return data->SaveRemain(p);
        }
        m_walkGroup = -1;
        // Must come before the blocks are built: BuildFrame takes rate, time and picture size from
        // these members.
        std::memcpy(m_group, g, kHikGroupHeaderSize);
        m_width = w;
        m_height = h;
        const int groupEnd = q;
        q = p + kHikGroupHeaderSize;
        counted = 0;
        // Makes the same choices as the first walk, now bounded by groupEnd, which leaves out a
        // block whose payload was cut off in the final pass.
        while (counted < count && q < groupEnd) {
            if (IsGroupAt(data, q, n)) break;
            const uint8_t* b = data->GetData(q, kHikBlockHeaderSize);
            const int kind = CheckHikBlockType(b, w, h);
            if (!kind) {
                ++q;
                continue;
            }
            const int size = static_cast<int>(ReadLe32(b + 16));
            ++counted;
            // Audio and video blocks become frames. The 0x2001 and 0x3001 kinds use up a place in
            // the group's count but are only passed over.
            if (kind == 0x1001) {
                FS_FRAME_RECORD r;
                FS_FRAME_EXT e;
                std::memset(&r, 0, sizeof r);
                std::memset(&e, 0, sizeof e);
                if (BuildFrame(data, q, &r, &e)) {
                    // The offset is 20 when the body starts behind the block header and 0 when the
                    // body is the whole block.
                    const int64_t bodyOffset = r.framebody - r.framedata;
                    data->SetFramePos(q + bodyOffset, q);
                    DeliverFrame(&r, &e);
                }
            }
            q += kHikBlockHeaderSize + size;
        }
        p = groupEnd;
        consumed = p;
    }
    EndParse();
    // Hold back what may begin a media header or a group header.
    int keep = p - 3 < consumed ? consumed : p - 3;
    if (keep > n) keep = n;
    return keep < n ? data->SaveRemain(keep) : data->ConsumeAll();
}

// Expects a block that CheckHikBlockType has accepted and a group header already stored in
// m_group. Video and audio frames are numbered separately, both from 1.
bool CHikPrivateStream::BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    const uint8_t* b = data->GetData(start, kHikBlockHeaderSize);
    if (!b) return false;
    const uint32_t type = ReadLe16(b);
    const int size = static_cast<int>(ReadLe32(b + 16));
    uint8_t* frame = data->GetData(start, kHikBlockHeaderSize + size);
    if (!frame) return false;
    r->streamtype = 144;
    r->width = m_width;
    r->height = m_height;
    // The rate is stored with 0x1000 added, so 0x1019 gives 25.
    r->rate = static_cast<int32_t>(ReadLe32(m_group + 28)) - 0x1000;
    const FSDateTime t = UnpackDateTime(ReadLe32(m_group + 44));
    r->year = t.year;
    r->month = t.month;
    r->day = t.day;
    r->hour = t.hour;
    r->minute = t.minute;
    r->second = t.second;
    r->deinterlace = (ReadLe32(b + 8) & 0x20) ? 0 : 2;
    r->framedata = frame;
    r->framedatalen = kHikBlockHeaderSize + size;
    r->framebody = frame + kHikBlockHeaderSize;
    r->framebodylen = size;
    if (type >= 0x1003 && type <= 0x1005) {
        r->frametype = FS_FRAME_VIDEO;
        r->framesubtype = static_cast<int32_t>(type - 0x1003);
        r->encodetype = m_videoType;
        r->frameseq = m_videoSeq++;
        // Payload that does not begin with the start code 00 00 00 01 is handed on together with
        // its block header, so the body then equals the whole frame.
        if (!(size >= 4 && ReadBe32(r->framebody) == 1)) {
            r->framebody = r->framedata;
            r->framebodylen = r->framedatalen;
        }
    } else {
        r->frametype = FS_FRAME_AUDIO;
        r->encodetype = m_audioType;
        r->frameseq = m_audioSeq++;
        r->samplespersec = m_sampleRate;
        r->bitspersample = m_bits;
        r->channels = m_channels;
        r->bitspersec = m_bitRate;
    }
    return true;
}

void CHikPrivateStream::DeliverFrame(FS_FRAME_RECORD* record, FS_FRAME_EXT*)
{
    if (m_sink) m_sink->OnFrame(record, nullptr);
}

// `caller` is only tested for null. A leading group header replaces the stored one and its size,
// and both stay in force for later blocks that come without a header.
int CHikPrivateStream::ParseOneFrame(const void* caller, FS_FRAME_RECORD* r)
{
    if (!caller || !r || !r->framedata || r->framedatalen < kHikGroupHeaderSize) return FS_ERR_PARAM;
    uint8_t* p = r->framedata;
    int n = r->framedatalen;
    int32_t w = m_width, h = m_height;
    if (IsHikPrivateHeader(p, &w, &h, m_media4)) {
        std::memcpy(m_group, p, kHikGroupHeaderSize);
        m_width = w;
        m_height = h;
        p += kHikGroupHeaderSize;
        n -= kHikGroupHeaderSize;
    }
    if (n < kHikBlockHeaderSize) return FS_ERR_PARAM;
    const int kind = CheckHikBlockType(p, m_width, m_height);
    const uint32_t type = ReadLe16(p);
    // Audio blocks share the kind 0x1001, so the type range is needed to let only video through.
    if (kind != 0x1001 || type < 0x1003 || type > 0x1005) return FS_ERR_PARAM;
    r->frametype = FS_FRAME_VIDEO;
    r->framesubtype = static_cast<int32_t>(type - 0x1003);
    // The body begins at the block header, not behind it, and runs to the end of the data handed
    // over.
    r->framebody = p;
    r->framebodylen = n;
    r->width = m_width;
    r->height = m_height;
    r->rate = static_cast<int32_t>(ReadLe32(m_group + 28)) - 0x1000;
    r->deinterlace = (ReadLe32(p + 8) & 0x20) ? 0 : 2;
    r->encodetype = 129;
    r->frameseq = m_videoSeq++;
    return FS_OK;
}

} // namespace FrameSift
} // namespace Tarvo
