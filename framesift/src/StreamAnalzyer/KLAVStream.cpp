#include "StreamAnalzyer/KLAVStream.h"

#include <cstring>
#include <vector>

#include "Tools/FSBuildMode.h"
#include "Tools/FSLog.h"
#include "Tools/FSError.h"
#include "Tools/FSTools.h"
#include "StreamAnalzyer/KLAVFormat.h"
#include "StreamAnalzyer/KlavItemFields.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\StreamAnalzyer\\KLAVStream";

// Subtype 8 is in neither group: it can have its picture size read but neither supplies nor
// inherits stream properties.
bool IsVideoISubtype(int s) { return s == 0 || s == 18 || s == 20; }
bool IsVideoPSubtype(int s) { return s == 1 || s == 2 || s == 19; }

uint32_t Read24(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16); }
} // namespace

CKLAVStream::CKLAVStream()
{
    // Filling with 0xFF bytes makes each position -1, meaning the item is absent. ReadItems later
    // resets just the entries it used.
    std::memset(m_itemPos, 0xFF, sizeof m_itemPos);
    std::memset(m_checkItem, 0, sizeof m_checkItem);
}

CKLAVStream::~CKLAVStream() = default;

// The key types match the encrypttype values DecryptRange handles: 1 goes to AES, 8 to the key
// ring. Other types are refused.
int CKLAVStream::SetDecryptKey(int keyType, const uint8_t* key, int keyLength)
{
    if (keyType == 1) return m_aes.SetKey(key, keyLength) ? FS_OK : FS_ERR_PARAM;
    if (keyType == 8) return m_ring.SetKey(8, key, keyLength) ? FS_OK : FS_ERR_PARAM;
    return FS_ERR_PARAM;
}

// Remembers which mark matched, because BuildFrame treats a tail word found where a head should be
// as a stray tail.
bool CKLAVStream::IsFrameHead(uint32_t w)
{
    if (w == kKlavHeadWord || w == kKlavTailWord) {
        m_headWord = w;
        return true;
    }
    return false;
}

bool CKLAVStream::IsNextFrameHead(uint32_t w) { return w == kKlavHeadWord || w == kKlavTailWord; }

void CKLAVStream::SetFrameLength(int start, uint32_t window, int last, FS_FRAME_RECORD* r)
{
    // A frame that ends at a tail word also owns the four length bytes behind it, hence 5: one for
    // the byte at last and four for the length. Start 100 and last 227 give 132.
    if (window == kKlavTailWord)
        r->framedatalen = last - start + 5;
    else
        CStreamParseBase::SetFrameLength(start, window, last, r);
}

bool CKLAVStream::FindFrameEnd(CLogicData*, int, FS_FRAME_RECORD*) { return true; }

void CKLAVStream::BeginParse()
{
    m_copies.FreeAll();
    m_rebuiltData = nullptr;
}

// Walks the E bytes of items after the header, filling the record and noting where each tag was
// last seen. False means an item overruns the area or is malformed; fields read up to then stay
// set.
bool CKLAVStream::ReadItems(const uint8_t* frame, int E, int32_t frameType, FS_FRAME_RECORD* r, FS_FRAME_EXT* e)
{
    // Undoes just the entries the previous frame set, which avoids clearing the whole table for
    // each frame.
    for (int i = 0; i < m_itemTagCount; ++i) m_itemPos[m_itemTags[i]] = -1;
    m_itemTagCount = 0;
    m_encryptItemOffset = kItemNone;
    m_keyRingItemOffset = kItemNone;
    m_gmItemOffset = kItemNone;
    m_hasPendingRate = false;
    const uint8_t* x = frame + kKlavHeaderSize;
    int pos = 0;
    while (pos < E) {
        const uint8_t tag = x[pos];
        const int room = E - pos;
        int len = 0;
        bool parse = true;
        if (tag >= 0xB0) {
            if (room < 2) return false;
            len = x[pos + 1];
            // For these tags a length byte of 2 or less marks a four-byte item without the usual
            // fields, so it is stepped over unparsed.
            if ((tag == 0xB0 || tag == 0xB1 || tag == 0xB3 || tag == 0xB4 || tag == 0xB5) && len <= 2) {
                len = 4;
                parse = false;
            } else if (len == 0) {
                len = 4;
            }
            if (tag >= 0xB6) parse = false;
            if (tag == 0xB6 && len <= 2) len = 4;
        } else if (tag == 0x99) {
            if (room < 3) return false;
            // The size follows from the two counts: 2 by 3 gives 8 + 16 * 6 = 104 bytes.
            len = 8 + 16 * x[pos + 1] * x[pos + 2];
        } else if (tag == 0x9C) {
            if (room < 6) return false;
            len = 8 + ReadLe16(x + pos + 4);
        } else {
            len = KlavItems::FixedLength(tag);
        }
        // Must come before the item is read, since the readers below rely on len bytes being
        // present.
        if (len > room) return false;  // the item runs past the extension area
        const uint8_t* it = x + pos;
        if (m_itemPos[tag] < 0) m_itemTags[m_itemTagCount++] = tag;  // each kind listed once
        m_itemPos[tag] = kKlavHeaderSize + pos;
        if (tag == 0xB6 && x[pos + 1] > 2 && PlaybackBuild()) ReadGmItem(it, len, pos, r);
        // The switch sees an item only if the shared reader did not take it.
        if (parse && !ReadSharedKlavItem(it, r, e)) {
            switch (tag) {
            case 0x81:
                ReadKlavVideoCodecItem(it, r);
                if (frameType == FS_FRAME_VIDEO && IsVideoPSubtype(r->framesubtype)) {
                    m_pendingRate = it[3];
                    m_hasPendingRate = true;
                }
                break;
            case 0x83:
            case 0x8C:
                ReadKlavAudioItem(it, KlavBitRate, r);
                break;
            case 0x88:
                // Kept for CheckFrame, which takes the expected value from bytes 1 to 4 and the
                // kind of check from byte 7.
                std::memcpy(m_checkItem, it, 8);
                break;
            case 0x89:
                ReadKlavEncryptItem(it, r);
                // This item covers the payload from its start. The length is filled in by
                // DecryptKeyed, as the payload size is not yet known here.
                r->encryptoffset = 0;
                m_encryptItemOffset = pos;
                break;
            case 0x94:
                ReadKlavSvcItem(it, r);
                break;
            case 0x95:
                ReadKlavEncryptItem(it, r);
                m_encryptItemOffset = pos;
                break;
            case 0x99:
                ReadKlavBlocksItem(it, kKlavHeaderSize + pos, e);
                break;
            case 0x9C:
                ReadKlavSignatureItem(it, m_copies, e);
                break;
            case 0xA0:
                r->millisecond = ReadLe16(it + 2);
                break;
            case 0xA1:
                r->pictureflag = it[1] >> 7;
                break;
            case 0xB0:
            case 0xB1:
            case 0xB2:
            case 0xB3:
                if (!ReadKlavTaggedItem(it, len, m_copies, r, e)) return false;
                break;
            case 0xB4: {
                if (len < 4) return false;
                const int c = it[2], rows = it[3];
                // Eight bytes per cell follow a four-byte lead: 4 columns and 3 rows take 96
                // bytes, so the item must be at least 100 long.
                const int n = c * rows * 8;
                if (4 + n > len) return false;
                e->itemB4cols = static_cast<uint8_t>(c);
                e->itemB4rows = static_cast<uint8_t>(rows);
                e->itemB4offset = static_cast<uint16_t>(kKlavHeaderSize + pos + 4);
                e->itemB4len = static_cast<uint16_t>(n);
                break;
            }
            case 0xB5: {
                // Fields lie within the item and within its first 44 bytes.
                const int limit = len < 44 ? len : 44;
                // The first form starts its fields at byte 3, the other at byte 4 because byte 3
                // selects the type. The fields take 40 bytes, ending at 43 or 44. Each is tested
                // alone, so a short item fills the ones that fit.
                int f = 3;
                if (it[2] == 1) {
                    r->encrypttype = 8;
                } else {
                    r->encrypttype = it[3] == 2 ? 9 : 0;
                    f = 4;
                }
                if (f + 3 <= limit) r->encryptoffset = static_cast<uint16_t>(Read24(it + f));
                f += 3;
                if (f + 3 <= limit) r->encryptlen = static_cast<int32_t>(Read24(it + f));
                f += 3;
                if (f + 16 <= limit) std::memcpy(r->keyid, it + f, 16);
                f += 16;
                if (f + 2 <= limit) r->keycheck = ReadLe16(it + f);
                f += 2;
                if (f + 16 <= limit) std::memcpy(r->keyiv, it + f, 16);
                m_keyRingItemOffset = pos;
                break;
            }
            default:
                break;
            }
        }
        pos += len;
    }
    return true;
}

bool CKLAVStream::DecryptRange(const FS_FRAME_RECORD* r, const uint8_t* src, uint8_t* dst, int* produced)
{
    const int n = r->encryptlen;
    *produced = n;
    // Both ciphers (AES blocks, the key ring's output feedback) read each byte before they
    // write it, and libcrypto takes the same buffer as input and output.
    if (r->encrypttype == 1) return m_aes.HasKey() && m_aes.Decrypt(src, n, dst, produced);
    if (r->encrypttype == 8) return m_ring.HasKey() && m_ring.Decrypt(r, src, n, dst, produced);
    return false;
}

// Decrypts on demand, over the range recorded in the record. The end is computed in 64 bits so
// that a large length cannot wrap past the check against the payload.
bool CKLAVStream::DecryptFrame(FS_FRAME_RECORD* r)
{
    if (!r || !r->framebody) return false;
    const int64_t end = static_cast<int64_t>(r->encryptoffset) + r->encryptlen;
    if (r->encryptlen <= 0 || end > r->framebodylen) return false;
    uint8_t* p = r->framebody + r->encryptoffset;
    int produced = 0;
    return DecryptRange(r, p, p, &produced);
}

// The two steps handle different items, the second those noted by ReadGmItem; both run on each
// intact frame.
void CKLAVStream::Decrypt(FS_FRAME_RECORD* r, bool inPlace)
{
    DecryptKeyed(r, inPlace);
    DecryptGm(r, inPlace);
}

// Decrypts when an item asks for it and a matching key is set. Without a key the frame goes out
// still encrypted and without an error mark, but with its item positions recorded.
void CKLAVStream::DecryptKeyed(FS_FRAME_RECORD* r, bool inPlace)
{
    bool wanted = false;
    if (m_itemPos[0x89] >= 0) {
        r->encryptlen = r->framebodylen;
        r->encryptitempos = kKlavHeaderSize + m_encryptItemOffset;
        if (r->encrypttype == 1 && r->framebodylen > 0 && m_aes.HasKey()) wanted = true;
    }
    if (m_itemPos[0x95] >= 0) {
        r->encryptitempos = kKlavHeaderSize + m_encryptItemOffset;
        if (r->encrypttype == 1 && r->encryptlen != 0 && m_aes.HasKey()) wanted = true;
    }
    if (m_itemPos[0xB5] >= 0) {
        r->keyringitempos = kKlavHeaderSize + m_keyRingItemOffset;
        if (r->encrypttype == 8 && r->encryptlen != 0 && m_ring.HasKey()) wanted = true;
    }
    if (!wanted) return;
    const bool inside = r->encryptlen > 0 && static_cast<int64_t>(r->encryptoffset) + r->encryptlen <= r->framebodylen;
    if (inPlace) {
        // Carried bytes are the analyzer's own and are not read again once delivered.
        uint8_t* p = r->framebody + r->encryptoffset;
        int produced = 0;
        if (!inside || !DecryptRange(r, p, p, &produced)) {
            r->valid = FS_VALID_DECRYPT_FAILED;
            return;
        }
        r->decrypted = 1;
        return;
    }
    // The analyzer's one owned copy of the frame (the caller's input is never written): the
    // encrypted range is deciphered straight into it, the rest copied around it.
    const uint8_t* in = r->framedata;
    const int L = r->framedatalen;
    // Taken before the pointers move to the copy, so that framebody can be placed at the same
    // distance in it.
    const int64_t bodyOffset = r->framebody - r->framedata;
    uint8_t* copy = m_copies.Add(L);
    if (!copy) {
        r->valid = FS_VALID_DECRYPT_FAILED;
        return;
    }
    r->framedata = copy;
    r->framebody = copy + bodyOffset;
    const int64_t from = bodyOffset + r->encryptoffset;
    int produced = 0;
    // Header, items and any clear lead of the payload are copied as they are. With 16 item bytes
    // and offset 0, from is 40 and bytes 0 to 39 go across.
    if (inside) std::memcpy(copy, in, static_cast<size_t>(from));
    if (!inside || !DecryptRange(r, in + from, copy + from, &produced)) {
        // A failed cipher may have written part of its output, so the whole frame is copied again
        // and the record carries the bytes as received.
        std::memcpy(copy, in, static_cast<size_t>(L));
        r->valid = FS_VALID_DECRYPT_FAILED;
        return;
    }
    // Counts from what the cipher produced, not from encryptlen, so any bytes it left over are
    // copied unchanged along with the tail.
    const int64_t rest = from + produced;
    std::memcpy(copy + rest, in + rest, static_cast<size_t>(L - rest));
    r->decrypted = 1;
}

void CKLAVStream::ReadPictureSize(FS_FRAME_RECORD* r, const FS_FRAME_EXT* e)
{
    const int s = r->framesubtype;
    if (r->frametype != FS_FRAME_VIDEO || !(s == 0 || s == 8 || s == 18 || s == 20)) return;
    if (r->encodetype == 12 && r->encrypttype == 0 && PlaybackBuild()) {
        // The playback build reads the H.265 bit depth too, and takes only a plausible size.
        CH265ESParser::SpsInfo sps;
        if (!m_h265.GetSPSInfo(r->framebody, r->framebodylen, &sps)) return;
        if (sps.bitDepth != 0) r->bitdepth = sps.bitDepth;
        if (e->width != 0 && e->height != 0) return;
        if (sps.width >= 1 && sps.width <= 14999 && sps.height >= 1 && sps.height <= 14999) {
            r->width = sps.width;
            r->height = sps.height;
        }
        return;
    }
    if (e->width != 0 && e->height != 0) return;
    int w = 0, h = 0;
    bool found = false;
    switch (r->encodetype) {
    case 2: case 4: case 8: found = m_h264.GetPicSize(r->framebody, r->framebodylen, &w, &h); break;
    case 12: found = m_h265.GetPicSize(r->framebody, r->framebodylen, &w, &h); break;
    case 1: found = m_mpeg4.GetPicSize(r->framebody, r->framebodylen, &w, &h); break;
    case 3: found = m_jpeg.GetPicSize(r->framebody, r->framebodylen, &w, &h); break;
    default: break;
    }
    if (found) {
        r->width = w;
        r->height = h;
    }
}

void CKLAVStream::Inherit(FS_FRAME_RECORD* r, FS_FRAME_EXT* e)
{
    if (r->frametype != FS_FRAME_VIDEO) return;
    const uint8_t layer = r->svclevelorder;
    try {
        if (IsVideoISubtype(r->framesubtype)) {
            FS_FRAME_EXT stored = *e;
            // Item copies live only until the next call: a later frame must not point at them.
            stored.digtalsignatureencdecptr = nullptr;
            stored.digtalsignatureencdeclen = 0;
            stored.itemB0data = nullptr;
            stored.itemB0len = 0;
            stored.itemB1data = nullptr;
            stored.itemB1len = 0;
            m_layerRecords[layer] = *r;
            m_layerExts[layer] = stored;
        } else if (IsVideoPSubtype(r->framesubtype)) {
            auto it = m_layerRecords.find(layer);
            if (it != m_layerRecords.end()) {
                const FS_FRAME_RECORD& i = it->second;
                r->encodetype = i.encodetype;
                r->deinterlace = i.deinterlace;
                r->width = i.width;
                r->height = i.height;
                r->rate = i.rate;
                r->ratedenominator = i.ratedenominator;
                r->ratevalue = i.ratevalue;
                r->rotationangle = i.rotationangle;
                if (r->framesubtype == 19) {
                    auto ie = m_layerExts.find(layer);
                    if (ie != m_layerExts.end()) {
                        // Subtype 19 takes over the whole extension record, except the sequence
                        // number and reference distance, which belong to the frame itself.
                        const int32_t seq = e->frameseq;
                        const int32_t ref = e->refdistance;
                        *e = ie->second;
                        e->frameseq = seq;
                        e->refdistance = ref;
                    }
                    e->videoframesubtype = 19;
                }
            }
        }
    } catch (...) {
        // A failed store or lookup costs only the inherited values; the frame is still delivered.
        return;
    }
    if (m_hasPendingRate) {
        r->rate = m_pendingRate;
        m_hasPendingRate = false;
    }
}

// Moves framebody past the prefix of subtypes 21 and 22 and takes keys out of subtype 25. A prefix
// that does not fit marks the frame damaged and leaves the payload as it was.
void CKLAVStream::ReadDataPrefix(FS_FRAME_RECORD* r)
{
    if (r->frametype != FS_FRAME_DATA) return;
    const uint8_t* p = r->framebody;
    const int n = r->framebodylen;
    if (!p) return;
    if (r->framesubtype == 21) {
        // Byte 0 is the prefix length including itself, at least 4 because bytes 1 to 3 are read.
        // A value of 8 in a payload of 100 leaves 92.
        if (n < 4 || p[0] < 4 || p[0] > n) {
            r->valid = FS_VALID_HEAD_DAMAGED;
            return;
        }
        const int P = p[0];
        std::memcpy(r->prefix21, p + 1, 3);
        r->framebody += P;
        r->framebodylen -= P;
    } else if (r->framesubtype == 22) {
        if (n < 11) {
            r->valid = FS_VALID_HEAD_DAMAGED;
            return;
        }
        const int P = ReadLe16(p);
        // The minimum of 11 covers byte 10, the last prefix byte read below.
        if (P < 11 || P > n) {
            r->valid = FS_VALID_HEAD_DAMAGED;
            return;
        }
        r->prefix22word[0] = ReadLe16(p + 2);
        r->prefix22word[1] = ReadLe16(p + 4);
        r->prefix22byte[0] = p[6];
        r->prefix22byte[1] = p[10];
        r->framebody += P;
        r->framebodylen -= P;
    } else if (r->framesubtype == 25 && n >= 1 && p[0] == 4 && PlaybackBuild()) {
        ReadGmKeyFrame(p, n);
    } else if (r->framesubtype == 25 && n >= 1 && p[0] == 3) {
        // Key material: N at bytes 1-2, N - 1 key bytes from byte 4, all inside the payload.
        if (n < 4) return;
        const int N = ReadLe16(p + 1);
        if (N < 2 || 4 + (N - 1) > n) {
            FS_LOG(FS_LOG_WARN, kSource, "key material of %d bytes does not fit a payload of %d", N - 1, n);
            return;
        }
        // With N = 33, 32 key bytes are taken and the payload must hold 36. BuildFrame has already
        // run Decrypt for this frame, so the key serves the frames after it.
        m_ring.SetKey(8, p + 4, N - 1);
    }
}

// False asks for more data. True means a record was made, which may still be a stray tail or a
// damaged frame, as its valid field tells.
bool CKLAVStream::BuildFrame(CLogicData* data, int s, FS_FRAME_RECORD* r, FS_FRAME_EXT* e)
{
    m_rebuiltData = nullptr;
    if (m_headWord == kKlavTailWord) {
        // The record points at the four bytes it claims.
        r->framedatalen = 4;
        r->framedata = r->framebody = data->GetData(s, 4);
        r->valid = FS_VALID_STRAY_TAIL;
        return true;
    }
    const int avail = data->Size() - s;
    if (avail < kKlavHeaderSize) return false;
    const uint8_t* h = data->GetData(s, kKlavHeaderSize);
    if (!h) return false;
    const uint32_t L = ReadLe32(h + 12);
    const int E = h[22];
    // Claims just the four bytes of the head word instead of a length that failed its checks, so a
    // good frame further on is not swallowed.
    auto damagedHead = [&] {
        r->framedatalen = 4;
        r->valid = FS_VALID_HEAD_DAMAGED;
        return true;
    };
    if (KlavHeaderSum(h) != h[23] || L < 1 || L > kKlavMaxLength) return damagedHead();
    // A length that leaves no room for the items and the tail cannot be a frame.
    if (L < static_cast<uint32_t>(E) + kKlavMinFrame) return damagedHead();
    // Waiting is decided only after the header sum and length range have passed, so a corrupt
    // length does not hold the stream back for bytes that never come.
    if (static_cast<uint32_t>(avail) < L) return false;
    uint8_t* f = data->GetData(s, static_cast<int>(L));
    if (!f) return false;
    if (ReadLe32(f + L - 8) != 0x76616C6B /* "klav" as read little-endian */ || ReadLe32(f + L - 4) != L)
        return damagedHead();
    KlavMapFrameType(f[4], f[5], r->frametype, r->framesubtype);
    if (r->frametype == FS_FRAME_VIDEO) e->videoframesubtype = r->framesubtype;
    r->frameseq = static_cast<int32_t>(ReadLe32(f + 8));
    e->frameseq = r->frameseq;
    r->timestamp = ReadLe16(f + 20);
    const FSDateTime t = UnpackDateTime(ReadLe32(f + 16));
    r->year = t.year;
    r->month = t.month;
    r->day = t.day;
    r->hour = t.hour;
    r->minute = t.minute;
    r->second = t.second;
    // The packed time stops at seconds. This reset has to come before ReadItems, where item 0xA0
    // may supply the milliseconds.
    r->millisecond = 0;
    const bool itemsOk = ReadItems(f, E, r->frametype, r, e);
    if (r->encodetype == 1 || r->encodetype == 2) r->deinterlace = 2;
    r->streamtype = m_itemPos[0x94] >= 0 ? 13 : 8;
    r->framedata = f;
    r->framedatalen = static_cast<int32_t>(L);
    r->framebody = f + kKlavHeaderSize + E;
    // The 32 taken off is header plus tail: a frame of 1000 bytes with 16 of items has a payload
    // of 952.
    r->framebodylen = static_cast<int32_t>(L) - E - kKlavMinFrame;
    if (!itemsOk) {
        // An item runs past its area: the frame is delivered whole, marked damaged.
        FS_LOG(FS_LOG_WARN, kSource, "frame %d: an extension item overruns its area", r->frameseq);
        r->valid = FS_VALID_HEAD_DAMAGED;
        return true;
    }
    // Decrypt first, so that picture sizes are read from the plain payload.
    // In place only where nothing reads the frame's bytes again: a data frame whose
    // prefix turns out damaged is searched for its end over the bytes as they came.
    Decrypt(r, r->frametype != FS_FRAME_DATA && data->Owned(s, static_cast<int>(L)));
    ReadPictureSize(r, e);
    Inherit(r, e);
    ReadDataPrefix(r);
    return true;
}

// Reports gaps in the video numbering, then checks the frame's structure, payload and embedded
// picture. The structural checks stop at the first failure, each with its own mark.
void CKLAVStream::CheckFrame(CLogicData* data, int s, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    if (r->frametype == FS_FRAME_VIDEO && r->matotalchannels == 0) {
        // The first frame sets the start and a repeated number is ignored. After 7, a frame
        // numbered 10 sends one notice with number 9, however many are missing.
        if (m_lastVideoSeq == -1 || r->frameseq == m_lastVideoSeq + 1) {
            m_lastVideoSeq = r->frameseq;
        } else if (r->frameseq != m_lastVideoSeq) {
            m_lastVideoSeq = r->frameseq;
            FS_FRAME_RECORD notice;
            std::memset(&notice, 0, sizeof notice);
            notice.frametype = r->frametype;
            notice.frameseq = r->frameseq - 1;
            notice.valid = FS_VALID_FRAMES_MISSING;
            if (m_sink) m_sink->OnFrame(&notice, nullptr);
        }
    }
    const uint8_t* f = r->framedata;
    const int L = r->framedatalen;
    // Stray tails and damaged heads claim four bytes, so they leave here with the mark BuildFrame
    // gave them.
    if (!f || L < kKlavMinFrame) return;
    (void)data;
    (void)s;
    if (ReadLe32(f + L - 8) != 0x76616C6B) {
        r->valid = FS_VALID_HEAD_DAMAGED;
        return;
    }
    if (KlavHeaderSum(f) != f[23]) {
        r->valid = FS_VALID_HEADER_SUM;
        return;
    }
    if (ReadLe32(f + L - 4) != static_cast<uint32_t>(L)) {
        r->valid = FS_VALID_TAIL_LENGTH;
        return;
    }
    const int E = f[22];
    const uint8_t* payload = f + kKlavHeaderSize + E;
    const int payloadLength = L - E - kKlavMinFrame;
    if (m_itemPos[0x88] >= 0) {
        // The check value covers plain bytes for the key ring but encrypted bytes for AES. It can
        // therefore be tested only after decryption for type 8 and only without it for type 1.
        const bool checkIt = r->encrypttype == 0 || (r->encrypttype == 8 && r->decrypted) ||
                             (r->encrypttype == 1 && !r->decrypted);
        if (checkIt) {
            const uint32_t expected = ReadLe32(m_checkItem + 1);
            if (payloadLength <= 0 || KlavPayloadCheck(m_checkItem[7], payload, payloadLength) != expected) {
                r->valid = FS_VALID_PAYLOAD_CHECK;
            }
        }
    }
    // Such a payload begins with a four-letter kind, a CRC and a length, 12 bytes in all. It is
    // skipped while still encrypted, since those fields would be unreadable.
    if (f[5] == 6 && r->frametype == FS_FRAME_DATA && (r->encrypttype == 0 || r->decrypted)) {
        if (payloadLength < 12) {
            if (r->valid == FS_VALID_OK) r->valid = FS_VALID_PICTURE_CHECK;
            return;
        }
        if (std::memcmp(payload, "BMP ", 4) == 0) r->framesubtype = 6;
        else if (std::memcmp(payload, "JPEG", 4) == 0) r->framesubtype = 5;
        else if (std::memcmp(payload, "TEXT", 4) == 0) r->framesubtype = 4;
        const uint32_t crc = ReadLe32(payload + 4);
        const uint32_t pictureLength = ReadLe32(payload + 8);
        const int room = payloadLength - 12;
        r->framebody = const_cast<uint8_t*>(payload) + 12;
        const bool fits = pictureLength <= static_cast<uint32_t>(room);
        // A length beyond the payload is cut to what is there: 500 claimed with 100 present
        // delivers 100 bytes, marked as failed.
        r->framebodylen = fits ? static_cast<int32_t>(pictureLength) : room;
        const bool good = fits && pictureLength + 12 == static_cast<uint32_t>(payloadLength) &&
                          Crc32(r->framebody, r->framebodylen) == crc;
        // An earlier mark is kept, as it names the first fault found.
        if (!good && r->valid == FS_VALID_OK) r->valid = FS_VALID_PICTURE_CHECK;
    }
}

// Reads the items of one frame the caller already holds in framedata and sets its payload range.
// It does not test sums or tail, decrypt or inherit, and it frees the item copies of the frame
// read before.
int CKLAVStream::ParseFrame(const uint8_t* buffer, FS_FRAME_RECORD* r)
{
    if (!buffer || !r) return FS_ERR_PARAM;
    // Item copies of the previous frame read this way are no longer needed.
    m_copies.FreeAll();
    FS_FRAME_EXT ext;
    std::memset(&ext, 0, sizeof ext);
    const int L = r->framedatalen;
    uint8_t* f = r->framedata;
    if (!f || L < kKlavHeaderSize || ReadLe32(f) != 0x56414C4B /* "KLAV" */) return FS_ERR_PARAM;
    KlavMapFrameType(f[4], f[5], r->frametype, r->framesubtype);
    const int E = f[22];
    if (L - kKlavHeaderSize < E) return FS_ERR_PARAM;
    ReadItems(f, E, r->frametype, r, &ext);
    r->framebody = f + kKlavHeaderSize + E;
    const int64_t headerLength = ReadLe32(f + 12);
    int64_t body;
    // When header and record disagree on the length, the header's is used but capped by the bytes
    // present. With 1000 in the header, 500 held and 16 of items, 952 is cut to 460.
    if (headerLength == L)
        body = static_cast<int64_t>(L) - kKlavHeaderSize - E - kKlavTailSize;
    else
        body = headerLength - E - kKlavMinFrame;
    const int64_t present = static_cast<int64_t>(L) - kKlavHeaderSize - E;
    if (body > present) body = present;
    if (body < 0) body = 0;
    r->framebodylen = static_cast<int32_t>(body);
    return FS_OK;
}

} // namespace FrameSift
} // namespace Tarvo
