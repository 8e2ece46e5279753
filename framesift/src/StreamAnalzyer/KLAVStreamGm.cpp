// GM protection of KLAV frames (members of CKLAVStream): the GM encryption item 0xB6,
// GM key frames, SVAC 2.0 access units with security units, and protected spans.
#include "StreamAnalzyer/KLAVStream.h"

#include <cstring>
#include <new>

#include "StreamAnalzyer/KLAVFormat.h"
#include "Tools/FSBuildMode.h"
#include "Tools/FSError.h"
#include "Tools/FSLog.h"
#include "Tools/FSTools.h"
#include "framesift/FSDecryptParam.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\StreamAnalzyer\\KLAVStream";

// Reaches the end of the last field ReadGmItem takes, the 16 bytes at offset 64: 64 + 16 = 80.
constexpr int kGmWindow = 80;

// The item's algorithm byte as a frame encryption type.
int GmEncryptType(uint8_t algorithm)
{
    // The two numberings do not run in parallel: byte 2 gives type 12 and byte 3 gives type 11. An
    // unknown byte gives 0, which lies outside 10 to 13, so the span decryption passes such a
    // frame over.
    switch (algorithm) {
    case 1: return 10;
    case 2: return 12;
    case 3: return 11;
    case 4: return 13;
    default: return 0;
    }
}

// A frame encryption type as the component's algorithm code; -1 for other types.
int GmAlgorithmCode(int type)
{
    // A third numbering, so the item's bytes go through both functions: byte 3 becomes type 11 and
    // then code 0.
    switch (type) {
    case 10: return 1;
    case 11: return 0;
    case 12: return 3;
    case 13: return 2;
    default: return -1;
    }
}

uint32_t Read24(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16); }
} // namespace

int CKLAVStream::SetKeyRecord(int keyType, const DECRYPT_PARAM* record)
{
    if (keyType < 10 || keyType > 13) return IStreamAnalzyer::SetKeyRecord(keyType, record);
    return m_gm.SetKeyPair(record) ? FS_OK : FS_ERR_PARAM;
}

void CKLAVStream::ReadGmItem(const uint8_t* item, int length, int offset, FS_FRAME_RECORD* r)
{
    // Fields past the item's end read as zero.
    uint8_t w[kGmWindow] = {};
    std::memcpy(w, item, static_cast<size_t>(length < kGmWindow ? length : kGmWindow));
    r->encrypttype = GmEncryptType(w[2]);
    r->encryptoffset = static_cast<uint16_t>(Read24(w + 3));
    r->encryptlen = static_cast<int32_t>(Read24(w + 6));
    std::memcpy(m_gmIv, w + 27, 16);
    // Kept as a frame encryption type (10 to 13, or 0), not as the component's code; DecryptGmSpan
    // converts it.
    m_gmKeyAlgorithm = GmEncryptType(w[43]);
    std::memcpy(m_gmKeyId, w + 44, 20);
    std::memcpy(m_gmWrappedKey, w + 64, 16);
    m_gmItemOffset = offset;
}

void CKLAVStream::ReadGmKeyFrame(const uint8_t* p, int n)
{
    // byte 4, key-id length C, list length D (16 bits), mode, 3 bytes, the key id.
    if (n < 8) return;
    const int C = p[1];
    const int D = ReadLe16(p + 2);
    int at = 8;
    if (at + C > n) {
        FS_LOG(FS_LOG_WARN, kSource, "GM key frame: key id of %d bytes does not fit %d", C, n);
        return;
    }
    const uint8_t* keyId = p + at;
    at += C;
    if (D <= 2) return;
    // From here on DecryptGmSpan no longer loads the wrapped key, key id and key algorithm from
    // the item; the data algorithm and the IV still come from there.
    m_gmKeyFromFrame = true;
    int counted = 0;
    // D counts whole entries with their two leading bytes, so skipping an entry of length 10 adds
    // 12 to both counters. The second condition keeps the tag and length reads inside the payload.
    while (counted < D && at + 2 <= n) {
        const int tag = p[at];
        const int length = p[at + 1];
        if (tag != 1) {
            counted += 2 + length;
            at += 2 + length;
            continue;
        }
        // Tag 1: algorithm byte, two 16-byte values, then the wrapped key.
        const uint8_t* entry = p + at + 2;
        const int room = n - (at + 2);
        if (room < 33) return;
        // The fixed part is 1 + 16 + 16 = 33 bytes. A length of 49 leaves 16, just enough for a
        // wrapped key; a smaller one sets no wrapped key, though the algorithm and key id are
        // still taken.
        const int rest = length >= 33 ? length - 33 : 0;
        if (rest > room - 33) return;
        const uint8_t* remainder = entry + 33;
        if (rest >= 16) m_gm.SetItem(CGmFrameSecurity::kWrappedKey, remainder, 16);
        // Handed on unmapped, unlike the item's algorithm byte, which passes through both
        // conversion functions.
        m_gm.SetItemCode(CGmFrameSecurity::kKeyAlgorithm, entry[0]);
        m_gm.SetItem(CGmFrameSecurity::kKeyId, keyId, C);
        return;
    }
}

void CKLAVStream::DecryptGm(FS_FRAME_RECORD* r, bool inPlace)
{
    // GM protection is the playback build's.
    if (!PlaybackBuild()) return;
    // Encode type 13 takes this path with or without item 0xB6, and the return keeps the span path
    // away from the rebuilt frame.
    if (r->frametype == FS_FRAME_VIDEO && r->encodetype == 13) {
        if (DecryptSvac(r))
            r->decrypted = 1;
        else
            r->valid = FS_VALID_DECRYPT_FAILED;
        return;
    }
    if (m_gmItemOffset != kItemNone && r->encrypttype >= 10 && r->encrypttype <= 13 && r->encryptlen != 0) {
        r->encryptitempos = kKlavHeaderSize + m_gmItemOffset;
        if (DecryptGmSpan(r, inPlace))
            r->decrypted = 1;
        else
            r->valid = FS_VALID_DECRYPT_FAILED;
    }
}

bool CKLAVStream::DecryptGmFrame(FS_FRAME_RECORD* r)
{
    if (!PlaybackBuild() || !r || m_gmItemOffset == kItemNone || r->encrypttype < 10 || r->encrypttype > 13 ||
        r->encryptlen == 0)
        return false;
    // The stored offset counts from the end of the fixed header, the record's position from the
    // start of the frame.
    r->encryptitempos = kKlavHeaderSize + m_gmItemOffset;
    return DecryptGmSpan(r, true);
}

void CKLAVStream::TakeGmKeyFrame(const uint8_t* payload, int length)
{
    if (PlaybackBuild() && payload && length >= 1 && payload[0] == 4) ReadGmKeyFrame(payload, length);
}

bool CKLAVStream::RebuildSvacFrame(FS_FRAME_RECORD* r)
{
    if (!PlaybackBuild() || !r || r->frametype != FS_FRAME_VIDEO || r->encodetype != 13) return false;
    // The last frame rebuilt this way is no longer needed.
    m_copies.FreeAll();
    // The pointer led into the copies just freed. Left set, it could match a later frame placed at
    // the same address, and StreamLength would report the wrong size.
    m_rebuiltData = nullptr;
    if (!r->framedata || r->framedatalen < kKlavMinFrame) return false;
    const int E = r->framedata[22];
    if (r->framedatalen - kKlavMinFrame < E) return false;
    r->framebody = r->framedata + kKlavHeaderSize + E;
    r->framebodylen = r->framedatalen - kKlavMinFrame - E;
    if (!DecryptSvac(r)) return false;
    r->decrypted = 1;
    return true;
}

bool CKLAVStream::DecryptSvac(FS_FRAME_RECORD* r)
{
    m_frameEndsSignedRun = false;
    if (!r->framedata || !r->framebody || r->framebodylen < 0) return false;
    const int64_t headerLength = r->framebody - r->framedata;
    if (headerLength < kKlavHeaderSize || headerLength + r->framebodylen + kKlavTailSize > r->framedatalen) return false;
    m_rebuild.clear();
    bool ok = false;
    // The count before and after parsing tells whether this frame brought an authentication unit.
    const uint32_t units = m_gm.AuthenticationUnits();
    try {
        // Header and extension items go first, then the parsed units, then the tail. The record
        // must keep pointing at the source bytes until the tail has been taken from them.
        m_rebuild.assign(r->framedata, r->framedata + headerLength);
        ok = m_svac.ParseGmEncryptFrame(r->framebody, r->framebodylen, r, &m_gm, &m_rebuild);
        m_frameEndsSignedRun = m_gm.AuthenticationUnits() != units;
        const uint8_t* tail = r->framedata + r->framedatalen - kKlavTailSize;
        m_rebuild.insert(m_rebuild.end(), tail, tail + kKlavTailSize);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const size_t L = m_rebuild.size();
    if (L > static_cast<size_t>(kKlavMaxLength)) return false;
    // The work buffer is reused for the next frame, so the record gets bytes of its own.
    uint8_t* copy = m_copies.AddCopy(m_rebuild.data(), static_cast<int>(L));
    if (!copy) return false;
    // The rebuilt frame states its own length, so that it reads back as a whole frame.
    const uint32_t L32 = static_cast<uint32_t>(L);
    for (int k = 0; k < 4; ++k) {
        copy[12 + k] = static_cast<uint8_t>(L32 >> (8 * k));
        copy[L - 4 + k] = static_cast<uint8_t>(L32 >> (8 * k));
    }
    // Computed last, because the length bytes written above belong to the header.
    copy[23] = KlavHeaderSum(copy);
    m_rebuiltData = copy;
    m_rebuiltFrom = r->framedatalen;
    r->framedata = copy;
    r->framedatalen = static_cast<int32_t>(L);
    r->framebody = copy + headerLength;
    r->framebodylen = static_cast<int32_t>(L - static_cast<size_t>(headerLength) - kKlavTailSize);
    // The record points at the rebuilt frame even when a unit failed; only the result tells the
    // caller.
    return ok;
}

int CKLAVStream::StreamLength(const FS_FRAME_RECORD* r)
{
    // The stream moves on by the bytes the frame took there, not by its rebuilt size: 5000 bytes
    // rebuilt into 4900 still count as 5000.
    if (m_rebuiltData && r->framedata == m_rebuiltData) return m_rebuiltFrom;
    return r->framedatalen;
}

bool CKLAVStream::DecryptGmSpan(FS_FRAME_RECORD* r, bool inPlace)
{
    if (!m_gmKeyFromFrame) {
        m_gm.SetItem(CGmFrameSecurity::kWrappedKey, m_gmWrappedKey, 16);
        m_gm.SetItem(CGmFrameSecurity::kKeyId, m_gmKeyId, 20);
        const int code = GmAlgorithmCode(m_gmKeyAlgorithm);
        if (code >= 0) m_gm.SetItemCode(CGmFrameSecurity::kKeyAlgorithm, static_cast<uint32_t>(code));
    }
    // Both callers have checked that the type is 10 to 13, so the code cannot be -1 here.
    m_gm.SetItemCode(CGmFrameSecurity::kDataAlgorithm, static_cast<uint32_t>(GmAlgorithmCode(r->encrypttype)));
    m_gm.SetItem(CGmFrameSecurity::kIv, m_gmIv, 16);
    // The offset counts from the body, not from the frame, and the sum is taken in 64 bits so that
    // it cannot wrap.
    if (!r->framebody || r->encryptlen <= 0 ||
        static_cast<int64_t>(r->encryptoffset) + r->encryptlen > r->framebodylen)
        return false;
    // Deciphering into a separate buffer leaves the frame untouched when it fails or yields a
    // different length.
    std::vector<uint8_t> plain;
    try {
        plain.resize(static_cast<size_t>(r->encryptlen));
    } catch (const std::bad_alloc&) {
        return false;
    }
    int produced = 0;
    if (!m_gm.Decrypt(r->framebody + r->encryptoffset, r->encryptlen, plain.data(), &produced) ||
        produced != r->encryptlen)
        return false;
    if (!inPlace) {
        // The caller's bytes are never written: the frame moves into a copy of its own.
        const int64_t bodyOffset = r->framebody - r->framedata;
        uint8_t* copy = m_copies.AddCopy(r->framedata, r->framedatalen);
        if (!copy) return false;
        r->framedata = copy;
        r->framebody = copy + bodyOffset;
    }
    std::memcpy(r->framebody + r->encryptoffset, plain.data(), plain.size());
    return true;
}

} // namespace FrameSift
} // namespace Tarvo
