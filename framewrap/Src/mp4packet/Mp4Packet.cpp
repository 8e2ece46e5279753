#define FW_SOURCE_NAME "Src/mp4packet/Mp4Packet"
#include "mp4packet/Mp4Packet.h"

#include <cstring>
#include <new>

#include "tool/CodecConfig.h"
#include "tool/FWSupport.h"
#include "tool/FWTools.h"

namespace Tarvo {
namespace FrameWrap {

namespace {
constexpr FW_CAPACITY_ENTRY kVideoC[] = {{4, {}}, {1, {}}, {12, {}}, {3, {}}};
constexpr FW_CAPACITY_ENTRY kAudioC[] = {{26, {}}, {31, {}}};
constexpr FW_CAPACITY_ENTRY kVideoCPP[] = {{2, {}}, {1, {}}, {5, {}}, {3, {}}};
constexpr FW_CAPACITY_ENTRY kAudioCPP[] = {{33, {}}, {38, {}}};

bool isVideoCodec(uint32_t e) { return e == 1 || e == 2 || e == 3 || e == 4 || e == 12; }
bool isStartSubType(uint32_t s) { return s == 0 || s == 8 || s == 18 || s == 20; }

int variantOf(int32_t type) {
    switch (type) {
    case FW_PACKAGE_MOV: return kMov;
    case FW_PACKAGE_MP4_NOSEEK: return kMp4NoSeek;
    case FW_PACKAGE_MP4_64: return kMp4Wide;
    case FW_PACKAGE_MOV_64: return kMovWide;
    default: return kMp4;
    }
}

template <typename T>
std::unique_ptr<T> makeBox(int variant) {
    return std::unique_ptr<T>(new (std::nothrow) T(variant));
}
}  // namespace

CMp4Packet::CMp4Packet(int32_t t, const FW_CREATE_PARAM* param) : CPackage(t, param), m_variant(variantOf(t)) {}

CMp4Packet::~CMp4Packet() = default;

int32_t CMp4Packet::Prepare() {
    CFWAutoMutexLock lock(&m_mutex);
    m_ftyp = makeBox<CBox_ftyp>(m_variant);
    m_free = makeBox<CBox_free>(m_variant);
    m_moov = makeBox<CBox_moov>(m_variant);
    m_mdat = makeBox<CBox_mdat>(m_variant);
    return 0;
}

int32_t CMp4Packet::Release() {
    CFWAutoMutexLock lock(&m_mutex);
    m_ftyp.reset();
    m_free.reset();
    m_moov.reset();
    m_mdat.reset();
    m_videoStarted = 0;
    m_audioAllocated = 0;
    return 0;
}

uint64_t CMp4Packet::Deliver(const uint8_t* data, uint32_t length, uint64_t offset) {
    if (!data_callback) return length;
    FW_PACKET_INFO info{};
    info.size = sizeof info;
    info.data = const_cast<uint8_t*>(data);
    info.length = length;
    info.seek_origin = 0;
    info.offset = static_cast<uint32_t>(offset);
    info.offset64 = offset;
    data_callback(&info, user);
    return info.length;
}

int32_t CMp4Packet::WriteHeader(const FW_HEADER_INFO* info, int32_t) {
    CFWAutoMutexLock lock(&m_mutex);
    if (!m_ftyp || !m_free) return 3;
    m_buffer.Reset();
    m_ftyp->Write(&m_buffer);
    m_freePos = m_position + static_cast<uint64_t>(m_ftyp->GetSize());
    if (info) {
        int64_t reserve = info->pre_header_len;
        // A reserve must leave room for a box of its own if a large `mdat` header later
        // takes eight of its bytes.
        if (!IsWideVariant(m_variant) && reserve > 0 && reserve < 8) reserve = 8;
        if (reserve > 0x7FFFFFFF) reserve = 0x7FFFFFFF;
        m_free->Init(static_cast<int>(reserve), nullptr);
    }
    m_free->Write(&m_buffer);
    if (!NoSeek()) {
        if (!m_mdat) return 3;
        m_mdatPos = m_freePos + static_cast<uint64_t>(m_free->GetSize());
        m_mdat->WriteBoxHeader(&m_buffer);
    }
    m_position += Deliver(m_buffer.data, m_buffer.size, m_position);
    return 0;
}

bool CMp4Packet::IsFrameSupported(const FW_FRAME_INFO* f) {
    if (!f) return false;
    switch (f->frame_type) {
    case 1: return isVideoCodec(f->encode_type);
    case 2: return f->encode_type == 26 || f->encode_type == 31;
    case 3: return true;
    default: return false;
    }
}

int32_t CMp4Packet::GetPacketCapacityC(CapacityType t, const void** list, int32_t* count) {
    return PickCapacity(t, kVideoC, 4, kAudioC, 2, list, count, FW_SOURCE_NAME);
}

int32_t CMp4Packet::GetPacketCapacityCPP(CapacityType t, const void** list, int32_t* count) {
    return PickCapacity(t, kVideoCPP, 4, kAudioCPP, 2, list, count, FW_SOURCE_NAME);
}

int32_t CMp4Packet::InputData(FW_FRAME_INFO* f, void*) {
    CFWAutoMutexLock lock(&m_mutex);
    if (!f || !f->frame_pointer || f->frame_size == 0) return 3;
    if (!IsFrameSupported(f)) return 5;
    switch (f->frame_type) {
    case 1: return InputVideo(f);
    case 2: return InputAudio(f);
    case 3: return InputPrivate(f);
    default: return 3;
    }
}

// Appends the `mdat` header of the one-box-per-sample form (when `prefix` is 8), delivers
// header and sample at the current end and advances it.
int32_t CMp4Packet::AppendSample(const uint8_t* data, uint32_t length, uint32_t prefix) {
    if (prefix) {
        uint8_t h[8];
        put_be32(h, length + 8);
        std::memcpy(h + 4, "mdat", 4);
        if (m_buffer.Write(h, 8) != 0) return 4;
    }
    if (m_buffer.Write(data, length) != 0) return 4;
    m_position += Deliver(m_buffer.data, m_buffer.size, m_position);
    m_buffer.Reset();
    return 0;
}

int32_t CMp4Packet::InputVideo(FW_FRAME_INFO* f) {
    if (!m_moov || !m_mdat) return 3;
    m_buffer.Reset();
    if (!isVideoCodec(f->encode_type)) return 5;
    if (!m_videoStarted) {
        if (!isStartSubType(f->frame_sub_type)) return 0;
        int sar[2] = {0, 1};
        GetSampleAspectRatio(f->encode_type, f->frame_pointer, static_cast<int>(f->frame_size), sar);
        Mp4TrackInfo info{};
        info.data = f->frame_pointer;
        info.length = static_cast<int>(f->frame_size);
        info.width = static_cast<int>(f->width);
        info.height = static_cast<int>(f->height);
        info.frame_rate = f->frame_rate ? static_cast<int>(f->frame_rate) : 25;
        info.encode_type = static_cast<int>(f->encode_type);
        info.sar_width = sar[0];
        info.sar_height = sar[1];
        m_moov->Init(kTrackVideo, &info);
        m_videoCodec = static_cast<int>(f->encode_type);
        m_videoStarted = 1;
    }
    // Room for the worst case: every three-byte start code grows by one byte.
    uint64_t need = static_cast<uint64_t>(f->frame_size) + f->frame_size / 3 + 256 + 8;
    if (need > 0xFFFFFFFFull) return 4;
    if (m_buffer.capacity < need && m_buffer.Init(static_cast<uint32_t>(need)) != 0) return 4;
    if (static_cast<int>(f->encode_type) != m_videoCodec) return 0;

    uint32_t prefix = NoSeek() ? 8 : 0;
    uint8_t* dst = m_buffer.data + prefix;
    int n;
    if (f->encode_type == 2 || f->encode_type == 4) {
        n = AvcAnnexBToMp4(f->frame_pointer, static_cast<int>(f->frame_size), dst,
                           static_cast<int>(m_buffer.capacity - prefix));
    } else if (f->encode_type == 12) {
        n = HevcAnnexBToMp4(f->frame_pointer, static_cast<int>(f->frame_size), dst,
                            static_cast<int>(m_buffer.capacity - prefix));
    } else {
        std::memcpy(dst, f->frame_pointer, f->frame_size);
        n = static_cast<int>(f->frame_size);
    }
    if (n <= 0) return 0;
    Mp4SampleInfo rec{};
    rec.data = dst;
    rec.length = n;
    rec.sub_type = static_cast<int>(f->frame_sub_type);
    rec.frame_rate = static_cast<int>(f->frame_rate);
    rec.offset = m_position + prefix;
    m_moov->AddSample(kTrackVideo, &rec);
    m_mdat->AddBytes(static_cast<uint64_t>(n));
    if (prefix) {
        put_be32(m_buffer.data, static_cast<uint32_t>(n) + 8);
        std::memcpy(m_buffer.data + 4, "mdat", 4);
    }
    m_position += Deliver(m_buffer.data, static_cast<uint32_t>(n) + prefix, m_position);
    return 0;
}

int32_t CMp4Packet::InputAudio(FW_FRAME_INFO* f) {
    if (!m_moov || !m_mdat) return 3;
    m_buffer.Reset();
    if (f->encode_type != 26 && f->encode_type != 31) return 5;
    if (!m_videoStarted) return 0;
    if (!m_audioAllocated) {
        if (!m_moov->AllocAudioTracks(f->audio_total_channels)) return 0;
        m_audioAllocated = 1;
    }
    // A channel beyond the tracks fixed by the first audio frame has no track to go to.
    if (f->audio_channel_index >= m_moov->AudioTrackCount()) return 0;
    m_moov->SelectAudioTrack(f->audio_channel_index);
    if (!m_moov->IsCurrentAudioTrackStarted()) {
        Mp4AudioInfo info{static_cast<int>(f->encode_type), static_cast<int>(f->channels),
                          static_cast<int>(f->bits_per_sample), static_cast<int>(f->sample_rate)};
        m_moov->Init(kTrackAudio, &info);
    }
    uint32_t prefix = NoSeek() ? 8 : 0;
    const uint8_t* data = f->frame_pointer;
    int32_t left = static_cast<int32_t>(f->frame_size > 0x7FFFFFFF ? 0x7FFFFFFF : f->frame_size);
    while (left > 0) {
        const uint8_t* frame = nullptr;
        int32_t frameLen = 0;
        int32_t used = split_audio_frame(data, left, f->encode_type, &frame, &frameLen);
        if (frame && frameLen > 0) {
            Mp4SampleInfo rec{};
            rec.data = frame;
            rec.length = frameLen;
            rec.sub_type = static_cast<int>(f->frame_sub_type);
            rec.offset = m_position + prefix;
            m_moov->AddSample(kTrackAudio, &rec);  // drops the ADTS header of AAC frames
            m_mdat->AddBytes(static_cast<uint64_t>(rec.length));
            if (int32_t rc = AppendSample(rec.data, static_cast<uint32_t>(rec.length), prefix)) return rc;
        }
        if (used <= 0) break;
        data += used;
        left -= used;
    }
    return 0;
}

int32_t CMp4Packet::InputPrivate(FW_FRAME_INFO* f) {
    if (!m_moov || !m_mdat) return 3;
    m_buffer.Reset();
    uint32_t prefix = NoSeek() ? 8 : 0;
    Mp4SampleInfo rec{};
    rec.data = f->frame_pointer;
    rec.length = static_cast<int>(f->frame_size);
    rec.sub_type = static_cast<int>(f->frame_sub_type);
    rec.offset = m_position + prefix;
    if (m_videoStarted && !m_extStarted) {
        m_moov->Init(kTrackExt, nullptr);
        m_extStarted = 1;
    }
    if (!m_extStarted) return 0;
    m_moov->AddSample(kTrackExt, &rec);
    m_mdat->AddBytes(f->frame_size);
    return AppendSample(f->frame_pointer, f->frame_size, prefix);
}

int32_t CMp4Packet::WriteTailer(int32_t, int32_t) {
    CFWAutoMutexLock lock(&m_mutex);
    if (!m_moov || !m_free) return 3;
    if (!NoSeek() && !m_mdat) return 3;
    m_buffer.Reset();
    m_moov->UpdateSize();
    // Media past the 32-bit `mdat` size: the header takes the 16-byte large-size form,
    // eight bytes earlier, in space taken from the `free` box in front of it.
    bool large = !NoSeek() && !IsWideVariant(m_variant) && m_mdat->MediaBytes() + 8 > 0xFFFFFFFFull;
    int64_t F = m_free->GetSize();
    int64_t M = m_moov->GetSize();
    int64_t spare = F - M - (large ? 8 : 0);  // what a shrunk `free` box in the reserve would hold
    bool intoReserve = spare == 0 ? large : spare >= 8;
    if (intoReserve) {
        if (spare >= 8) {
            m_free->Init(static_cast<int>(spare - 8), nullptr);
            m_free->Write(&m_buffer);
        }
        m_moovPos = m_freePos;
    } else {
        m_moovPos = m_position;
    }
    m_moov->Write(&m_buffer);
    uint64_t taken = Deliver(m_buffer.data, m_buffer.size, m_moovPos);
    if (!intoReserve) m_position += taken;

    if (!NoSeek()) {
        m_buffer.Reset();
        if (large) {
            if (!intoReserve && F > 8) {
                // The reserve stays a `free` box, eight bytes shorter.
                W32(&m_buffer, static_cast<uint32_t>(F - 8));
                WType(&m_buffer, "free");
                Deliver(m_buffer.data, m_buffer.size, m_freePos);
                m_buffer.Reset();
            }
            m_mdat->WriteHeaderForm(&m_buffer, true);
            Deliver(m_buffer.data, m_buffer.size, m_mdatPos - 8);
        } else {
            m_mdat->WriteBoxHeader(&m_buffer);
            Deliver(m_buffer.data, m_buffer.size, m_mdatPos);
        }
    }
    // A file without any track holds nothing a player can use.
    if (m_moov->WrittenTrackCount() == 0) {
        FW_LOG(2, "No track was started, the file has no media.\n");
        return 3;
    }
    return 0;
}

int32_t CMp4Packet::GetBackup(FW_BACKUP_INFO* out) {
    CFWAutoMutexLock lock(&m_mutex);
    if (!out) return 3;
    if (!m_moov) {
        out->data = nullptr;
        out->length = 0;
        out->seek_origin = 0;
        out->seek_pos = 0;
        return 0;
    }
    m_backup.Reset();
    m_moov->UpdateSize();
    m_moov->Write(&m_backup);
    out->data = m_backup.data;
    out->length = m_backup.size;
    out->seek_origin = 0;
    out->seek_pos = static_cast<uint32_t>(m_position);
    return static_cast<int32_t>(m_backup.size);
}

}  // namespace FrameWrap
}  // namespace Tarvo
