// The box base, the big-endian writers and the file-level boxes (ftyp, free, mdat). The
// other families: Mp4BoxHeaders.cpp, Mp4BoxSampleTable.cpp, Mp4BoxSampleEntries.cpp,
// Mp4BoxTracks.cpp.
#include "mp4packet/Box/Mp4BoxShared.h"

namespace Tarvo {
namespace FrameWrap {

namespace {
// Indexed by a box's type_index, so the order must match the type constants; inserting an entry in
// the middle would rename every later box.
const char* const kTypes[] = {"free", "ftyp", "mdat", "moov", "free", "skip", "mvhd", "trak",
                              "tkhd", "mdia", "mdhd", "hdlr", "minf", "vmhd", "smhd", "dinf",
                              "stbl", "stsd", "stts", "stsz", "stsc", "stss", "stco", "dref",
                              "url ", "urn ", "avc1", "avcC", "mp4v", "mp4a", "esds", "KLAV",
                              "jpeg", "wave", "frma", "co64", "hvc1", "hvcC", "ctts", "edts",
                              "elst", "mp2v", "alaw", "ulaw"};
}  // namespace

const char* BoxTypeName(int i) {
    // An index out of range yields four spaces, so WType still has four bytes to read.
    return i >= 0 && i < static_cast<int>(sizeof kTypes / sizeof kTypes[0]) ? kTypes[i] : "    ";
}

int W8(CFWBuffer* b, uint32_t v) {
    uint8_t t[1];
    put_u8(t, v);
    // A failed write counts as 0 bytes, which lets CBox::Write notice a short payload by comparing
    // sums.
    return b->Write(t, 1) == 0 ? 1 : 0;
}
int W16(CFWBuffer* b, uint32_t v) {
    uint8_t t[2];
    put_be16(t, v);
    return b->Write(t, 2) == 0 ? 2 : 0;
}
int W24(CFWBuffer* b, uint32_t v) {
    uint8_t t[3];
    put_be24(t, v);
    return b->Write(t, 3) == 0 ? 3 : 0;
}
int W32(CFWBuffer* b, uint32_t v) {
    uint8_t t[4];
    put_be32(t, v);
    return b->Write(t, 4) == 0 ? 4 : 0;
}
int W64(CFWBuffer* b, uint64_t v) {
    uint8_t t[8];
    // put_be64 takes the low word before the high one.
    put_be64(t, static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32));
    return b->Write(t, 8) == 0 ? 8 : 0;
}
int WBytes(CFWBuffer* b, const void* p, uint32_t n) {
    if (n == 0) return 0;
    return b->Write(p, n) == 0 ? static_cast<int>(n) : 0;
}
int WZeros(CFWBuffer* b, uint32_t n) {
    static const uint8_t kZero[256] = {};
    int done = 0;
    while (n) {
        uint32_t c = n < sizeof kZero ? n : sizeof kZero;
        // On failure the count covers only the chunks already accepted; 600 zeros go out as 256,
        // 256 and 88.
        if (b->Write(kZero, c) != 0) return done;
        done += static_cast<int>(c);
        n -= c;
    }
    return done;
}
int WType(CFWBuffer* b, const char* fourcc) { return WBytes(b, fourcc, 4); }

// ------------------------------------------------------------------ CBox

CBox::CBox(int typeIndex, int v, const char* writeError)
    : type_index(typeIndex), variant(v), m_writeError(writeError) {}

void CBox::Init(int, const void*) { UpdateSize(); }
void CBox::AddSample(int, const void*) {}

int64_t CBox::UpdateSize() {
    // The 8 bytes are the 32-bit size and the four-character type.
    box_size = payload_size + 8;
    return box_size;
}

int CBox::WriteBoxHeader(CFWBuffer* out) {
    return W32(out, static_cast<uint32_t>(box_size)) + WType(out, BoxTypeName(type_index));
}

int64_t CBox::WriteData(CFWBuffer*) { return 0; }

// Virtual calls supply the header and payload, so a derived box normally overrides only WriteData.
// The size must be up to date beforehand, as the header is emitted from the stored box_size.
int64_t CBox::Write(CFWBuffer* out) {
    if (!out) return 0;
    int64_t h = WriteBoxHeader(out);
    int64_t d = WriteData(out);
    // A mismatch is only logged, and only when the box has an error text; the caller still gets
    // the bytes actually counted.
    if (d != payload_size && m_writeError) {
        fwLogV(2, FW_SOURCE_NAME, __FUNCTION__, __LINE__, "[%s:%d] tid:%d, %s", FW_SOURCE_NAME, __LINE__,
               fwThreadId(), m_writeError);
    }
    return h + d;
}

// ------------------------------------------------------------------ file level

CBox_ftyp::CBox_ftyp(int v) : CBox(T_FTYP, v, "CBox_ftyp::WriteData error!\n") {
    // Three 4-byte fields for MOV, six for MP4; this must agree with what WriteData emits.
    payload_size = IsMovVariant(v) ? 12 : 24;
    UpdateSize();
}

int64_t CBox_ftyp::WriteData(CFWBuffer* out) {
    if (IsMovVariant(variant)) return WType(out, "qt  ") + W32(out, 0x200) + WType(out, "qt  ");
    return WType(out, "isom") + W32(out, 0x200) + WType(out, "isom") + WType(out, "iso2") +
           WType(out, "avc1") + WType(out, "mp41");
}

CBox_free::CBox_free(int v) : CBox(T_FREE, v, nullptr) { UpdateSize(); }

void CBox_free::Init(int reserve, const void*) {
    // A negative reserve is treated as none, leaving an 8-byte box with no payload.
    payload_size = reserve > 0 ? reserve : 0;
    UpdateSize();
}

int64_t CBox_free::WriteData(CFWBuffer* out) { return WZeros(out, static_cast<uint32_t>(payload_size)); }

// Within this constructor the call resolves to CBox_mdat::UpdateSize, so an empty box starts at 16
// bytes in the 64-bit variants and 8 in the others.
CBox_mdat::CBox_mdat(int v) : CBox(T_MDAT, v, nullptr) { UpdateSize(); }

void CBox_mdat::AddSample(int a, const void*) {
    if (a > 0) AddBytes(static_cast<uint64_t>(a));
}

void CBox_mdat::AddBytes(uint64_t n) {
    // For kMp4NoSeek the count replaces the previous one instead of accumulating: adding 100 and
    // then 50 leaves 50 there, but 150 in the other variants.
    if (variant == kMp4NoSeek) m_media = n;
    else m_media += n;
    UpdateSize();
}

int64_t CBox_mdat::UpdateSize() {
    payload_size = static_cast<int64_t>(m_media);
    box_size = payload_size + HeaderSize();
    return box_size;
}

int CBox_mdat::WriteHeaderForm(CFWBuffer* out, bool large) {
    // A 32-bit size of 1 announces that the real size follows the type as 64 bits, and that size
    // includes the 16-byte header.
    if (IsWideVariant(variant) || large)
        return W32(out, 1) + WType(out, "mdat") + W64(out, 16 + m_media);
    // The short form can describe at most 4294967287 media bytes; beyond that the 32-bit sum
    // wraps, so the caller has to request the large form.
    return W32(out, static_cast<uint32_t>(8 + m_media)) + WType(out, "mdat");
}

}  // namespace FrameWrap
}  // namespace Tarvo
