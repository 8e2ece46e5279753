/*
 * Builds the parts of an ASF file in memory: a header of constant length, fixed-size data packets
 * and a key frame index. AddFrame cuts a frame into packets and queues them, and NextPacket hands
 * them out; audio is stored as decoded PCM. Packing advances the packet count, the video clock in
 * milliseconds and the key frame list, from which the index and final header are made. Header and
 * index share one work buffer, so each result has to be used before the next build, and before
 * Release.
 */
#include "MediaTool/CASFencode.h"

#include "Common/Frame.h"
#include "Common/FrameTypes.h"
#include "Common/SFLog.h"
#include "PlayGraph/CPlayFrontFactory.h"
#include "SF_Platform/CSFSystem.h"
#include "utils/ByteOrder.h"

#include <atomic>
#include <cstring>

namespace klplay {

namespace {

// Null selects the system's local file time.
std::atomic<CASFencode::FileTimeSource> g_fileTime{nullptr};

// Little-endian writer over the work buffer.
class Out {
public:
    // The caller provides a buffer with enough room; the writer keeps only a position.
    explicit Out(uint8_t* p) : m_p(p) {}
    void U8(uint32_t v) { m_p[m_n++] = uint8_t(v); }
    void U16(uint32_t v) { U8(v), U8(v >> 8); }
    void U32(uint32_t v) { U16(v), U16(v >> 16); }
    void U64(uint64_t v) { U32(uint32_t(v)), U32(uint32_t(v >> 32)); }
    void Bytes(const uint8_t* b, size_t n) { std::memcpy(m_p + m_n, b, n), m_n += n; }
    void Zeros(size_t n) { std::memset(m_p + m_n, 0, n), m_n += n; }
    // A GUID in its text form, written in ASF byte order.
    void Guid(const char* text)
    {
        uint8_t b[16];
        int n = 0;
        uint32_t nibble = 0;
        int half = 0;
        // Dashes and other non-hex characters are skipped, so the text has to supply 32 hex digits
        // to fill all 16 bytes.
        for (const char* c = text; *c && n < 16; ++c) {
            int v = -1;
            if (*c >= '0' && *c <= '9') v = *c - '0';
            else if (*c >= 'A' && *c <= 'F') v = *c - 'A' + 10;
            else if (*c >= 'a' && *c <= 'f') v = *c - 'a' + 10;
            if (v < 0) continue;
            nibble = (nibble << 4) | uint32_t(v);
            if (++half == 2) {
                b[n++] = uint8_t(nibble);
                nibble = 0;
                half = 0;
            }
        }
        // The first three groups are stored little-endian and the rest as written:
        // 75B22630-668E-11CF becomes 30 26 B2 75 8E 66 CF 11.
        static const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
        for (int i = 0; i < 16; ++i) {
            U8(b[order[i]]);
        }
    }
    size_t Size() const { return m_n; }

private:
    uint8_t* m_p;
    size_t m_n = 0;
};

// Written in both the File Properties Object and the Data Object, where ASF expects the same id.
const char* kFileId = "DF608C92-71EA-43FE-8104-2251D394F39D";

uint32_t FourCC(int encodeType)
{
    const char* t = nullptr;
    switch (encodeType) {
    case VIDEO_MPEG4: t = "MP4S"; break;
    case VIDEO_H264_2:
    case VIDEO_H264: t = "H264"; break;
    case VIDEO_MJPEG: t = "MJPG"; break;
    case VIDEO_H265: t = "H265"; break;
    default: return 0;
    }
    // Read little-endian so that U32 puts the letters out in reading order: H264 is 0x34363248 and
    // is stored as 48 32 36 34.
    return Tarvo::Utils::ReadLe32(reinterpret_cast<const uint8_t*>(t));
}

} // namespace

CASFencode::FileTimeSource CASFencode::SetFileTimeSource(FileTimeSource source)
{
    // Returns the previous source, so a caller can put it back.
    return g_fileTime.exchange(source);
}

CASFencode::CASFencode(int port) : m_nPort(port), m_packets(100)
{
    Reset();
}

CASFencode::~CASFencode() = default;

void CASFencode::Reset()
{
    // Headers and the index write every byte they use: the buffer is zeroed once.
    if (m_work.size() != kWorkSize) {
        m_work.assign(kWorkSize, 0);
    }
    m_packets.ReleaseReady();
    m_nObjectCount = 4;
    m_nFrameDuration = 40;
    // Means that no key frame has been packed yet; other frames are refused while it holds.
    m_nVideoTime = kTimeUnset;
    m_nPacketCount = 0;
    m_nVideoFrames = 0;
    m_nAudioFrames = 0;
    m_keyFrames.clear();
    m_nLargestPacketCount = 0;
    // The size of an index without entries, as BuildIndex computes it.
    m_nIndexObjectSize = 56;
    m_bAudioPresent = 0;
    m_nAudioTime = 0;
    m_nKeyFrameRate = 0;
    m_nLastVideoNumber = 0;
    m_nLastAudioNumber = 0;
    m_bAudioStarted = false;
    m_nPcmChannels = m_nPcmBits = m_nPcmRate = 0;
}

void CASFencode::Release()
{
    m_packets.ReleaseReady();
    m_work.clear();
    // clear alone would keep the capacity; this asks for the memory to be given back. The build
    // methods allocate the buffer again when needed.
    m_work.shrink_to_fit();
    m_keyFrames.clear();
}

ASF_OUTPUT CASFencode::BuildFirstHeader(const ASF_STREAM_PARAM& param)
{
    return BuildHeader(param, 4);
}

ASF_OUTPUT CASFencode::BuildFinalHeader(const ASF_STREAM_PARAM& param)
{
    // The two are the File Properties and Header Extension objects; a video and an audio stream
    // bring the count to 4.
    return BuildHeader(param, 2);
}

ASF_OUTPUT CASFencode::BuildHeader(const ASF_STREAM_PARAM& param, int objectCount)
{
    if (m_work.size() < kWorkSize) {
        m_work.assign(kWorkSize, 0);
    }
    // Zero, from an unknown codec or a missing size, means that no video is declared.
    const uint32_t fourcc = param.width > 0 && param.height > 0 ? FourCC(param.videoEncodeType) : 0;
    const bool audio = param.audioPresent != 0;
    m_nObjectCount = objectCount + (fourcc != 0) + (audio ? 1 : 0);
    FileTimeSource source = g_fileTime.load();
    const uint64_t created = source ? source() : CSFSystem::SFGetLocalFileTime();

    Out o(m_work.data());
    // Header Object.
    o.Guid("75B22630-668E-11CF-A6D9-00AA0062CE6C");
    o.U64(768);
    o.U32(uint32_t(m_nObjectCount));
    o.U8(0x01);
    o.U8(0x02);
    // File Properties Object.
    o.Guid("8CABDCA1-A947-11CF-8EE4-00C00C205365");
    o.U64(104);
    o.Guid(kFileId);
    // The final header gets real totals here, because the packets are counted and the index is
    // built by then.
    o.U64(kHeaderSize + m_nPacketCount * kPacketSize + m_nIndexObjectSize);
    o.U64(created);
    o.U64(m_nPacketCount);
    // Milliseconds become ASF's 100-nanosecond units: 2000 ms is written as 20000000.
    o.U64(m_nVideoTime * 10000);
    o.U64(m_nVideoTime * 10000);
    o.U64(0);
    o.U32(2);
    // The minimum and maximum packet sizes are equal because all packets have one size.
    o.U32(kPacketSize);
    o.U32(kPacketSize);
    o.U32(1511712);
    // Header Extension Object with a language list and padding.
    const uint32_t padding = audio ? 286 : 402;
    o.Guid("5FBF03B5-A92E-11CF-8EE3-00C00C205365");
    // The padding makes up for the audio object's 116 bytes, which keeps the Header Object at 768
    // bytes: 30+104+371+147+116 with audio, 30+104+487+147 without. Audio that starts late can
    // therefore be declared without moving the packets.
    o.U64(46 + 39 + padding);
    o.Guid("ABD3D211-A9BA-11CF-8EE6-00C00C205365");
    o.U16(6);
    o.U32(39 + padding);
    o.Guid("7C4346A9-EFE0-4BFC-B229-393EDE415C85");
    o.U64(39);
    o.U16(1);
    // Length in bytes: five UTF-16 characters and the terminator, 6 * 2 = 12.
    o.U8(12);
    for (const char* c = "zh-cn"; *c; ++c) {
        o.U16(uint8_t(*c));
    }
    o.U16(0);
    o.Guid("1806D474-CADF-4509-A4BA-9AABCB96AAE8");
    o.U64(padding);
    // The padding object's own GUID and size field take the other 24 bytes.
    o.Zeros(padding - 24);
    // Video Stream Properties Object (the template's values when no video is declared).
    o.Guid("B7DC0791-A9B7-11CF-8EE6-00C00C205365");
    o.U64(147);
    o.Guid("BC19EFC0-5B4D-11CF-A8FD-00805F5C442B");
    o.Guid("20FB5700-5B55-11CF-A8FD-00805F5C442B");
    o.U64(0);
    // 11 bytes of picture fields, the 40-byte bitmap header and the 18-byte tail; with the 78
    // bytes around them this makes 147.
    o.U32(69);
    o.U32(0);
    // The stream number, which has to match the 2 that AddFrame passes for video.
    o.U16(0x0002);
    o.U32(0);
    const uint32_t width = fourcc ? uint32_t(param.width) : 352;
    const uint32_t height = fourcc ? uint32_t(param.height) : 288;
    o.U32(width);
    o.U32(height);
    o.U8(0x02);
    o.U16(40);
    o.U32(40);
    o.U32(width);
    o.U32(height);
    o.U16(1);
    o.U16(24);
    o.U32(fourcc ? fourcc : FourCC(1));
    o.Zeros(20);
    static const uint8_t kTail[18] = {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00,
                                      0xA4, 0x40, 0x0C, 0xE4, 0xB0, 0x20, 0x38, 0xA3, 0xDF};
    o.Bytes(kTail, sizeof kTail);
    if (audio) {
        o.Guid("B7DC0791-A9B7-11CF-8EE6-00C00C205365");
        o.U64(116);
        o.Guid("F8699E40-5B4D-11CF-A8FD-00805F5C442B");
        o.Guid("BFC3CD50-618F-11CF-8BB2-00AA00B4E220");
        o.U64(0);
        // An 18-byte wave format plus 12 extra bytes; the next field counts the 8 bytes of error
        // correction data. 78+30+8 gives 116.
        o.U32(30);
        o.U32(8);
        o.U16(0x0001);
        o.U32(0);
        // Bytes per sample across all channels: 16 bits in stereo give 4, so 8000 Hz is declared
        // as 32000 bytes per second.
        const uint32_t align = uint32_t(param.bitsPerSample * param.channels / 8);
        o.U16(1);
        o.U16(uint32_t(param.channels));
        o.U32(uint32_t(param.sampleRate));
        o.U32(uint32_t(param.sampleRate) * align);
        o.U16(align);
        o.U16(uint32_t(param.bitsPerSample));
        o.U16(12);
        static const uint8_t kExtra[12] = {0x01, 0, 0, 0, 0, 0, 0, 0x04, 0x01, 0, 0, 0};
        o.Bytes(kExtra, sizeof kExtra);
        o.U8(1);
        o.U16(kPayloadSize);
        o.U16(kPayloadSize);
        o.U16(1);
        o.U8(0);
    }
    // Data Object header.
    o.Guid("75B22636-668E-11CF-A6D9-00AA0062CE6C");
    // The 50 bytes are this object's own header, which ends after the two bytes below; the packets
    // follow directly.
    o.U64(50 + m_nPacketCount * kPacketSize);
    o.Guid(kFileId);
    o.U64(m_nPacketCount);
    o.U8(0x01);
    o.U8(0x01);
    return ASF_OUTPUT{m_work.data(), uint32_t(o.Size())};
}

int CASFencode::AddFrame(const SF_FRAME_INFO* frame, const SF_AUDIO_PCM* pcm)
{
    if (frame == nullptr) {
        return 0;
    }
    const bool key = IsKeyFrame(frame);
    // Nothing is packed before the first video key frame.
    if (m_nVideoTime == kTimeUnset && !key) {
        return 0;
    }
    if (frame->nFrameType == kFrameVideo) {
        return PacketPayload(2, key ? 1 : 0, frame->pFrameBodyData, frame->nFrameBodyLen, frame);
    }
    if (frame->nFrameType != kFrameAudio) {
        return 0;
    }
    // Created with the first audio frame that gets this far, so a recording without audio needs no
    // decoder.
    if (!m_pAudioDecode) {
        m_pAudioDecode.reset(CPlayFrontFactory::CreateAudioDecode(m_nPort));
    }
    SF_AUDIO_PCM decoded{};
    const SF_AUDIO_PCM* block = nullptr;
    // The writer's own decoder is preferred; the caller's PCM is used only when that one yields no
    // data.
    if (m_pAudioDecode && m_pAudioDecode->Decode(frame, &decoded) >= 0 && decoded.pData && decoded.nDataLen) {
        block = &decoded;
    } else if (pcm != nullptr && pcm->pData != nullptr && pcm->nDataLen != 0) {
        block = pcm;  // what the play graph decoded for the port
    }
    if (block == nullptr) {
        return -1;
    }
    // The first decoded block fixes the format for the whole recording, because the file has a
    // single audio declaration.
    if (m_nPcmChannels == 0) {
        m_nPcmChannels = block->nChannels > 0 ? block->nChannels : frame->nChannels;
        m_nPcmBits = block->nBitsPerSample > 0 ? block->nBitsPerSample : 16;
        m_nPcmRate = block->nSamplesPerSec > 0 ? block->nSamplesPerSec : int(frame->nSamplesPerSec);
    }
    return PacketPayload(1, 1, block->pData, block->nDataLen, frame);
}

int CASFencode::PacketPayload(int stream, int key, const uint8_t* data, uint32_t length, const SF_FRAME_INFO* frame)
{
    if (data == nullptr || length == 0 || (stream != 1 && stream != 2)) {
        return 0;
    }
    uint64_t time = 0;
    int objectNumber = 0;
    if (stream == 2) {
        if (!key && m_nVideoTime == kTimeUnset) {
            return 0;
        }
        // Other frames use the rate of the last key frame; a frame without a positive rate is
        // dropped.
        const int rate = key ? frame->nFrameRate : m_nKeyFrameRate;
        if (rate <= 0) {
            return 0;
        }
        m_nFrameDuration = 1000 / rate;
        if (m_nVideoTime != kTimeUnset) {
            // A jump in the frame id keeps the time of lost frames: from 10 to 13 at 25 frames per
            // second adds 3 * 40 = 120 ms. An id that does not grow counts as one frame.
            if (frame->nFrameID > m_nLastVideoNumber) {
                m_nVideoTime += uint64_t(frame->nFrameID - m_nLastVideoNumber) * uint64_t(m_nFrameDuration);
                m_nLastVideoNumber = frame->nFrameID;
            } else {
                m_nVideoTime += uint64_t(m_nFrameDuration);
                ++m_nLastVideoNumber;
            }
        }
        objectNumber = m_nVideoFrames++;
        if (key) {
            if (m_nVideoTime == kTimeUnset) {
                m_nVideoTime = 0;
                m_nLastVideoNumber = frame->nFrameID;
            }
            // Rounded up: one byte more than kPayloadSize takes two packets.
            const uint32_t count = (length + kPayloadSize - 1) / kPayloadSize;
            // The packet count has not moved for this frame yet, so it is the number of the
            // frame's first packet. The index field is 16 bits wide, hence the cap.
            m_keyFrames.push_back(KeyFrame{m_nVideoTime, uint32_t(m_nPacketCount), uint16_t(count > 0xFFFF ? 0xFFFF : count)});
            if (count > m_nLargestPacketCount) {
                m_nLargestPacketCount = count;
            }
            m_nKeyFrameRate = frame->nFrameRate;
        }
        time = m_nVideoTime;
    } else {
        if (!m_bAudioStarted) {
            m_bAudioStarted = true;
            m_bAudioPresent = 1;
        }
        const int channels = m_nPcmChannels > 0 ? m_nPcmChannels : frame->nChannels;
        const int bits = m_nPcmBits > 0 ? m_nPcmBits : frame->nBitsPerSample;
        const int rate = m_nPcmRate > 0 ? m_nPcmRate : int(frame->nSamplesPerSec);
        const uint64_t perSecond = uint64_t(channels) * uint64_t(bits) * uint64_t(rate);
        // Bytes to milliseconds: 320 bytes of 16-bit mono at 8000 Hz are 320 * 8000 / 128000 = 20
        // ms.
        m_nFrameDuration = perSecond ? int(uint64_t(length) * 8000 / perSecond) : 0;
        objectNumber = m_nAudioFrames++;
        // A growing id ties the audio to the video clock again; otherwise the audio time runs on
        // by the block's own duration.
        if (frame->nFrameID > m_nLastAudioNumber) {
            m_nAudioTime = int64_t(m_nVideoTime);
            m_nLastAudioNumber = frame->nFrameID;
        } else {
            m_nAudioTime += m_nFrameDuration;
            ++m_nLastAudioNumber;
        }
        time = uint64_t(m_nAudioTime);
    }

    for (uint32_t offset = 0; offset < length; offset += kPayloadSize) {
        const uint32_t piece = length - offset < kPayloadSize ? length - offset : kPayloadSize;
        ASF_INFO* r = m_packets.TakeFree();
        // Pieces queued before the pool ran out stay queued and counted, although the frame is
        // reported as failed.
        if (r == nullptr) {
            SF_LOG(2, "not enough memory\n");
            return -1;
        }
        ++m_nPacketCount;
        Out o(r->data);
        o.U8(0x82);
        o.U16(0);
        o.U8(0x90);
        o.U8(0x5D);
        // The padding length: a full piece has 0, a shorter last piece is filled up with zeros
        // below, so the packet size never changes.
        o.U16(kPayloadSize - piece);
        o.U32(uint32_t(time));
        o.U16(0);
        // The high bit marks a key frame: video gives 0x82 or 0x02, and audio, always passed as
        // key, gives 0x81.
        o.U8(uint32_t(stream) | (key ? 0x80u : 0u));
        // Wraps after 255. All pieces of a frame share this number, and a reader joins them by the
        // offset and total length that follow.
        o.U8(uint32_t(objectNumber) & 0xFF);
        o.U32(offset);
        o.U8(8);
        o.U32(length);
        o.U32(uint32_t(time));
        o.Bytes(data + offset, piece);
        o.Zeros(kPayloadSize - piece);
        r->length = kPacketSize;
        m_packets.PushReady(r);
    }
    return 1;
}

const ASF_INFO* CASFencode::NextPacket()
{
    ASF_INFO* r = m_packets.PopReady();
    // The record is free again before the caller reads it, so its data lasts only until a later
    // AddFrame takes it.
    m_packets.PushFree(r);
    return r;
}

ASF_OUTPUT CASFencode::BuildIndex()
{
    if (m_work.size() < kWorkSize) {
        m_work.assign(kWorkSize, 0);
    }
    // One entry per 2-second interval up to the last video time: the packet of the last
    // key frame at or before the interval's start.
    uint64_t entries = 0;
    if (!m_keyFrames.empty() && m_nVideoTime != kTimeUnset) {
        // A last video time of 5000 ms gives 5000 / 2000 + 1 = 3 entries, for 0, 2 and 4 seconds.
        entries = m_nVideoTime / kIndexInterval + 1;
    }
    if (entries > kMaxIndexEntries) {
        entries = kMaxIndexEntries;
    }
    m_nIndexObjectSize = 56 + uint32_t(entries) * kIndexEntrySize;
    Out o(m_work.data());
    o.Guid("33000890-E5B1-11CF-89F4-00A0C90349CB");
    o.U64(m_nIndexObjectSize);
    o.Zeros(16);
    o.U64(uint64_t(kIndexInterval) * 10000);
    o.U32(m_nLargestPacketCount);
    o.U32(uint32_t(entries));
    size_t k = 0;
    for (uint64_t i = 0; i < entries; ++i) {
        const uint64_t at = i * kIndexInterval;
        // k only moves forward, as key frame times do not decrease. With key frames at 0, 1500 and
        // 2500 ms, the entry for 2000 ms uses the one at 1500.
        while (k + 1 < m_keyFrames.size() && m_keyFrames[k + 1].time <= at) {
            ++k;
        }
        // Without key frames there are no entries, so this never reads an empty list.
        o.U32(m_keyFrames[k].packet);
        o.U16(m_keyFrames[k].count);
    }
    return ASF_OUTPUT{m_work.data(), uint32_t(o.Size())};
}

} // namespace klplay
