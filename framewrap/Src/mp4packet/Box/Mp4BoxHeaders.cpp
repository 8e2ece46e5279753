// The movie and track header boxes and the data reference: mvhd, tkhd, mdhd, hdlr,
// vmhd, smhd, url, dref, dinf.
#include "mp4packet/Box/Mp4BoxShared.h"

namespace Tarvo {
namespace FrameWrap {

CBox_mvhd::CBox_mvhd(int v) : CBox(T_MVHD, v, "CBox_mvhd:WriteData error!\n"), m_time(mp4_time_now()) {
    // The 100 bytes must equal what WriteData emits, since the size is fixed here and not measured
    // from the output: 20 up to the duration, 76 from the rate through the last zero run, 4 for
    // the next track ID.
    payload_size = 100;
    UpdateSize();
}

void CBox_mvhd::Init(int started, const void*) {
    // The next free ID is one above the count passed in, so 2 gives 3.
    next_track_id = static_cast<uint32_t>(started) + 1;
    UpdateSize();
}

int64_t CBox_mvhd::WriteData(CFWBuffer* out) {
    // The constant 1000 is the movie timescale, so the duration is counted in milliseconds.
    int64_t n = W32(out, 0) + W32(out, m_time) + W32(out, m_time) + W32(out, 1000) + W32(out, duration);
    n += W32(out, 0x00010000) + W16(out, 0x0100) + WZeros(out, 10) + WMatrix(out) + WZeros(out, 24);
    n += W32(out, next_track_id);
    return n;
}

CBox_tkhd::CBox_tkhd(int v) : CBox(T_TKHD, v, "CBox_tkhd:WriteData error!\n") {
    payload_size = 84;
    UpdateSize();
}

void CBox_tkhd::Init(int kind, const void* info) {
    if (!info) return;
    m_time = mp4_time_now();
    // The ext track gets no flags, which leaves its enabled bit clear; the other kinds have it
    // set.
    m_flags = kind == kTrackExt ? 0 : 15;
    // Track IDs are fixed by kind, whether or not the other tracks exist, so an audio-only file
    // still uses ID 2.
    track_id = kind == kTrackVideo ? 1 : kind == kTrackAudio ? 2 : 3;
    m_volume = kind == kTrackAudio ? 0x0100 : 0;
    if (kind == kTrackVideo) {
        const auto* t = static_cast<const Mp4TrackInfo*>(info);
        int64_t w;
        // The display width is a 16.16 fixed-point value corrected for pixel shape, with half the
        // divisor added to round to nearest. A width of 720 with a 16:15 ratio gives 11520 / 15 =
        // 768, stored as 768 << 16. A zero in either ratio term means square pixels.
        if (t->sar_width && t->sar_height) {
            uint32_t prod = static_cast<uint32_t>(t->width) * static_cast<uint32_t>(t->sar_width);
            w = (static_cast<int64_t>(prod) * 65536 + t->sar_height / 2) / t->sar_height;
        } else {
            w = static_cast<int64_t>(t->width) * 65536;
        }
        // A width or height that does not fit 16.16 is written as 0 rather than truncated.
        m_width = (w < 0 || w > 0xFFFFFFFFll) ? 0 : static_cast<uint32_t>(w);
        m_height = (t->height >= 0 && t->height <= 0xFFFF) ? static_cast<uint32_t>(t->height) << 16 : 0;
    }
    UpdateSize();
}

int64_t CBox_tkhd::WriteData(CFWBuffer* out) {
    int64_t n = W8(out, 0) + W24(out, m_flags) + W32(out, m_time) + W32(out, m_time) + W32(out, track_id);
    n += W32(out, 0) + W32(out, duration) + WZeros(out, 12) + W16(out, m_volume) + W16(out, 0);
    n += WMatrix(out) + W32(out, m_width) + W32(out, m_height);
    return n;
}

CBox_mdhd::CBox_mdhd(int v) : CBox(T_MDHD, v, "CBox_mdhd:WriteData error!\n"), m_time(mp4_time_now()) {
    payload_size = 24;
    UpdateSize();
}

void CBox_mdhd::Init(int, const void* info) {
    // Here info points to a bare uint32_t timescale, not to a track structure as in CBox_tkhd.
    // Null keeps the current timescale.
    if (info) timescale = *static_cast<const uint32_t*>(info);
    UpdateSize();
}

int64_t CBox_mdhd::WriteData(CFWBuffer* out) {
    // 0x55C4 is the language code "und", packed as three five-bit letters: 21, 14 and 4.
    return W32(out, 0) + W32(out, m_time) + W32(out, m_time) + W32(out, timescale) + W32(out, duration) +
           W16(out, 0x55C4) + W16(out, 0);
}

CBox_hdlr::CBox_hdlr(int v) : CBox(T_HDLR, v, "CBox_hdlr:WriteData error!\n") {
    payload_size = 25;
    UpdateSize();
}

void CBox_hdlr::Init(int kind, const void* info) {
    if (!info) return;
    const char* h = kind == kTrackVideo ? "vide" : kind == kTrackAudio ? "soun" : "KLAV";
    std::memcpy(m_handler, h, 4);
    m_name = kind == kTrackVideo ? "VideoHandler" : kind == kTrackAudio ? "SoundHandler" : "KLAVExtHandler";
    // The base of 25 already counts the terminating NUL that WriteData adds, so "VideoHandler"
    // gives 25 + 12 = 37.
    payload_size = 25 + static_cast<int64_t>(std::strlen(m_name));
    UpdateSize();
}

int64_t CBox_hdlr::WriteData(CFWBuffer* out) {
    int64_t n = W32(out, 0) + W32(out, 0);
    n += m_handler[0] ? WBytes(out, m_handler, 4) : WZeros(out, 4);
    n += WZeros(out, 12) + WBytes(out, m_name, static_cast<uint32_t>(std::strlen(m_name) + 1));
    return n;
}

CBox_vmhd::CBox_vmhd(int v) : CBox(T_VMHD, v, "CBox_vmhd:WriteData error!\n") {
    payload_size = 12;
    UpdateSize();
}
// The vmhd flags value must be 1 by the standard.
int64_t CBox_vmhd::WriteData(CFWBuffer* out) { return W8(out, 0) + W24(out, 1) + WZeros(out, 8); }

CBox_smhd::CBox_smhd(int v) : CBox(T_SMHD, v, "CBox_smhd:WriteData error!\n") {
    payload_size = 8;
    UpdateSize();
}
int64_t CBox_smhd::WriteData(CFWBuffer* out) { return W32(out, 0) + W32(out, 0); }

CBox_url::CBox_url(int v) : CBox(T_URL, v, "CBox_url:WriteData error!\n") {
    payload_size = 4;
    UpdateSize();
}
// Flag 1 says the media data is in the same file, so no location string follows and four bytes are
// enough.
int64_t CBox_url::WriteData(CFWBuffer* out) { return W8(out, 0) + W24(out, 1); }

CBox_dref::CBox_dref(int v) : CBox(T_DREF, v, "CBox_dref::WriteData error!\n"), m_url(new CBox_url(v)) {
    UpdateSize();
}
void CBox_dref::Init(int kind, const void* info) {
    m_url->Init(kind, info);
    UpdateSize();
}
int64_t CBox_dref::UpdateSize() {
    // 8 covers the version, flags and entry count; the count is fixed at 1 because m_url is the
    // sole entry.
    payload_size = 8 + childSize(m_url.get());
    return CBox::UpdateSize();
}
int64_t CBox_dref::WriteData(CFWBuffer* out) {
    return W32(out, 0) + W32(out, 1) + childWrite(m_url.get(), out);
}

CBox_dinf::CBox_dinf(int v) : CBox(T_DINF, v, "CBox_dinf::WriteData error!\n"), m_dref(new CBox_dref(v)) {
    UpdateSize();
}
void CBox_dinf::Init(int kind, const void* info) {
    // Sizes settle from the inside out: the dref updates itself first, then this box adds it up.
    if (info) m_dref->Init(kind, info);
    UpdateSize();
}
int64_t CBox_dinf::UpdateSize() {
    payload_size = childSize(m_dref.get());
    return CBox::UpdateSize();
}
int64_t CBox_dinf::WriteData(CFWBuffer* out) { return childWrite(m_dref.get(), out); }

}  // namespace FrameWrap
}  // namespace Tarvo
