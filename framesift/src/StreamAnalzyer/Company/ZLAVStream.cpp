/*
 * Reads ZLAV frames into records, decrypts them where a key allows it, and verifies them.
 * IsFrameHead notes which magic was met, BuildFrame uses that to tell a frame from a stray tail
 * and unpacks header, items and payload, and CheckFrame then tests the result. They must run in
 * that order, because m_magic, m_checkItem and m_kindDetail pass findings from one to the next.
 * Picture fields missing from dependent frames come from the last saved key picture, and decrypted
 * or copied bytes are held in m_copies.
 */
#include "StreamAnalzyer/Company/ZLAVStream.h"

#include <cstring>
#include <vector>

#include "StreamAnalzyer/Company/VendorVideo.h"
#include "StreamAnalzyer/KLAVFormat.h"
#include "StreamAnalzyer/KlavItemFields.h"
#include "Tools/FSError.h"
#include "Tools/FSTools.h"

namespace Tarvo {
namespace FrameSift {

namespace {
constexpr uint32_t kHead = 0x5A4C4156;  // "ZLAV"
constexpr uint32_t kTail = 0x7A6C6176;  // "zlav"
constexpr int kHeaderSize = 24;
constexpr int kTailSize = 8;

// Adds header bytes 0 to 22 modulo 256, so a total of 300 gives 44; byte 23 of the header must
// hold the same value.
uint8_t Sum23(const uint8_t* h)
{
    uint8_t s = 0;
    for (int i = 0; i < 23; ++i) s = static_cast<uint8_t>(s + h[i]);
    return s;
}

void MapKind(uint8_t kind, uint8_t detail, FS_FRAME_RECORD* r)
{
    switch (kind) {
    case 0xFD:
        r->frametype = FS_FRAME_VIDEO;
        r->framesubtype = detail == 1 ? 18 : detail == 2 ? 20 : 0;
        break;
    case 0xFC:
        r->frametype = FS_FRAME_VIDEO;
        r->framesubtype = detail == 1 ? 19 : 1;
        break;
    case 0xFE: r->frametype = FS_FRAME_VIDEO; r->framesubtype = 2; break;
    case 0xFB: r->frametype = FS_FRAME_VIDEO; r->framesubtype = 8; break;
    case 0xF0: r->frametype = FS_FRAME_AUDIO; r->framesubtype = 0; break;
    case 0xF1: {
        r->frametype = FS_FRAME_DATA;
        static const int kData[15] = {15, 0, 0, 0, 0, 7, 0, 0, 13, 12, 10, 9, 17, 14, 11};
        // A detail above 14 leaves framesubtype as the caller had it; detail 5 gives 7.
        if (detail <= 14) r->framesubtype = kData[detail];
        break;
    }
    case 0x55:
        r->frametype = FS_FRAME_DATA;
        // Detail 0 becomes 256, a value no one-byte detail can take.
        r->framesubtype = detail == 0 ? 256 : detail;
        break;
    default: r->frametype = FS_FRAME_UNKNOWN; break;
    }
}

// The bit-rate codes this format knows of (the KLAV table's first two).
int ZlavBitRate(int code) { return code == 1 ? 16000 : code == 2 ? 32000 : 0; }
} // namespace

// Needs 24 readable bytes at h. The magic is not compared here, so the caller has to match it; a
// length of exactly 0xA00000 still passes.
bool IsValidZLAVHeader(const uint8_t* h)
{
    if (!h) return false;
    const uint8_t k = h[4];
    if (!(k == 0x80 || k == 0xF0 || k == 0xF1 || (k >= 0xFB && k <= 0xFE))) return false;
    if (ReadLe32(h + 12) > 0xA00000) return false;
    return h[23] == Sum23(h);
}

CZLAVStream::CZLAVStream() { std::memset(&m_savedI, 0, sizeof m_savedI); }
CZLAVStream::~CZLAVStream() = default;

int CZLAVStream::SetDecryptKey(int keyType, const uint8_t* key, int keyLength)
{
    // For a keyType other than 1 the key is not touched, so one set earlier stays in use.
    return keyType == 1 && m_aes.SetKey(key, keyLength) ? FS_OK : FS_ERR_PARAM;
}

// Besides answering, it records the magic that BuildFrame branches on. IsNextFrameHead must stay
// free of this effect, or a look at the following bytes would change how the current head is read.
bool CZLAVStream::IsFrameHead(uint32_t w)
{
    if (w != kHead && w != kTail) return false;
    m_magic = w;
    return true;
}

bool CZLAVStream::IsNextFrameHead(uint32_t w) { return w == kHead || w == kTail; }

// Walks the extLength bytes of items behind the header, passing each to the shared reader first
// and to the switch only when that declines it. Facts that depend on the payload length are left
// as flags for BuildFrame, since framebodylen is not known yet.
void CZLAVStream::ReadItems(const uint8_t* f, int extLength, FS_FRAME_RECORD* r, FS_FRAME_EXT* e)
{
    const uint8_t* items = f + kHeaderSize;
    int pos = 0;
    while (pos < extLength) {
        const uint8_t* it = items + pos;
        const uint8_t type = it[0];
        int size;
        if (type >= 0xB0) {
            // The size is in the second byte, which must itself lie inside the item area before it
            // is read.
            if (pos + 2 > extLength) break;
            size = it[1] == 0 ? 4 : it[1];
        } else {
            size = KlavItems::FixedLength(type);
        }
        if (pos + size > extLength) break;  // an item never reads past the item area
        int extra = 0;
        if (ReadSharedKlavItem(it, r, e)) {
            pos += size;
            continue;
        }
        switch (type) {
        case 0x81: ReadKlavVideoCodecItem(it, r); break;
        case 0x83:
        case 0x8C: ReadKlavAudioItem(it, ZlavBitRate, r); break;
        // Stored as an offset from the frame start, not a pointer, because BuildFrame may later
        // point framedata at a decrypted copy.
        case 0x88: m_checkItem = kHeaderSize + pos; break;
        case 0x89:
            ReadKlavEncryptItem(it, r);
            m_item89 = true;  // encryptlen follows the payload length
            break;
        case 0x94:
            ReadKlavSvcItem(it, r);
            // Replaces the 150 that BuildFrame set before the items were read.
            r->streamtype = 13;
            break;
        case 0x95:
            ReadKlavEncryptItem(it, r);
            m_item95 = true;
            break;
        case 0x99: {
            // The table follows the item itself: counts of 2 and 3 add 96 bytes. If it would run
            // past the item area, setting pos to extLength ends the walk.
            const int table = it[1] * it[2] * 16;
            if (pos + size + table > extLength) {
                pos = extLength;
                continue;
            }
            ReadKlavBlocksItem(it, kHeaderSize + pos, e);
            extra = table;
            break;
        }
        case 0x9C: {
            const int length = ReadLe16(it + 4);
            if (pos + size + length > extLength) {
                pos = extLength;
                continue;
            }
            ReadKlavSignatureItem(it, m_copies, e);
            extra = length;
            break;
        }
        case 0xB0:
        case 0xB1:
        case 0xB2:
        case 0xB3:
            // An item too short for its fields is passed over.
            ReadKlavTaggedItem(it, size, m_copies, r, e);
            break;
        default: break;
        }
        pos += size + extra;
    }
}

bool CZLAVStream::BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* r, FS_FRAME_EXT* e)
{
    if (m_magic == kTail) {
        r->framedatalen = 4;
        r->valid = FS_VALID_STRAY_TAIL;
        r->framedata = r->framebody = data->GetData(start, 4);
        return true;
    }
    const uint8_t* h = data->GetData(start, kHeaderSize);
    if (!h) return false;
    // Counts the whole frame, from the head magic through the 8-byte tail. With 16 bytes of items
    // the smallest accepted value is 24 + 16 + 8 = 48.
    const uint32_t length = ReadLe32(h + 12);
    const int extLength = h[22];
    // A damaged header, or one whose length cannot hold its own items and tail (it would
    // not move the scan on), is passed in 4-byte steps.
    if (h[23] != Sum23(h) || length < 1 || length >= kMaxLength ||
        length < static_cast<uint32_t>(kHeaderSize + extLength + kTailSize)) {
        MakeSkipRecord(r);
        return true;
    }
    const uint8_t* src = data->GetData(start, static_cast<int>(length));
    // The frame is not fully buffered; the per-frame members below have not been changed yet.
    if (!src) return false;
    // Reset for each frame, otherwise CheckFrame could apply an item of an earlier frame to this
    // one.
    m_checkItem = -1;
    m_item89 = m_item95 = false;
    // The raw detail is kept because MapKind loses it: for kind 0xF1, details 1 and 6 both map to
    // 0.
    m_kindDetail = h[5];
    MapKind(h[4], h[5], r);
    r->frameseq = static_cast<int32_t>(ReadLe32(h + 8));
    r->timestamp = ReadLe16(h + 20);
    const FSDateTime t = UnpackDateTime(ReadLe32(h + 16));
    r->year = t.year;
    r->month = t.month;
    r->day = t.day;
    r->hour = t.hour;
    r->minute = t.minute;
    r->second = t.second;
    r->streamtype = 150;
    r->framedatalen = static_cast<int32_t>(length);
    r->framedata = const_cast<uint8_t*>(src);
    ReadItems(src, extLength, r, e);
    if (r->encodetype == 1 || r->encodetype == 2) r->deinterlace = 2;
    r->framebody = r->framedata + kHeaderSize + extLength;
    // For a length of 1000 and 16 bytes of items, the payload starts at 40 and is 952 long, ending
    // where the tail begins at 992.
    r->framebodylen = static_cast<int32_t>(length) - extLength - kHeaderSize - kTailSize;
    if (r->frametype == FS_FRAME_VIDEO) {
        const int st = r->framesubtype;
        // These subtypes carry their own picture fields and become the source for 1, 2 and 19.
        // Until one has been seen the saved fields are zero. Subtype 8 neither saves nor takes
        // anything.
        if (st == 0 || st == 18 || st == 20) {
            m_savedI = *r;
        } else if (st == 1 || st == 2 || st == 19) {
            r->encodetype = m_savedI.encodetype;
            r->deinterlace = m_savedI.deinterlace;
            r->width = m_savedI.width;
            r->height = m_savedI.height;
            r->rate = m_savedI.rate;
            r->ratevalue = m_savedI.ratevalue;
            r->ratedenominator = m_savedI.ratedenominator;
            r->rotationangle = m_savedI.rotationangle;
        }
    }
    const bool item89 = m_item89;
    const bool item95 = m_item95;
    // An 0x89 item covers the whole payload, so this overrides any length an item gave. It does
    // not by itself lead to decryption below; that takes an 0x95 item.
    if (item89) r->encryptlen = r->framebodylen;
    if (item95 && r->encrypttype == 1 && r->encryptlen != 0 && m_aes.HasKey()) {
        // The caller's bytes are never written: the frame is decrypted in a copy.
        uint8_t* copy = m_copies.AddCopy(src, static_cast<int>(length));
        if (copy) {
            // Taken before framedata is replaced, so the body pointer lands at the same place in
            // the copy. If decryption fails, the frame goes on with its bytes as received.
            const int64_t bodyOffset = r->framebody - r->framedata;
            r->framedata = copy;
            r->framebody = copy + bodyOffset;
            DecryptFrame(r);
        }
    }
    return true;
}

// Decrypts in place, so framebody must point to writable memory; BuildFrame passes its own copy.
// The payload is changed only after the cipher has succeeded.
bool CZLAVStream::DecryptFrame(FS_FRAME_RECORD* r)
{
    if (!r || r->encrypttype != 1 || !m_aes.HasKey() || !r->framebody) return false;
    // The region is bounded by the payload it lies in.
    const int offset = r->encryptoffset;
    if (offset >= r->framebodylen || r->encryptlen <= 0) return false;
    int length = r->encryptlen;
    // With a payload of 952 and an offset of 100, a stated length of 2000 is cut to 852.
    if (length > r->framebodylen - offset) length = r->framebodylen - offset;
    uint8_t* region = r->framebody + offset;
    std::vector<uint8_t> out(static_cast<size_t>(length) + 16);
    int outLength = static_cast<int>(out.size());
    if (!m_aes.Decrypt(region, length, out.data(), &outLength)) return false;
    // Only whole 16-byte blocks are written back: an output of 100 bytes yields 96, and the rest
    // of the region keeps its former bytes.
    const int whole = outLength - outLength % 16;
    std::memcpy(region, out.data(), static_cast<size_t>(whole < length ? whole : length));
    return true;
}

// Reports gaps in the video numbering, then tests the frame from the outside in: tail magic,
// header sum, repeated length, payload check, picture prefix. The first failing test sets valid
// and ends the method.
void CZLAVStream::CheckFrame(CLogicData*, int, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    if (r->frametype == FS_FRAME_VIDEO && r->matotalchannels == 0) {
        const int32_t seq = r->frameseq;
        // After 5, a frame numbered 8 sends a notice numbered 7 first; a repeated 5 or the first
        // frame of all (-1) sends none.
        if (m_lastVideoSeq != -1 && seq != m_lastVideoSeq + 1 && seq != m_lastVideoSeq && m_sink) {
            FS_FRAME_RECORD notice;
            std::memset(&notice, 0, sizeof notice);
            notice.frametype = r->frametype;
            notice.frameseq = seq - 1;
            notice.valid = FS_VALID_FRAMES_MISSING;
            m_sink->OnFrame(&notice, nullptr);
        }
        m_lastVideoSeq = seq;
    }
    const uint8_t* f = r->framedata;
    const int length = r->framedatalen;
    // The 8-byte tail is the magic followed by the frame length again, which is compared further
    // down.
    if (ReadBe32(f + length - kTailSize) != kTail) {
        r->valid = FS_VALID_HEAD_DAMAGED;
        return;
    }
    if (f[23] != Sum23(f)) {
        r->valid = FS_VALID_HEADER_SUM;
        return;
    }
    if (ReadLe32(f + length - 4) != static_cast<uint32_t>(length)) {
        r->valid = FS_VALID_TAIL_LENGTH;
        return;
    }
    // Skipped whenever encrypttype is set, even if BuildFrame has already decrypted the payload.
    if (m_checkItem >= 0 && r->encrypttype == 0) {
        const uint8_t* it = f + m_checkItem;
        if (KlavPayloadCheck(it[7], r->framebody, r->framebodylen) != ReadLe32(it + 1)) {
            r->valid = FS_VALID_PAYLOAD_CHECK;
            return;
        }
    }
    // Such a payload starts with 12 bytes of its own: a tag, a CRC and the data length. An unknown
    // tag keeps the subtype MapKind chose.
    if (m_kindDetail == 6) {
        const uint8_t* b = r->framebody;
        if (r->framebodylen < 12) {
            r->valid = FS_VALID_PICTURE_CHECK;
            return;
        }
        if (std::memcmp(b, "BMP ", 4) == 0) r->framesubtype = 6;
        else if (std::memcmp(b, "JPEG", 4) == 0) r->framesubtype = 5;
        else if (std::memcmp(b, "TEXT", 4) == 0) r->framesubtype = 4;
        const uint32_t crc = ReadLe32(b + 4);
        const uint32_t dataLength = ReadLe32(b + 8);
        // Added in 64 bits so that a huge dataLength cannot wrap around and match; a payload of
        // 5012 needs exactly 5000 here.
        if (static_cast<int64_t>(dataLength) + 12 != r->framebodylen) {
            r->valid = FS_VALID_PICTURE_CHECK;
            return;
        }
        r->framebody += 12;
        r->framebodylen = static_cast<int32_t>(dataLength);
        // The CRC covers only the data behind the prefix, so the body must be moved first; on a
        // mismatch it stays moved.
        if (Crc32(r->framebody, r->framebodylen) != crc) r->valid = FS_VALID_PICTURE_CHECK;
    }
}

} // namespace FrameSift
} // namespace Tarvo
