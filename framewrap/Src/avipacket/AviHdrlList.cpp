// Builds the AVI header list in memory at one fixed size and hands it to an output callback. The
// setters and AddFrame only gather state: stream formats, frame counts, largest chunks,
// super-index entries. Write turns that state into bytes from scratch on each call, so it can run
// before the media to reserve the space and again at the end with final figures, landing on the
// same bytes. The first stream declared decides the numbering, so declarations must come before
// chunk and index ids are asked for.
#define FW_SOURCE_NAME "Src/avipacket/AviHdrlList"
#include "avipacket/AviHdrlList.h"

#include <cstring>

#include "tool/FWSupport.h"
#include "tool/FWTools.h"

namespace Tarvo {
namespace FrameWrap {

namespace {
// Saturates, because plain truncation would turn a total of 0x100000005 into 5; the header shows
// 0xFFFFFFFF instead.
uint32_t clampU32(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

void putLe(CFWBuffer& b, uint32_t v) {
    uint8_t d[4];
    put_le32(d, v);
    b.Write(d, 4);
}
void putLe16(CFWBuffer& b, uint32_t v) {
    uint8_t d[2];
    put_le16(d, v);
    b.Write(d, 2);
}
void putCc(CFWBuffer& b, const char* cc) { b.Write(cc, 4); }
void putZeros(CFWBuffer& b, uint32_t n) {
    static const uint8_t kZero[256] = {};
    while (n) {
        uint32_t k = n < sizeof kZero ? n : static_cast<uint32_t>(sizeof kZero);
        b.Write(kZero, k);
        n -= k;
    }
}
}  // namespace

CAviHdrlList::CAviHdrlList() { m_list.Init(6144); }

const char* CAviHdrlList::VideoFourcc(uint32_t e) {
    switch (e) {
    case FW_ENCODE_MPEG4: return "XVID";
    case FW_ENCODE_H264_2:
    case FW_ENCODE_H264: return "H264";
    case FW_ENCODE_MJPEG: return "MJPG";
    case FW_ENCODE_H265: return "hev1";
    default: return nullptr;
    }
}

const char* CAviHdrlList::ChunkId(bool video) const {
    if (video) return m_audioFirst ? "01dc" : "00dc";
    return m_audioFirst ? "00wb" : "01wb";
}

// Stream 0 is video when audio did not come first, and audio when it did, so the inequality picks
// "ix00" in exactly those two cases. The digits must match those from ChunkId.
const char* CAviHdrlList::IndexId(bool video) const { return (video != m_audioFirst) ? "ix00" : "ix01"; }

void CAviHdrlList::DeclareVideo(uint32_t e, uint32_t w, uint32_t h, uint32_t rate) {
    m_videoDeclared = true;
    m_videoEncode = e;
    m_width = w;
    m_height = h;
    m_frameRate = rate;
}

// Audio becomes stream 0 only when nothing was declared before it, and the flag is never cleared,
// so a later DeclareVideo or a repeated DeclareAudio cannot renumber chunks already written.
void CAviHdrlList::DeclareAudio(uint32_t e, uint32_t rate, uint32_t bits, uint32_t channels,
                                const uint8_t* extra, uint32_t extraLength) {
    if (!m_audioDeclared && !m_videoDeclared) m_audioFirst = true;
    m_audioDeclared = true;
    m_audioEncode = e;
    m_sampleRate = rate;
    m_bits = bits;
    m_channels = channels;
    m_formatTag = wave_format_tag(e);
    SetAudioExtra(extra, extraLength);
}

// Replaces what DeclareAudio was given with values from a real frame. Zero bits per sample makes
// the byte rate in the format block 0, and a non-zero sample count tells the packet writer that
// this is done.
void CAviHdrlList::SetMpegAudio(int layer, uint32_t samples, uint32_t rate, uint32_t channels) {
    m_formatTag = layer == 3 ? 0x0055 : 0x0050;
    m_frameSamples = samples;
    m_sampleRate = rate;
    m_channels = channels;
    m_bits = 0;
}

void CAviHdrlList::SetAudioExtra(const uint8_t* extra, uint32_t n) {
    if (extra && n) m_audioExtra.assign(extra, extra + n);
    else m_audioExtra.clear();
}

// The first accepted entry switches the header to OpenDML, which makes Write add the 'odml' list.
// Only video durations add to the frame total there, as audio durations count audio chunks.
bool CAviHdrlList::AddSuperIndexEntry(bool video, uint64_t offset, uint32_t size, uint32_t duration) {
    std::vector<SuperEntry>& index = video ? m_videoIndex : m_audioIndex;
    if (index.size() >= kSuperIndexEntries) return false;
    index.push_back({offset, size, duration});
    m_odml = true;
    if (video) m_odmlFrames += duration;
    return true;
}

void CAviHdrlList::AddFrame(bool video, uint32_t length) {
    if (video) {
        ++m_videoFrames;
        m_videoBytes += length;
        if (length > m_videoLargest) m_videoLargest = length;
    } else {
        ++m_audioChunks;
        m_audioBytes += length;
        if (length > m_audioLargest) m_audioLargest = length;
    }
}

// Only logs a mismatch between the bytes written since start and the expected size; it stops
// nothing. A name that matches none of the strings falls through to the header list message.
void CAviHdrlList::Check(const char* what, uint32_t start, uint32_t declared) {
    uint32_t actual = m_list.size - start;
    if (actual == declared) return;
    if (std::strcmp(what, "MainHeader") == 0)
        FW_LOG(2, "WriteMainHeader Error! MainHeader Size = %d, Actual Size = %d \n", declared, actual);
    else if (std::strcmp(what, "StreamHeader") == 0)
        FW_LOG(2, "WriteStreamHeader Error! StreamHeader Size = %d, Actual Size = %d \n", declared, actual);
    else if (std::strcmp(what, "Bitmap") == 0)
        FW_LOG(2, "WriteBitmapInfo Error! Bitmap Size = %d, Actual Size = %d \n", declared, actual);
    else if (std::strcmp(what, "WaveFormat") == 0)
        FW_LOG(2, "WriteWaveformat Error! WaveFormat Size = %d, Actual Size = %d \n", declared, actual);
    else if (std::strcmp(what, "VideoStream") == 0)
        FW_LOG(2, "WriteVideoStreamList Error! VideoStream Size = %d, Actual Size = %d \n", declared, actual);
    else if (std::strcmp(what, "AudioStream") == 0)
        FW_LOG(2, "WriteAudioStreamList Error! AudioStream Size = %d, Actual Size = %d \n", declared, actual);
    else if (std::strcmp(what, "Junk") == 0)
        FW_LOG(2, "WriteJunk Error! Junk Size = %d, Actual Size = %d \n", declared, actual);
    else
        FW_LOG(2, "WriteHeaderList Error! HeaderList Size = %d, Actual Size = %d \n", declared, actual);
}

void CAviHdrlList::WriteMainHeader() {
    uint32_t start = m_list.size;
    putCc(m_list, "avih");
    putLe(m_list, 56);
    putLe(m_list, m_videoDeclared && m_frameRate ? 1000000u / m_frameRate : 0);
    // Average video bytes per second: 1,000,000 bytes in 100 frames at 25 frames a second give
    // 250,000. Audio is not counted.
    putLe(m_list, m_videoFrames ? clampU32(m_videoBytes * m_frameRate / m_videoFrames) : 0);
    putLe(m_list, 0);
    putLe(m_list, 0x810);
    putLe(m_list, clampU32(m_videoFrames));
    putLe(m_list, 0);
    putLe(m_list, (m_videoDeclared ? 1u : 0u) + (m_audioDeclared ? 1u : 0u));
    putLe(m_list, m_videoLargest > m_audioLargest ? m_videoLargest : m_audioLargest);
    putLe(m_list, m_width);
    putLe(m_list, m_height);
    putZeros(m_list, 16);
    Check("MainHeader", start, 64);
}

void CAviHdrlList::WriteStreamHeader(bool video) {
    uint32_t start = m_list.size;
    putCc(m_list, "strh");
    putLe(m_list, 56);
    if (video) {
        putCc(m_list, "vids");
        const char* cc = VideoFourcc(m_videoEncode);
        if (cc) putCc(m_list, cc);
        else putLe(m_list, 0);
        putLe(m_list, 0);  // flags
        putLe16(m_list, 0);
        putLe16(m_list, 0);
        putLe(m_list, 0);  // initial frames
        putLe(m_list, 1);
        putLe(m_list, m_frameRate);
        putLe(m_list, 0);
        putLe(m_list, clampU32(m_videoFrames));
        putLe(m_list, m_videoFrames ? m_videoLargest : 0x100000);
        putLe(m_list, 0xFFFFFFFF);
        putLe(m_list, 0);
    } else {
        // rate / scale is the number of units per second. For AAC and MPEG audio a unit is one
        // chunk: AAC at 48000 Hz gives 48000 / 1024 = 46.875 chunks a second. For PCM and G.711
        // the quotient comes back to the sample rate.
        uint32_t scale = 2, rate = 0;
        switch (m_formatTag) {
        case 1: scale = 2; rate = m_sampleRate * scale; break;
        case 6:
        case 7: scale = 1; rate = m_sampleRate; break;
        case 0xFF: scale = 1024; rate = m_sampleRate; break;
        case 0x50:
        case 0x55: scale = m_frameSamples ? m_frameSamples : 1152; rate = m_sampleRate; break;
        default: break;
        }
        bool framed = m_formatTag == 0xFF || m_formatTag == 0x50 || m_formatTag == 0x55;
        putCc(m_list, "auds");
        putLe(m_list, 1);
        putLe(m_list, 0);
        putLe16(m_list, 0);
        putLe16(m_list, 0);
        putLe(m_list, 0);
        putLe(m_list, scale);
        putLe(m_list, rate);
        putLe(m_list, 0);
        putLe(m_list, clampU32(m_audioChunks));
        putLe(m_list, m_audioChunks ? m_audioLargest : 0x3000);
        putLe(m_list, 0xFFFFFFFF);
        // A sample size of 0 marks chunks of varying length that each count as one unit, which is
        // why AAC and MPEG audio must be written one frame per chunk.
        putLe(m_list, framed ? 0 : 2);
    }
    putLe16(m_list, 0);
    putLe16(m_list, 0);
    putLe16(m_list, m_width);
    putLe16(m_list, m_height);
    Check("StreamHeader", start, 64);
}

void CAviHdrlList::WriteBitmapInfo() {
    uint32_t start = m_list.size;
    putCc(m_list, "strf");
    putLe(m_list, 40);
    putLe(m_list, 40);
    putLe(m_list, m_width);
    putLe(m_list, m_height);
    putLe16(m_list, 1);
    putLe16(m_list, 24);
    const char* cc = VideoFourcc(m_videoEncode);
    if (cc) putCc(m_list, cc);
    else putLe(m_list, 0);
    putLe(m_list, clampU32(static_cast<uint64_t>(m_width) * m_height * 3));
    putZeros(m_list, 16);
    Check("Bitmap", start, 48);
}

void CAviHdrlList::WriteWaveformat() {
    uint32_t start = m_list.size;
    uint32_t e = AudioExtraLength();
    putCc(m_list, "strf");
    putLe(m_list, 18 + e);
    putLe16(m_list, m_formatTag);
    putLe16(m_list, m_channels);
    putLe(m_list, m_sampleRate);
    putLe(m_list, clampU32(static_cast<uint64_t>(m_sampleRate) * m_channels * m_bits / 8));
    // The tests below override this general block size for some tags: stereo AAC gets 2 * 768 =
    // 1536, MPEG audio its samples per frame, or 1152 while no frame has been seen.
    uint32_t align = (m_bits / 8) * m_channels;
    if (m_formatTag == 6 || m_formatTag == 7) align = m_channels;
    if (m_formatTag == 0xFF) align = m_channels * 768;
    if (m_formatTag == 0x50 || m_formatTag == 0x55) align = m_frameSamples ? m_frameSamples : 1152;
    putLe16(m_list, align);
    putLe16(m_list, m_bits);
    putLe16(m_list, e);
    if (e) m_list.Write(m_audioExtra.data(), e);
    Check("WaveFormat", start, 26 + e);
}

// Takes 1032 bytes whatever the number of entries: 32 of header, 16 per entry, zeros to the end. A
// full index of 62 uses 32 + 992 = 1024 and leaves 8. While empty it is labelled JUNK so that
// readers skip it, and the same room becomes 'indx' later.
void CAviHdrlList::WriteSuperIndex(bool video) {
    const std::vector<SuperEntry>& index = video ? m_videoIndex : m_audioIndex;
    uint32_t start = m_list.size;
    putCc(m_list, index.empty() ? "JUNK" : "indx");
    putLe(m_list, 1024);
    putLe16(m_list, 4);
    m_list.Write("\0\0", 2);  // sub type 0, type 0: index of indexes
    putLe(m_list, static_cast<uint32_t>(index.size()));
    putCc(m_list, ChunkId(video));
    putZeros(m_list, 12);
    for (const SuperEntry& s : index) {
        putLe(m_list, static_cast<uint32_t>(s.offset));
        putLe(m_list, static_cast<uint32_t>(s.offset >> 32));
        putLe(m_list, s.size);
        putLe(m_list, s.duration);
    }
    putZeros(m_list, 1032 - (m_list.size - start));
}

void CAviHdrlList::WriteVideoStreamList() {
    uint32_t start = m_list.size;
    putCc(m_list, "LIST");
    putLe(m_list, 1148);
    putCc(m_list, "strl");
    WriteStreamHeader(true);
    WriteBitmapInfo();
    WriteSuperIndex(true);
    Check("VideoStream", start, VideoListSize());
}

void CAviHdrlList::WriteAudioStreamList() {
    uint32_t start = m_list.size;
    putCc(m_list, "LIST");
    putLe(m_list, 1126 + AudioExtraLength());
    putCc(m_list, "strl");
    WriteStreamHeader(false);
    WriteWaveformat();
    WriteSuperIndex(false);
    Check("AudioStream", start, AudioListSize());
}

void CAviHdrlList::WriteOdml() {
    putCc(m_list, "LIST");
    putLe(m_list, 260);
    putCc(m_list, "odml");
    putCc(m_list, "dmlh");
    putLe(m_list, 248);
    putLe(m_list, clampU32(m_odmlFrames));
    putZeros(m_list, 244);
}

// Takes up whatever the optional lists leave. Video plus AAC audio with 2 extra bytes and no
// 'odml' gives 4084 - 64 - 1156 - 1136 = 1728. The subtraction is unsigned, so the stream lists
// and 'odml' together must stay within 4020 bytes.
void CAviHdrlList::WriteJunk() {
    uint32_t start = m_list.size;
    uint32_t size = 4084 - 64 - VideoListSize() - AudioListSize() - OdmlSize();
    putCc(m_list, "JUNK");
    putLe(m_list, size);
    putZeros(m_list, size);
    Check("Junk", start, size + 8);
}

int CAviHdrlList::Write() {
    m_list.Reset();
    putCc(m_list, "LIST");
    putLe(m_list, kListSize - 8);
    putCc(m_list, "hdrl");
    WriteMainHeader();
    // Stream lists carry no number of their own; their order in the header is the stream number,
    // so it has to follow m_audioFirst as the chunk ids do.
    if (m_audioFirst && m_audioDeclared) WriteAudioStreamList();
    if (m_videoDeclared) WriteVideoStreamList();
    if (!m_audioFirst && m_audioDeclared) WriteAudioStreamList();
    if (m_odml) WriteOdml();
    WriteJunk();
    Check("HeaderList", 0, kListSize);
    // A list of the wrong size would run into the media or leave a gap before it, so nothing is
    // sent. The result covers the size only; the packet writer looks at m_writeFailed for lost
    // output.
    if (m_list.size != kListSize) return 3;
    if (m_output) m_output(m_user, m_list.data, m_list.size, kPosition);
    return 0;
}

}  // namespace FrameWrap
}  // namespace Tarvo
