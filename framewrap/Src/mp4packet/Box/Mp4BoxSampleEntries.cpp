// The sample descriptions: the decoder configurations (avcC, hvcC, esds), the visual
// and audio entries (avc1, hev1, mp4v, jpeg, mpeg2, alaw/ulaw, klav, mp4a with its wave
// and frma) and stsd.
#include "mp4packet/Box/Mp4BoxShared.h"

namespace Tarvo {
namespace FrameWrap {

CBox_avcC::CBox_avcC(int v) : CBox(T_AVCC, v, "CBox_avcC::WriteData error!\n") {
    // 11 bytes are written even with no parameter sets: six up to the SPS count, two for the SPS
    // length, one for the PPS count and two for the PPS length.
    payload_size = 11;
    UpdateSize();
}

void CBox_avcC::Init(int, const void* info) {
    if (!info) return;
    const auto* t = static_cast<const Mp4TrackInfo*>(info);
    // A result of zero or less means no SPS was found and is stored as length 0. Byte 0 of the SPS
    // is the NAL header, so profile, compatibility and level are bytes 1 to 3; an SPS shorter than
    // four bytes leaves those fields as they were.
    int s = FindAvcSps(t->data, t->length, m_sps, sizeof m_sps);
    m_spsLen = s > 0 ? s : 0;
    if (m_spsLen >= 4) {
        m_profile = m_sps[1];
        m_compat = m_sps[2];
        m_level = m_sps[3];
    }
    int p = FindAvcPps(t->data, t->length, m_pps, sizeof m_pps);
    m_ppsLen = p > 0 ? p : 0;
    payload_size = 11 + m_spsLen + m_ppsLen;
    UpdateSize();
}

int64_t CBox_avcC::WriteData(CFWBuffer* out) {
    // The low two bits of 0xFF declare four-byte NAL lengths, so the samples in the track must use
    // four-byte length prefixes.
    int64_t n = W8(out, 1) + W8(out, m_profile) + W8(out, m_compat) + W8(out, m_level) + W8(out, 0xFF);
    // The upper three bits are reserved ones and the low five hold the SPS count, giving 0xE1 with
    // an SPS and 0xE0 without.
    n += W8(out, 0xE0 | (m_spsLen ? 1 : 0)) + W16(out, static_cast<uint32_t>(m_spsLen));
    n += WBytes(out, m_sps, static_cast<uint32_t>(m_spsLen));
    n += W8(out, m_ppsLen ? 1 : 0) + W16(out, static_cast<uint32_t>(m_ppsLen));
    n += WBytes(out, m_pps, static_cast<uint32_t>(m_ppsLen));
    return n;
}

CBox_hvcC::CBox_hvcC(int v) : CBox(T_HVCC, v, "CBox_hvcC::WriteData error!\n") {
    payload_size = 23;
    UpdateSize();
}

void CBox_hvcC::Init(int, const void* info) {
    if (!info) return;
    const auto* t = static_cast<const Mp4TrackInfo*>(info);
    // The order VPS, SPS, PPS fixes the index into m_nal and m_len, and WriteData's NAL type table
    // relies on the same order.
    int (*find[3])(const uint8_t*, int, uint8_t*, int) = {FindHevcVps, FindHevcSps, FindHevcPps};
    payload_size = 23;
    for (int i = 0; i < 3; ++i) {
        int r = find[i](t->data, t->length, m_nal[i], sizeof m_nal[i]);
        // The length leaves out the first two bytes of the buffer, and both the parser call and
        // WriteData start at offset 2 to match. Each set present costs 5 more bytes for type,
        // count and length: a result of 26 gives length 24 and adds 29 to the payload.
        m_len[i] = r > 2 ? r - 2 : 0;
        if (m_len[i]) payload_size += 5 + m_len[i];
    }
    if (m_len[1]) {
        CH265ESParser parser;
        // A failed parse is only logged; the box is still written with whatever m_profile holds.
        if (parser.parseSPSForHvcC(m_nal[1] + 2, m_len[1], &m_profile) != 0)
            FW_LOG(2, "Parse SPS for hvcC failed!\n");
    }
    UpdateSize();
}

int64_t CBox_hvcC::WriteData(CFWBuffer* out) {
    // The array count must match the loop below, which skips the sets with zero length.
    int arrays = (m_len[0] ? 1 : 0) + (m_len[1] ? 1 : 0) + (m_len[2] ? 1 : 0);
    int64_t n = W8(out, 1) + W8(out, m_profile.profile_byte) + W32(out, m_profile.compatibility);
    for (uint16_t c : m_profile.constraint) n += W16(out, c);
    n += W8(out, m_profile.level) + W16(out, 0xF000) + W8(out, 0xFC) + W8(out, m_profile.chroma_byte);
    n += W8(out, m_profile.luma_depth_byte) + W8(out, m_profile.chroma_depth_byte) + W16(out, 0);
    // 0x0F packs one temporal layer, the temporal nesting bit and, in the low two bits, four-byte
    // NAL lengths.
    n += W8(out, 0x0F) + W8(out, static_cast<uint32_t>(arrays));
    static const uint8_t kTypesNal[3] = {32, 33, 34};
    for (int i = 0; i < 3; ++i) {
        if (!m_len[i]) continue;
        n += W8(out, kTypesNal[i]) + W16(out, 1) + W16(out, static_cast<uint32_t>(m_len[i]));
        n += WBytes(out, m_nal[i] + 2, static_cast<uint32_t>(m_len[i]));
    }
    return n;
}

CBox_esds::CBox_esds(int v) : CBox(T_ESDS, v, "CBox_esds::WriteData error!\n") { Resize(); }

void CBox_esds::Resize() {
    // 23 is the version and flags (4), the ES descriptor header and fields (5 + 3), the decoder
    // config header (5) and the SL descriptor (6). 13 is the fixed decoder config body. A two-byte
    // AAC config adds 5 + 2, for 43 in all. Any change to m_config must be followed by this call.
    payload_size = 23 + 13 + (m_config.empty() ? 0 : 5 + static_cast<int64_t>(m_config.size()));
    UpdateSize();
}

void CBox_esds::Init(int kind, const void* info) {
    if (!info) return;
    if (kind == kTrackVideo) {
        m_objectType = 0x20;
        // The stream type byte is the type shifted left by two with the reserved low bit set:
        // visual 4 gives 0x11, audio 5 gives 0x15.
        m_streamType = 0x11;
        m_esId = 1;
        m_codec = static_cast<const Mp4TrackInfo*>(info)->encode_type;
    } else if (kind == kTrackAudio) {
        const auto* a = static_cast<const Mp4AudioInfo*>(info);
        m_codec = a->encode_type;
        if (m_codec == FW_ENCODE_AAC) {
            static const int kRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                           16000, 12000, 11025, 8000,  7350,  0,     0,     0};
            int index = -1;
            if (a->sample_rate == 0) index = 13;
            for (int i = 0; i < 13 && index < 0; ++i)
                if (kRates[i] == a->sample_rate) index = i;
            m_objectType = 0x40;
            m_config.clear();
            // Builds the two-byte AudioSpecificConfig for AAC-LC: five bits of object type, four
            // of rate index, four of channels. The index straddles the bytes, so 48000 Hz stereo
            // (index 3) gives 0x11 0x90. A nonzero rate missing from the table leaves the config
            // empty, and WriteData then omits that descriptor.
            if (index >= 0) {
                m_config.push_back(static_cast<uint8_t>(0x10 | (index >> 1)));
                m_config.push_back(static_cast<uint8_t>(((index & 1) << 7) | ((a->channels << 3) & 0x78)));
            }
        } else if (is_mpeg_audio(static_cast<uint32_t>(m_codec))) {
            // MPEG-1 audio, or MPEG-2 audio at the lower rates.
            m_objectType = a->sample_rate >= 32000 ? 0x6B : 0x69;
            m_config.clear();
        } else {
            // Other audio codecs leave early, so the object type, stream type, ES ID and size keep
            // their earlier values.
            return;
        }
        m_streamType = 0x15;
        m_esId = 2;
    }
    Resize();
}

// Takes the MPEG-4 Visual decoder config from the sample data, since Init has none for video. It
// copies the bytes from the first header start code up to the first VOP: headers at offset 0 and a
// VOP at 40 give a 40-byte config and a payload of 81.
void CBox_esds::AddSample(int, const void* b) {
    const auto* s = static_cast<const Mp4SampleInfo*>(b);
    if (!s || m_codec != 1 || m_objectType != 0x20 || s->sub_type != 0 || !s->data || s->length < 4) return;
    const uint8_t* p = s->data;
    int len = s->length;
    int start = -1;
    for (int i = 0; i + 3 < len; ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            uint8_t c = p[i + 3];
            // These start codes can open the header section: video object, object layer, sequence,
            // user data, group of VOPs and visual object.
            if (c == 0x00 || c == 0x01 || c == 0x20 || c == 0xB0 || c == 0xB2 || c == 0xB3 || c == 0xB5) {
                start = i;
                break;
            }
        }
    }
    // A sample without headers keeps the config already collected, so later plain frames do not
    // erase it.
    if (start < 0) return;
    int end = -1;
    for (int i = start + 4; i + 3 < len; ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xB6) {
            end = i;
            break;
        }
    }
    constexpr int kMaxConfig = 65536;
    // Headers with no VOP after them, or running past the limit, drop the config altogether
    // instead of storing a cut one.
    if (end < 0 || end - start > kMaxConfig) m_config.clear();
    else m_config.assign(p + start, p + end);
    Resize();
}

namespace {
// Descriptor tag and length, the length in the four-byte expandable form.
int WDescriptor(CFWBuffer* out, uint8_t tag, uint32_t len) {
    // The length is split into four groups of seven bits, the first three with the continuation
    // bit set: 300 becomes 80 80 82 2C. Using the long form even for small values keeps every
    // descriptor header at five bytes, which Resize counts on.
    return W8(out, tag) + W8(out, 0x80 | ((len >> 21) & 0x7F)) + W8(out, 0x80 | ((len >> 14) & 0x7F)) +
           W8(out, 0x80 | ((len >> 7) & 0x7F)) + W8(out, len & 0x7F);
}
}  // namespace

int64_t CBox_esds::WriteData(CFWBuffer* out) {
    // Lengths nest. l2 covers the 13-byte body plus, if there is a config, its five-byte header
    // and data. l1 adds 3 for the ES fields, 5 for the decoder config header and 6 for the SL
    // descriptor. A two-byte config gives l2 = 20 and l1 = 34.
    uint32_t l2 = m_config.empty() ? 13 : 18 + static_cast<uint32_t>(m_config.size());
    uint32_t l1 = l2 + 14;
    int64_t n = W32(out, 0) + WDescriptor(out, 0x03, l1) + W16(out, m_esId) + W8(out, 0x10);
    n += WDescriptor(out, 0x04, l2) + W8(out, m_objectType) + W8(out, m_streamType) + WZeros(out, 11);
    if (!m_config.empty()) {
        n += WDescriptor(out, 0x05, static_cast<uint32_t>(m_config.size()));
        n += WBytes(out, m_config.data(), static_cast<uint32_t>(m_config.size()));
    }
    // The value 2 is the predefined SL configuration reserved for MP4 files.
    n += WDescriptor(out, 0x06, 1) + W8(out, 0x02);
    return n;
}

// ------------------------------------------------------------------ sample entries

CVisualEntry::CVisualEntry(int typeIndex, int v, const char* writeError, CBox* child)
    : CBox(typeIndex, v, writeError), m_child(child) {
    UpdateSize();
}

void CVisualEntry::Init(int kind, const void* info) {
    if (info && kind == kTrackVideo) {
        const auto* t = static_cast<const Mp4TrackInfo*>(info);
        m_width = static_cast<uint16_t>(t->width);
        m_height = static_cast<uint16_t>(t->height);
    }
    // The child is initialised for any kind and even with null info, so it has to check both
    // itself.
    if (m_child) m_child->Init(kind, info);
    UpdateSize();
}

void CVisualEntry::AddSample(int a, const void* b) {
    if (m_child) {
        m_child->AddSample(a, b);
        // The child may have grown, as the esds box does when it picks up a config, so the entry
        // must be measured again.
        UpdateSize();
    }
}

int64_t CVisualEntry::UpdateSize() {
    // 78 is the fixed part of a visual sample entry, which WriteData emits before the child.
    payload_size = 78 + childSize(m_child.get());
    return CBox::UpdateSize();
}

int64_t CVisualEntry::WriteData(CFWBuffer* out) {
    int64_t n = WZeros(out, 6) + W16(out, 1) + W16(out, 0) + W16(out, 0) + WZeros(out, 12);
    // 0x00480000 is 72 dpi in 16.16, for both directions.
    n += W16(out, m_width) + W16(out, m_height) + W32(out, 0x00480000) + W32(out, 0x00480000);
    n += W32(out, 0) + W16(out, 1) + WZeros(out, 32) + W16(out, 0x0018) + W16(out, 0xFFFF);
    return n + childWrite(m_child.get(), out);
}

// The new configuration box is handed to the entry, which owns it from then on.
CBox_avc1::CBox_avc1(int v) : CVisualEntry(T_AVC1, v, "CBox_avc1::WriteData error!\n", new CBox_avcC(v)) {}
CBox_hev1::CBox_hev1(int v) : CVisualEntry(T_HVC1, v, "CBox_hev1::WriteData error!\n", new CBox_hvcC(v)) {}
CBox_mp4v::CBox_mp4v(int v) : CVisualEntry(T_MP4V, v, "CBox_mp4v:WriteData error!\n", new CBox_esds(v)) {}
// With no child box, the entry is just the 78 fixed bytes.
CBox_jpeg::CBox_jpeg(int v) : CVisualEntry(T_JPEG, v, "CBox_jpeg:WriteData error!\n", nullptr) {}
CBox_mpeg2::CBox_mpeg2(int v) : CVisualEntry(T_MP2V, v, "CBox_mp4v:WriteData error!\n", nullptr) {}

// ------------------------------------------------------------------ G.711 entries

CBox_alaw::CBox_alaw(int v, bool muLaw)
    : CBox(muLaw ? T_ULAW : T_ALAW, v, muLaw ? "CBox_ulaw:WriteData error!\n" : "CBox_alaw:WriteData error!\n") {
    UpdateSize();
}

void CBox_alaw::Init(int kind, const void* info) {
    if (info && kind == kTrackAudio) {
        const auto* a = static_cast<const Mp4AudioInfo*>(info);
        // Channel and bit counts of zero or less keep the defaults, while the rate is taken as
        // given.
        if (a->channels > 0) m_channels = static_cast<uint16_t>(a->channels);
        if (a->bits_per_sample > 0) m_bits = static_cast<uint16_t>(a->bits_per_sample);
        m_rate = static_cast<uint32_t>(a->sample_rate);
    }
    UpdateSize();
}

int64_t CBox_alaw::UpdateSize() {
    payload_size = 28;
    return CBox::UpdateSize();
}

int64_t CBox_alaw::WriteData(CFWBuffer* out) {
    if (!out) return 0;
    // Version 0 in every variant: no extension fields, no child boxes.
    int64_t n = WZeros(out, 6) + W16(out, 1) + W16(out, 0) + W16(out, 0) + W32(out, 0);
    n += W16(out, m_channels) + W16(out, m_bits) + W16(out, 0) + W16(out, 0);
    // The rate goes in the upper half of a 16.16 field, so 8000 Hz is written as 0x1F400000.
    return n + W32(out, (m_rate & 0xFFFF) << 16);
}

CBox_klav::CBox_klav(int v) : CBox(T_KLAV, v, "CBox_klav::WriteData error!\n") {
    // Must match WriteData byte for byte: 76 bytes through the depth field, then one closing byte.
    payload_size = 77;
    UpdateSize();
}

int64_t CBox_klav::WriteData(CFWBuffer* out) {
    int64_t n = WZeros(out, 6) + W16(out, 1) + W16(out, 0) + W16(out, 0) + WZeros(out, 12);
    n += W16(out, 0) + W16(out, 0) + W32(out, 0x00480000) + W32(out, 0x00480000);
    n += W32(out, 0) + W16(out, 1) + WZeros(out, 32) + W16(out, 0x0018) + W8(out, 0xFF);
    return n;
}

CBox_frma::CBox_frma(int v) : CBox(T_FRMA, v, "CBox_frma::WriteData error!\n") {
    payload_size = 4;
    UpdateSize();
}
// Names the format of the wrapped audio, which is mp4a whatever the variant.
int64_t CBox_frma::WriteData(CFWBuffer* out) { return WType(out, "mp4a"); }

CBox_wave::CBox_wave(int v) : CBox(T_WAVE, v, "CBox_wave::WriteData error!\n") { UpdateSize(); }
CBox_wave::~CBox_wave() = default;

void CBox_wave::Init(int kind, const void* info) {
    m_frma.reset(new CBox_frma(variant));
    // The inner box is built with kWaveInner so that it stays a four-byte stub. With a MOV
    // variant, its Init would create another wave box and nest without end.
    m_inner.reset(new CBox_mp4a(kWaveInner));
    m_esds.reset(new CBox_esds(variant));
    m_esds->Init(kind, info);
    UpdateSize();
}

void CBox_wave::AddSample(int a, const void* b) {
    if (m_esds) m_esds->AddSample(a, b);
    UpdateSize();
}

int64_t CBox_wave::UpdateSize() {
    // The constructor gets here before Init has created any child, so childSize has to accept
    // null.
    payload_size = childSize(m_frma.get()) + childSize(m_inner.get()) + childSize(m_esds.get());
    return CBox::UpdateSize();
}

int64_t CBox_wave::WriteData(CFWBuffer* out) {
    return childWrite(m_frma.get(), out) + childWrite(m_inner.get(), out) + childWrite(m_esds.get(), out);
}

CBox_mp4a::CBox_mp4a(int v) : CBox(T_MP4A, v, "CBox_mp4a:WriteData error!\n") { UpdateSize(); }

void CBox_mp4a::Init(int kind, const void* info) {
    if (!info || variant == kWaveInner) return;
    const auto* a = static_cast<const Mp4AudioInfo*>(info);
    m_channels = static_cast<uint16_t>(a->channels);
    m_bits = static_cast<uint16_t>(a->bits_per_sample);
    m_rate = static_cast<uint32_t>(a->sample_rate);
    // MOV files wrap the esds in a wave box; other variants hold it directly. Calling Init again
    // replaces the old child.
    if (IsMovVariant(variant)) m_child.reset(new CBox_wave(variant));
    else m_child.reset(new CBox_esds(variant));
    m_child->Init(kind, info);
    UpdateSize();
}

void CBox_mp4a::AddSample(int a, const void* b) {
    if (m_child) {
        m_child->AddSample(a, b);
        UpdateSize();
    }
}

int64_t CBox_mp4a::UpdateSize() {
    if (variant == kWaveInner) payload_size = 4;
    else payload_size = (IsMovVariant(variant) ? 44 : 28) + childSize(m_child.get());
    return CBox::UpdateSize();
}

int64_t CBox_mp4a::WriteData(CFWBuffer* out) {
    if (variant == kWaveInner) return WZeros(out, 4);
    bool mov = IsMovVariant(variant);
    // The version field, the 0xFFFE compression ID and the four extra fields all depend on mov and
    // must change together with the 44 in UpdateSize.
    int64_t n = WZeros(out, 6) + W16(out, 1) + W16(out, mov ? 1 : 0) + W16(out, 0) + W32(out, 0);
    n += W16(out, m_channels) + W16(out, m_bits) + W16(out, mov ? 0xFFFE : 0) + W16(out, 0);
    n += W32(out, (m_rate & 0xFFFF) << 16);
    // These are samples per packet (1024, one AAC frame), bytes per packet, bytes per frame and
    // bytes per sample.
    if (mov) n += W32(out, 1024) + W32(out, 0) + W32(out, 0) + W32(out, 2);
    return n + childWrite(m_child.get(), out);
}

CBox_stsd::CBox_stsd(int v) : CBox(T_STSD, v, "CBox_stsd:WriteData error!\n") { UpdateSize(); }

void CBox_stsd::Init(int kind, const void* info) {
    // The entry is chosen once; later calls do nothing. A call with null info does not count, so a
    // real one can still follow.
    if (initialized || !info) return;
    if (kind == kTrackVideo) {
        switch (static_cast<const Mp4TrackInfo*>(info)->encode_type) {
        case FW_ENCODE_MPEG4: m_entry.reset(new CBox_mp4v(variant)); break;
        case FW_ENCODE_H264_2:
        case FW_ENCODE_H264: m_entry.reset(new CBox_avc1(variant)); break;
        case FW_ENCODE_H265: m_entry.reset(new CBox_hev1(variant)); break;
        case FW_ENCODE_MJPEG: m_entry.reset(new CBox_jpeg(variant)); break;
        case FW_ENCODE_MPEG2: m_entry.reset(new CBox_mpeg2(variant)); break;
        default: break;
        }
    } else if (kind == kTrackAudio) {
        const auto codec = static_cast<uint32_t>(static_cast<const Mp4AudioInfo*>(info)->encode_type);
        // Any G.711 codec other than A-law becomes a mu-law entry, and all remaining audio codecs
        // share mp4a.
        if (IsG711(codec)) m_entry.reset(new CBox_alaw(variant, codec != FW_ENCODE_G711_ALAW));
        else m_entry.reset(new CBox_mp4a(variant));
    } else if (kind == kTrackExt) {
        m_entry.reset(new CBox_klav(variant));
    }
    if (m_entry) m_entry->Init(kind, info);
    // Set even when the video codec matched no case; the box then stays without an entry.
    initialized = 1;
    UpdateSize();
}

void CBox_stsd::AddSample(int a, const void* b) {
    if (m_entry) m_entry->AddSample(a, b);
}

int64_t CBox_stsd::UpdateSize() {
    payload_size = 8 + childSize(m_entry.get());
    return CBox::UpdateSize();
}

int64_t CBox_stsd::WriteData(CFWBuffer* out) {
    // The entry count follows m_entry, so an unsupported codec gives a valid eight-byte payload
    // with a count of 0.
    return W32(out, 0) + W32(out, m_entry ? 1 : 0) + childWrite(m_entry.get(), out);
}

}  // namespace FrameWrap
}  // namespace Tarvo
