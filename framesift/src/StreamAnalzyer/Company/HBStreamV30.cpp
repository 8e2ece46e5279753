/*
 * Reads frames whose header gives a kind, a codec and two lengths, and fills in video details from
 * a 24-byte extension behind it. BuildFrame handles audio itself and passes video to ReadVideo,
 * which calls ReadTexts for kind 1 only. Texts handed out through the frame extension are copies
 * in m_texts and last until the next BeginParse or the destructor.
 */
#include "StreamAnalzyer/Company/HBStreamV30.h"

#include <cstring>
#include <ctime>

#include "StreamAnalzyer/Company/VendorVideo.h"

namespace Tarvo {
namespace FrameSift {

namespace {

constexpr int kHeaderSize = 16;
constexpr int kExtensionSize = 24;
constexpr int kRecordHead = 16;
constexpr int kTextStart = 14;

uint32_t LE24(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)); }

// UTC calendar fields of a time in seconds; false when the time has no calendar date.
bool UtcFields(int64_t seconds, FS_FRAME_RECORD* r)
{
    const time_t t = static_cast<time_t>(seconds);
    // Where time_t is narrower than 64 bits the cast may lose bits; comparing back catches that.
    // The record is written only after both checks, so a failure leaves its date untouched.
    if (static_cast<int64_t>(t) != seconds) return false;
    struct tm fields {};
    if (!gmtime_r(&t, &fields)) return false;
    r->year = fields.tm_year + 1900;
    r->month = fields.tm_mon + 1;
    r->day = fields.tm_mday;
    r->hour = fields.tm_hour;
    r->minute = fields.tm_min;
    r->second = fields.tm_sec;
    return true;
}

} // namespace

CHBStreamV30::~CHBStreamV30() { m_texts.FreeAll(); }

void CHBStreamV30::BeginParse() { m_texts.FreeAll(); }

void CHBStreamV30::DeliverFrame(FS_FRAME_RECORD* record, FS_FRAME_EXT* ext)
{
    // Set here rather than in BuildFrame, so that skip records passing through carry the stream
    // type too.
    record->streamtype = kStreamType;
    CStreamParseBase::DeliverFrame(record, ext);
}

int CHBStreamV30::VideoEncodeType(int code)
{
    if (code >= 0 && code <= 3) return 2;
    if (code == 4 || code == 5) return 12;
    if (code == 29) return 3;
    if (code == 30 || code == 31) return 1;
    return 0;
}

int CHBStreamV30::AudioEncodeType(int code)
{
    static const int kTypes[] = {7, 14, 35, 30, 16, 22};
    return code >= 0 && code < 6 ? kTypes[code] : 0;
}

bool CHBStreamV30::BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* r, FS_FRAME_EXT* ext)
{
    const uint8_t* h = data->GetData(start, kHeaderSize);
    if (!h) return false;
    // The low three bits are the kind and the upper five the codec: 0x21 is kind 1 with code 4,
    // which VideoEncodeType turns into 12.
    const int kind = h[6] & 0x07;
    const int code = h[6] >> 3;
    if (kind > 4) {
        // No frame of this kind exists: the marker is skipped instead of holding the
        // stream (and every byte behind it) at this place for good.
        MakeSkipRecord(r);
        return true;
    }
    const int headerLength = ReadLe16(h + 4);
    // The header length is part of the sum, so the body starts at headerLength, not at the fixed
    // 16. A 16-bit and a 24-bit value cannot overflow here.
    const int64_t length = static_cast<int64_t>(headerLength) + LE24(h + 12);
    if (length < kHeaderSize) {
        MakeSkipRecord(r);
        return true;
    }
    uint8_t* f = FrameBytes(data, start, length);
    if (!f) return false;
    r->framedata = f;
    r->framedatalen = static_cast<int32_t>(length);
    r->framebody = f + headerLength;
    r->framebodylen = static_cast<int32_t>(LE24(f + 12));
    if (kind == 0) {
        r->encodetype = AudioEncodeType(code);
        // An unknown audio code leaves the frame type and sound format unset, but the record keeps
        // its length, so the scan can still pass over it.
        if (r->encodetype != 0) {
            r->frametype = FS_FRAME_AUDIO;
            r->channels = 1;
            r->bitspersample = 16;
            r->samplespersec = 8000;
        }
        return true;
    }
    return ReadVideo(f, static_cast<int>(length), data, start, r, ext);
}

bool CHBStreamV30::ReadVideo(const uint8_t* f, int frameLength, CLogicData* data, int start, FS_FRAME_RECORD* r,
                             FS_FRAME_EXT* ext)
{
    static const int kSubtypes[] = {FS_VIDEO_I, FS_VIDEO_P, FS_VIDEO_B, -1};
    const int kind = f[6] & 0x07;
    // The extension may lie past a short frame: it is read from the stream (pointers
    // handed out earlier stay readable until the next input).
    const uint8_t* x = data->GetData(start + kHeaderSize, kExtensionSize);
    if (!x) return false;
    r->frametype = FS_FRAME_VIDEO;
    // BuildFrame has ruled out kind 0 and kinds above 4, so the index stays within 0 to 3; kind 4
    // gives -1.
    r->framesubtype = kSubtypes[kind - 1];
    r->encodetype = VideoEncodeType(f[6] >> 3);
    const uint32_t w1 = ReadLe32(x);
    const uint32_t w2 = ReadLe32(x + 4);
    // Sizes are stored in units of four pixels: 480 in the top 14 bits of w1 is a width of 1920,
    // and 270 in the low 13 bits of w2 a height of 1080.
    r->width = static_cast<int32_t>((w1 >> 18) * 4);
    r->height = static_cast<int32_t>((w2 & 0x1FFF) * 4);
    r->rate = static_cast<int32_t>((w2 >> 13) & 0x7F);
    r->frameseq = static_cast<int32_t>(ReadLe32(x + 8));
    const uint64_t time = static_cast<uint64_t>(ReadLe32(x + 16)) | (static_cast<uint64_t>(ReadLe32(x + 20)) << 32);
    // The result is not needed: a time without a calendar date simply leaves the date fields as
    // they were.
    UtcFields(static_cast<int64_t>(time), r);
    // The low byte of w1 is the distance from the end of the header to the first record, so 24
    // puts it at offset 40, right behind the extension.
    if (kind == 1) ReadTexts(f, frameLength, kHeaderSize + static_cast<int>(w1 & 0xFF), f[7], ext);
    return true;
}

void CHBStreamV30::ReadTexts(const uint8_t* f, int frameLength, int at, int count, FS_FRAME_EXT* ext)
{
    // Records are read inside the frame only; one that does not fit ends the list.
    for (int k = 0; k < count; ++k) {
        if (at < 0 || at + kRecordHead > frameLength) return;
        const uint32_t word = ReadLe32(f + at);
        const int length = static_cast<int>(word & 0x7FF);
        const int type = static_cast<int>((word >> 11) & 0x1F);
        // The length includes the record's own 16-byte head. Refusing less also makes sure `at`
        // moves forward each round.
        if (length < kRecordHead || at + length > frameLength) return;
        if (type == 0) {
            const uint8_t* text = f + at + kTextStart;
            // The text ends at the first zero or at the end of the record: a word of 0x20 means
            // type 0 and length 32, which leaves at most 18 bytes of text.
            const void* zero = std::memchr(text, 0, static_cast<size_t>(length - kTextStart));
            const int textLength =
                zero ? static_cast<int>(static_cast<const uint8_t*>(zero) - text) : length - kTextStart;
            uint8_t* copy = textLength > 0 ? m_texts.AddCopy(text, textLength) : nullptr;
            // A later type 0 record replaces the text of an earlier one, and an empty text or a
            // failed copy leaves null with length 0.
            ext->itemB0len = static_cast<uint8_t>(copy ? textLength : 0);
            ext->itemB0data = copy;
        }
        at += length;
    }
}

} // namespace FrameSift
} // namespace Tarvo
