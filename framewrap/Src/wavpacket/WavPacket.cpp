#define FW_SOURCE_NAME "Src/wavpacket/WavPacket"
#include "wavpacket/WavPacket.h"

#include <cstring>

#include "tool/FWSupport.h"
#include "tool/FWTools.h"

namespace Tarvo {
namespace FrameWrap {

namespace {
constexpr FW_CAPACITY_ENTRY kAudioC[] = {{14, {}}, {16, {}}};
constexpr FW_CAPACITY_ENTRY kAudioCPP[] = {{28, {}}, {30, {}}};

// G.711 A-law (14), G.711 mu-law (22 and 10), 16-bit PCM (16), AAC (26), 8-bit PCM (7).
bool isWritten(uint32_t e) { return e == 10 || e == 14 || e == 16 || e == 22 || e == 26 || e == 7; }
}  // namespace

CWavPacket::CWavPacket(int32_t t, const FW_CREATE_PARAM* param) : CPackage(t, param) {
    m_buffer.Init(kHeaderSize);
}

CWavPacket::~CWavPacket() = default;

bool CWavPacket::IsFrameSupported(const FW_FRAME_INFO* f) {
    if (!f || f->frame_type != 2) return false;
    switch (f->encode_type) {
    case 14: case 16: case 26: case 22: case 7: case 10: return true;
    default: return false;
    }
}

int32_t CWavPacket::GetPacketCapacityC(CapacityType t, const void** list, int32_t* count) {
    return PickCapacity(t, nullptr, 0, kAudioC, 2, list, count, FW_SOURCE_NAME);
}

int32_t CWavPacket::GetPacketCapacityCPP(CapacityType t, const void** list, int32_t* count) {
    return PickCapacity(t, nullptr, 0, kAudioCPP, 2, list, count, FW_SOURCE_NAME);
}

uint64_t CWavPacket::Deliver(const uint8_t* data, uint32_t length, uint64_t offset) {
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

void CWavPacket::PutHeader() {
    uint8_t* h = m_header;
    // The size fields are 32-bit; the counts are taken modulo 2^32 as the format has it.
    uint32_t total = static_cast<uint32_t>(m_written);
    uint32_t blockAlign = 0, bits = 0;
    switch (m_encodeType) {
    case 26: blockAlign = m_channels * 768; bits = m_bitsPerSample; break;
    case 14: case 22: case 10: blockAlign = 1; bits = 8; break;
    case 16: blockAlign = m_channels * 2; bits = 16; break;
    case 7: blockAlign = m_channels; bits = 8; break;
    default: break;
    }
    std::memcpy(h, "RIFF", 4);
    put_le32(h + 4, total - 8);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_le32(h + 16, 16);
    put_le16(h + 20, m_formatTag);
    put_le16(h + 22, m_channels);
    put_le32(h + 24, m_sampleRate);
    put_le32(h + 28, static_cast<uint32_t>(static_cast<uint64_t>(m_channels) * m_sampleRate * bits / 8));
    put_le16(h + 32, blockAlign);
    put_le16(h + 34, bits);
    std::memcpy(h + 36, "data", 4);
    put_le32(h + 40, total - kHeaderSize);
    Deliver(h, kHeaderSize, 0);
}

int32_t CWavPacket::WriteHeader(const FW_HEADER_INFO*, int32_t) {
    if (!m_buffer.data || m_buffer.capacity < kHeaderSize) return FW_ERR_MEMORY;
    m_header = m_buffer.data;
    m_written = 0;
    m_dataStarted = false;
    PutHeader();
    m_written = kHeaderSize;
    return FW_OK;
}

int32_t CWavPacket::InputData(FW_FRAME_INFO* f, void*) {
    if (!f || !f->frame_pointer || f->frame_size == 0 || !m_header) return FW_ERR_ARGUMENT;
    if (!IsFrameSupported(f)) return FW_ERR_NOT_SUPPORTED;
    if (f->frame_type != 2) return FW_ERR_ARGUMENT;
    return WriteAudio(f);
}

int32_t CWavPacket::WriteAudio(const FW_FRAME_INFO* f) {
    if (!isWritten(f->encode_type)) return FW_OK;
    m_encodeType = f->encode_type;
    m_sampleRate = f->sample_rate;
    m_bitsPerSample = f->encode_type == 7 ? 8 : f->bits_per_sample;
    m_channels = f->channels;
    m_formatTag = wave_format_tag(f->encode_type);
    if (!m_dataStarted) {
        // The header takes the real values before the first audio bytes follow it.
        PutHeader();
        m_dataStarted = true;
    }
    m_written += Deliver(f->frame_pointer, f->frame_size, m_written);
    return FW_OK;
}

int32_t CWavPacket::WriteTailer(int32_t, int32_t) {
    if (!m_header) return FW_ERR_ARGUMENT;
    PutHeader();
    return FW_OK;
}

}  // namespace FrameWrap
}  // namespace Tarvo
