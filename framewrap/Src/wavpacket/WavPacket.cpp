// Turns audio frames into a WAV file, handing each piece to Deliver together with its file offset.
// WriteHeader must run first, because InputData and WriteTailer refuse to work while m_header is
// null. Each written frame refreshes the format fields, and its bytes go out unchanged at offset
// m_written, which doubles as the file length. PutHeader turns that state into the header bytes
// and overwrites offset 0. Once m_writeFailed is set, InputData and WriteTailer return an error
// instead of adding audio or finishing the header.
#define FW_SOURCE_NAME "Src/wavpacket/WavPacket"
#include "wavpacket/WavPacket.h"

#include <cstring>

#include "tool/FWSupport.h"
#include "tool/FWTools.h"

namespace Tarvo {
namespace FrameWrap {

namespace {
// These are FW_ENCODE_TYPE values. The literal 4 passed to PickCapacity has to follow any change
// in the number of entries.
constexpr FW_CAPACITY_ENTRY kAudioC[] = {{14, {}}, {16, {}}, {31, {}}, {33, {}}};
constexpr FW_CAPACITY_ENTRY kAudioCPP[] = {{28, {}}, {30, {}}, {38, {}}, {40, {}}};

bool isWritten(uint32_t e) { return e == FW_ENCODE_G711_ULAW_10 || e == FW_ENCODE_G711_ALAW || e == FW_ENCODE_PCM || e == FW_ENCODE_G711_ULAW || e == FW_ENCODE_AAC || e == FW_ENCODE_PCM_7 || is_mpeg_audio(e); }
}  // namespace

CWavPacket::CWavPacket(int32_t t, const FW_CREATE_PARAM* param) : CPackage(t, param) {
    m_buffer.Init(kHeaderSize);
}

CWavPacket::~CWavPacket() = default;

bool CWavPacket::IsFrameSupported(const FW_FRAME_INFO* f) {
    if (!f || f->frame_type != FW_FRAME_AUDIO) return false;
    switch (f->encode_type) {
    case FW_ENCODE_G711_ALAW: case FW_ENCODE_PCM: case FW_ENCODE_AAC: case FW_ENCODE_G711_ULAW: case FW_ENCODE_PCM_7: case FW_ENCODE_G711_ULAW_10:
    case FW_ENCODE_MPEG_AUDIO: case FW_ENCODE_MP3: return true;
    default: return false;
    }
}

int32_t CWavPacket::GetPacketCapacityC(CapacityType t, const void** list, int32_t* count) {
    return PickCapacity(t, nullptr, 0, kAudioC, 4, list, count, FW_SOURCE_NAME);
}

int32_t CWavPacket::GetPacketCapacityCPP(CapacityType t, const void** list, int32_t* count) {
    return PickCapacity(t, nullptr, 0, kAudioCPP, 4, list, count, FW_SOURCE_NAME);
}

void CWavPacket::PutHeader() {
    uint8_t* h = m_header;
    // The size fields are 32-bit; the counts are taken modulo 2^32 as the format has it.
    uint32_t total = static_cast<uint32_t>(m_written);
    uint32_t blockAlign = 0, bits = 0;
    switch (m_encodeType) {
    case FW_ENCODE_AAC: blockAlign = m_channels * 768; bits = m_bitsPerSample; break;
    case FW_ENCODE_G711_ALAW: case FW_ENCODE_G711_ULAW: case FW_ENCODE_G711_ULAW_10: blockAlign = 1; bits = 8; break;
    case FW_ENCODE_PCM: blockAlign = m_channels * 2; bits = 16; break;
    case FW_ENCODE_PCM_7:
        bits = m_bitsPerSample ? m_bitsPerSample : 8;
        blockAlign = m_channels * (bits / 8);
        break;
    default: break;
    }
    std::memcpy(h, "RIFF", 4);
    // Unsigned wrap is expected here: while m_written is 0 this gives 0xFFFFFFF8 and the data size
    // below gives 0xFFFFFFD4, both placeholders. With 44 header bytes and 640 audio bytes they
    // become 676 and 640.
    put_le32(h + 4, total - 8);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_le32(h + 16, 16);
    put_le16(h + 20, m_formatTag);
    put_le16(h + 22, m_channels);
    put_le32(h + 24, m_sampleRate);
    // The product is formed in 64 bits so that it does not wrap at 32 bits before the division.
    // Two channels at 44100 Hz with 16 bits give 176400.
    uint32_t byteRate = static_cast<uint32_t>(static_cast<uint64_t>(m_channels) * m_sampleRate * bits / 8);
    // For MPEG audio the switch leaves bits at 0, so the formula above yields 0; the rate measured
    // from the first frame replaces it.
    if (is_mpeg_audio(m_encodeType)) {
        blockAlign = 1;
        byteRate = m_mpegByteRate;
    }
    put_le32(h + 28, byteRate);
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
    return m_writeFailed ? FW_ERR_ARGUMENT : FW_OK;
}

int32_t CWavPacket::InputData(FW_FRAME_INFO* f, void*) {
    if (!f || !f->frame_pointer || f->frame_size == 0 || !m_header) return FW_ERR_ARGUMENT;
    if (!IsFrameSupported(f)) return FW_ERR_NOT_SUPPORTED;
    if (f->frame_type != FW_FRAME_AUDIO) return FW_ERR_ARGUMENT;
    // Media after a lost piece would sit where the file's sizes and indexes do not say.
    if (m_writeFailed) return FW_ERR_ARGUMENT;
    int32_t rc = WriteAudio(f);
    // WriteAudio returns FW_OK even when a delivery fell short, so the flag is checked again after
    // it.
    return rc == FW_OK && m_writeFailed ? FW_ERR_ARGUMENT : rc;
}

int32_t CWavPacket::WriteAudio(const FW_FRAME_INFO* f) {
    if (!isWritten(f->encode_type)) return FW_OK;
    m_encodeType = f->encode_type;
    m_sampleRate = f->sample_rate;
    m_bitsPerSample = f->bits_per_sample;
    m_channels = f->channels;
    m_formatTag = wave_format_tag(f->encode_type);
    if (is_mpeg_audio(f->encode_type)) {
        // MPEG audio states its layer, rate and channels in every frame header; the byte
        // rate is the first frame's.
        const uint8_t* frame = nullptr;
        int32_t frameLength = 0;
        split_audio_frame(f->frame_pointer, static_cast<int32_t>(f->frame_size), f->encode_type, &frame, &frameLength);
        MpegAudioHeader h{};
        if (!frame || frameLength <= 0 || !mpeg_audio_header(frame, frameLength, &h)) {
            FW_LOG(2, "MPEG audio frame without a valid header, not written.\n");
            return FW_ERR_ARGUMENT;
        }
        m_formatTag = h.layer == 3 ? 0x55 : 0x50;
        m_sampleRate = static_cast<uint32_t>(h.sample_rate);
        m_channels = static_cast<uint32_t>(h.channels);
        m_bitsPerSample = 0;
        // A frame of 417 bytes at 44100 Hz with 1152 samples gives 417 * 44100 / 1152 = 15963
        // bytes per second. Later frames keep this value, while the other format fields follow the
        // latest frame.
        if (!m_dataStarted && h.samples_per_frame > 0)
            m_mpegByteRate = static_cast<uint32_t>(static_cast<uint64_t>(frameLength) * m_sampleRate /
                                                   static_cast<uint32_t>(h.samples_per_frame));
    }
    if (!m_dataStarted) {
        // The header takes the real values before the first audio bytes follow it.
        PutHeader();
        m_dataStarted = true;
    }
    // Deliver receives the offset from before the addition, and the length grows by the count it
    // returns, not by frame_size.
    m_written += Deliver(f->frame_pointer, f->frame_size, m_written);
    return FW_OK;
}

int32_t CWavPacket::WriteTailer(int32_t, int32_t) {
    if (!m_header) return FW_ERR_ARGUMENT;
    if (m_writeFailed) {
        FW_LOG(2, "Output was lost earlier, the file cannot be finished.\n");
        return FW_ERR_ARGUMENT;
    }
    PutHeader();
    return m_writeFailed ? FW_ERR_ARGUMENT : FW_OK;
}

}  // namespace FrameWrap
}  // namespace Tarvo
