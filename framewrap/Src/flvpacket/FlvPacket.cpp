// Turns H.264 pictures and AAC, MP3 or PCM sound into FLV tags. A frame goes through InputData to
// WriteVideo or WriteAudio, which lay out its output in m_buffer and pass it to Deliver at
// m_position. The first frame written also puts the file header and metadata in front. Video
// starts on a key frame, and sound is dropped until then unless WriteHeader announced sound only.
// Members collect duration, size and codec values on the way, and WriteTailer uses them to rewrite
// the start of a file.
#define FW_SOURCE_NAME "Src/flvpacket/FlvPacket"
#include "flvpacket/FlvPacket.h"

#include <cstring>

#include "tool/CodecConfig.h"
#include "tool/FWSupport.h"
#include "tool/FWTools.h"

namespace Tarvo {
namespace FrameWrap {

namespace {
constexpr FW_CAPACITY_ENTRY kVideoC[] = {{4, {}}};
constexpr FW_CAPACITY_ENTRY kAudioC[] = {{26, {}}, {7, {}}, {16, {}}, {33, {}}};
constexpr FW_CAPACITY_ENTRY kVideoCPP[] = {{2, {}}};
constexpr FW_CAPACITY_ENTRY kAudioCPP[] = {{33, {}}, {21, {}}, {30, {}}, {40, {}}};

constexpr uint8_t kTagAudio = 8, kTagVideo = 9, kTagScript = 18;

bool isKey(uint32_t sub) { return sub == 0 || sub == 18 || sub == 20; }
bool isPcm(uint32_t e) { return e == FW_ENCODE_PCM_7 || e == FW_ENCODE_PCM; }

uint32_t putDouble(uint8_t* d, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    put_be64(d, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32));
    return 8;
}

uint32_t putName(uint8_t* d, const char* name) {
    uint32_t n = static_cast<uint32_t>(std::strlen(name));
    put_be16(d, n);
    std::memcpy(d + 2, name, n);
    return n + 2;
}

// Name, type byte 0 for a number, then 8 bytes: "width" takes 7 + 1 + 8 = 16. The size does not
// depend on the value, which keeps the metadata at one fixed length.
uint32_t putNumber(uint8_t* d, const char* name, double v) {
    uint32_t n = putName(d, name);
    d[n] = 0x00;
    return n + 1 + putDouble(d + n + 1, v);
}

// What an ADTS frame header holds, turned into a 2-byte AudioSpecificConfig.
void aacConfig(const uint8_t* adts, uint8_t out[2]) {
    // The config counts object types from 1 and the ADTS profile from 0, hence the + 1; the 4-bit
    // rate index is split across both output bytes. AAC LC at 44100 Hz in stereo has profile 1,
    // rate index 4 and 2 channels, and gives 0x12 0x10.
    uint32_t profile = adts[2] >> 6;
    uint32_t rateIndex = (adts[2] >> 2) & 0x0F;
    uint32_t channels = ((adts[2] & 1) << 2) | (adts[3] >> 6);
    out[0] = static_cast<uint8_t>(((profile + 1) << 3) | (rateIndex >> 1));
    out[1] = static_cast<uint8_t>(((rateIndex & 1) << 7) | (channels << 3));
}

// Asks for the 12-bit sync word and for seven bytes, so aacConfig and the header strip in
// WriteAudio can rely on that length.
bool isAdts(const uint8_t* p, uint32_t n) { return n >= 7 && p[0] == 0xFF && (p[1] & 0xF0) == 0xF0; }
}  // namespace

CFlvPacket::CFlvPacket(int32_t t, const FW_CREATE_PARAM* param) : CPackage(t, param) {
    m_buffer = static_cast<uint8_t*>(alloc(static_cast<int32_t>(kBufferSize)));
}

CFlvPacket::~CFlvPacket() {
    if (m_buffer) free(m_buffer, static_cast<int32_t>(kBufferSize));
}

bool CFlvPacket::IsFrameSupported(const FW_FRAME_INFO* f) {
    if (!f) return false;
    if (f->frame_type == FW_FRAME_VIDEO) return f->encode_type == FW_ENCODE_H264 || f->encode_type == FW_ENCODE_H264_2;
    if (f->frame_type != FW_FRAME_AUDIO) return false;
    if (f->encode_type == FW_ENCODE_AAC || f->encode_type == FW_ENCODE_MP3) return true;
    // MPEG audio of Layer III only: FLV has no other layer.
    MpegAudioHeader h{};
    if (f->encode_type == FW_ENCODE_MPEG_AUDIO)
        return mpeg_audio_header(f->frame_pointer, static_cast<int32_t>(f->frame_size), &h) && h.layer == 3;
    if (!isPcm(f->encode_type)) return false;
    // FLV has two bits for the PCM rate, and these four rounded values are the ones WriteAudio
    // maps to them, so 44100 is refused here.
    bool rate = f->sample_rate == 5500 || f->sample_rate == 11000 || f->sample_rate == 22000 ||
                f->sample_rate == 44000;
    bool bits = f->bits_per_sample == 8 || f->bits_per_sample == 16;
    bool channels = f->channels == 1 || f->channels == 2;
    return rate && bits && channels;
}

int32_t CFlvPacket::GetPacketCapacityC(CapacityType t, const void** list, int32_t* count) {
    return PickCapacity(t, kVideoC, 1, kAudioC, 4, list, count, FW_SOURCE_NAME);
}

int32_t CFlvPacket::GetPacketCapacityCPP(CapacityType t, const void** list, int32_t* count) {
    return PickCapacity(t, kVideoCPP, 1, kAudioCPP, 4, list, count, FW_SOURCE_NAME);
}

// Timestamps past 2^24 ms continue in the extended byte.
uint32_t CFlvPacket::PutTagHeader(uint8_t* d, uint8_t type, uint32_t dataSize, uint32_t ts) {
    d[0] = type;
    put_be24(d + 1, dataSize);
    put_be24(d + 4, ts & 0xFFFFFF);
    d[7] = static_cast<uint8_t>(ts >> 24);
    put_be24(d + 8, 0);
    return 11;
}

// Changes no member and writes 13 + kScriptTagSize = 296 bytes whatever the values are, so
// WriteTailer can put a second copy exactly over the first.
uint32_t CFlvPacket::PutFileHeader(uint8_t* d) const {
    uint32_t n = 0;
    std::memcpy(d, "FLV\x01", 4);
    d[4] = m_flags;
    put_be32(d + 5, 9);
    put_be32(d + 9, 0);
    n = 13;
    uint8_t* tag = d + n;
    // The data size is fixed before the properties are written: 283 - 15 = 268, the value k
    // reaches below. Adding, removing or renaming a property means changing kScriptTagSize, and
    // adding or removing one also changes the count of 12.
    n += PutTagHeader(tag, kTagScript, kScriptTagSize - 15, 0);
    uint8_t* p = d + n;
    uint32_t k = 0;
    p[k++] = 0x02;
    k += putName(p + k, "onMetaData");
    p[k++] = 0x08;
    k += put_be32(p + k, 12);  // the properties that follow
    k += putNumber(p + k, "duration", m_duration);
    k += putNumber(p + k, "width", m_width);
    k += putNumber(p + k, "height", m_height);
    k += putNumber(p + k, "videodatarate", 0);
    k += putNumber(p + k, "framerate", m_framerate);
    k += putNumber(p + k, "videocodecid", m_videocodecid);
    k += putNumber(p + k, "audiodatarate", 0);
    k += putNumber(p + k, "audiosamplerate", m_audiosamplerate);
    k += putNumber(p + k, "audiosamplesize", m_audiosamplesize);
    k += putName(p + k, "stereo");
    p[k++] = 0x01;
    p[k++] = m_stereo ? 1 : 0;
    k += putNumber(p + k, "audiocodecid", m_audiocodecid);
    k += putNumber(p + k, "filesize", m_filesize);
    p[k++] = 0;
    p[k++] = 0;
    p[k++] = 9;
    n += k;
    n += put_be32(d + n, 11 + k);
    return n;
}

// Tags are timed in decoding order; a frame with a decoding time is presented after its
// tag time by its composition offset (pts - dts, 0 to 2^23 - 1 ms).
uint32_t CFlvPacket::CompositionTime(const FW_FRAME_INFO* f) {
    if (!f->dts_valid) return 0;
    // The unsigned difference is read as signed, so a timestamp before dts comes out negative and
    // is raised to 0; pts 120 with dts 80 gives 40.
    int32_t offset = static_cast<int32_t>(f->timestamp - f->dts);
    if (offset < 0) offset = 0;
    if (offset > 0x7FFFFF) offset = 0x7FFFFF;
    // Must run before WriteVideo raises m_videoFrames, or the delay that audio is shifted by would
    // not be stored.
    if (m_videoFrames == 0) m_videoDelay = static_cast<uint32_t>(offset);
    return static_cast<uint32_t>(offset);
}

// Works from the frame count and not from a running sum, so rounding does not build up: at 30
// frames per second the times are 0, 33, 66, 100.
uint32_t CFlvPacket::VideoTimestamp() const {
    if (m_frameRate == 0) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<double>(m_videoFrames) * 1000.0 /
                                                       m_frameRate));
}

int32_t CFlvPacket::InputData(FW_FRAME_INFO* f, void*) {
    if (!f || !f->frame_pointer || f->frame_size == 0) return FW_ERR_ARGUMENT;
    if (!IsFrameSupported(f)) return FW_ERR_NOT_SUPPORTED;
    if (!m_buffer) return FW_ERR_MEMORY;
    // Media after a lost piece would sit where the file's sizes and indexes do not say.
    if (m_writeFailed) return FW_ERR_ARGUMENT;
    int32_t rc;
    switch (f->frame_type) {
    case FW_FRAME_VIDEO: rc = WriteVideo(f); break;
    case FW_FRAME_AUDIO: rc = WriteAudio(f); break;
    default: return FW_ERR_ARGUMENT;
    }
    return rc == FW_OK && m_writeFailed ? FW_ERR_ARGUMENT : rc;
}

int32_t CFlvPacket::WriteVideo(const FW_FRAME_INFO* f) {
    uint32_t n = 0;
    // Start codes of three bytes grow by one when they become lengths.
    uint64_t converted = static_cast<uint64_t>(f->frame_size) + f->frame_size / 3 + 8;
    // Adds the tag header, five bytes of video prefix and the closing tag size. A 300-byte frame
    // is reckoned as 408 bytes converted and 428 in all; 64-bit sums keep a huge frame_size from
    // wrapping below the limit.
    uint64_t need = converted + 11 + 5 + 4;
    if (!m_videoStarted) {
        if (m_fileStarted) {
            FW_LOG(2, "Video in a file started as sound only, not written.\n");
            return FW_ERR_NOT_SUPPORTED;
        }
        // A decoder needs a key frame to start from, so pictures before the first one are dropped
        // and still reported as FW_OK.
        if (!isKey(f->frame_sub_type)) return FW_OK;
        if (f->frame_rate == 0) {
            FW_LOG(2, "Frame rate 0, the video timestamps cannot be derived.\n");
            return FW_ERR_ARGUMENT;
        }
        uint8_t sps[kParamSetMax], pps[kParamSetMax];
        int spsLen = FindAvcSps(f->frame_pointer, static_cast<int>(f->frame_size), sps, sizeof sps);
        int ppsLen = FindAvcPps(f->frame_pointer, static_cast<int>(f->frame_size), pps, sizeof pps);
        // The first frame also carries the file header, the script tag and a configuration tag.
        // The size is checked before any member changes, so a first frame that is too large leaves
        // the object ready to start on a later key frame.
        need += 13 + kScriptTagSize + 11 + 16 + (spsLen > 0 ? spsLen : 0) + (ppsLen > 0 ? ppsLen : 0) + 4;
        if (need > kBufferSize) {
            FW_LOG(2, "Frame of %u bytes does not fit the output buffer.\n", f->frame_size);
            return FW_ERR_ARGUMENT;
        }
        m_videocodecid = 7;
        m_frameRate = f->frame_rate;
        m_framerate = f->frame_rate;
        m_width = f->width;
        m_height = f->height;
        m_videoStarted = true;
        // A stream header cannot be corrected later, so it declares sound and picture at once; for
        // a file WriteTailer sets the audio bit from what was really written.
        m_flags = type == FW_PACKAGE_FLV_STREAM ? 5 : static_cast<uint8_t>((m_audioPresent ? 4 : 0) | 1);
        if (spsLen > 3) {
            m_profile = sps[1];
            m_compatibility = sps[2];
            m_level = sps[3];
            std::memcpy(m_sps, sps, static_cast<size_t>(spsLen));
            m_spsLength = static_cast<uint32_t>(spsLen);
            m_spsCount = 1;
        }
        if (ppsLen > 0) {
            std::memcpy(m_pps, pps, static_cast<size_t>(ppsLen));
            m_ppsLength = static_cast<uint32_t>(ppsLen);
            m_ppsCount = 1;
        }
        n = PutFileHeader(m_buffer);
        m_fileStarted = true;
        // 16 is five bytes of video prefix, six of record header, two length fields of two bytes
        // and the PPS count. With an SPS of 20 bytes and a PPS of 4 the data size is 40 and the
        // closing size 51.
        uint32_t dataSize = m_spsLength + m_ppsLength + 16;
        uint8_t* t = m_buffer + n;
        uint32_t k = PutTagHeader(t, kTagVideo, dataSize, 0);
        // Key frame with codec 7, then packet type 0: the decoder configuration, which must come
        // before the first picture tag.
        t[k++] = 0x17;
        t[k++] = 0x00;
        k += put_be24(t + k, 0);
        t[k++] = 1;
        t[k++] = m_profile;
        t[k++] = m_compatibility;
        t[k++] = m_level;
        t[k++] = 0xFF;
        t[k++] = static_cast<uint8_t>(0xE0 | m_spsCount);
        k += put_be16(t + k, m_spsLength);
        std::memcpy(t + k, m_sps, m_spsLength);
        k += m_spsLength;
        t[k++] = m_ppsCount;
        k += put_be16(t + k, m_ppsLength);
        std::memcpy(t + k, m_pps, m_ppsLength);
        k += m_ppsLength;
        k += put_be32(t + k, 11 + dataSize);
        n += k;
    } else if (need > kBufferSize) {
        FW_LOG(2, "Frame of %u bytes does not fit the output buffer.\n", f->frame_size);
        return FW_ERR_ARGUMENT;
    }
    uint8_t* t = m_buffer + n;
    // The payload goes in at offset 16, past 11 bytes of tag header and 5 of video prefix; those
    // are filled in afterwards because the length is known only after the conversion.
    int len = AvcAnnexBToMp4(f->frame_pointer, static_cast<int>(f->frame_size), t + 16,
                             static_cast<int>(converted));
    if (len < 0) len = 0;
    uint32_t dataSize = static_cast<uint32_t>(len) + 5;
    PutTagHeader(t, kTagVideo, dataSize, VideoTimestamp());
    t[11] = isKey(f->frame_sub_type) ? 0x17 : 0x27;
    t[12] = 0x01;
    put_be24(t + 13, CompositionTime(f));
    put_be32(t + 11 + dataSize, 11 + dataSize);
    n += 11 + dataSize + 4;
    uint64_t written = Deliver(m_buffer, n, m_position);
    m_position += written;
    ++m_videoFrames;
    // Taken after the count was raised, so the last picture's own time is included: 50 frames at
    // 25 per second give 2 seconds.
    m_duration = static_cast<double>(m_videoFrames) / m_frameRate;
    m_filesize += static_cast<double>(written);
    return FW_OK;
}

int32_t CFlvPacket::WriteAudio(const FW_FRAME_INFO* f) {
    if (!m_videoStarted && !m_audioOnly) return FW_OK;
    ++m_audioFrames;
    // One sound channel is written: the first frame to get here picks it, and frames of other
    // channels are dropped with FW_OK.
    if (m_audioFrames == 1) m_audioChannelIndex = f->audio_channel_index;
    else if (f->audio_channel_index != m_audioChannelIndex) return FW_OK;

    bool aac = f->encode_type == FW_ENCODE_AAC;
    if (aac && !isAdts(f->frame_pointer, f->frame_size)) {
        FW_LOG(2, "AAC frame without an ADTS header.\n");
        return FW_ERR_ARGUMENT;
    }
    // Room for the worst case, the first AAC frame of a sound-only file: file header, script tag,
    // configuration tag and data tag.
    uint64_t need = static_cast<uint64_t>(f->frame_size) + 2 * (11 + 4) + 4 + 2 + 13 + kScriptTagSize;
    if (need > kBufferSize) {
        FW_LOG(2, "Frame of %u bytes does not fit the output buffer.\n", f->frame_size);
        return FW_ERR_ARGUMENT;
    }
    bool mp3 = is_mpeg_audio(f->encode_type);
    MpegAudioHeader h{};
    if (mp3 && (!mpeg_audio_header(f->frame_pointer, static_cast<int32_t>(f->frame_size), &h) || h.layer != 3)) {
        FW_LOG(2, "MP3 frame without a valid Layer III header.\n");
        return FW_ERR_ARGUMENT;
    }
    uint8_t flags;
    if (aac) {
        m_audiocodecid = 10;
        // For AAC the rate and channel bits are fixed at 44 kHz stereo; the real values travel in
        // the configuration tag.
        flags = f->bits_per_sample == 8 ? 0xAD : 0xAF;
    } else if (mp3) {
        // Sound format 2; the rate field is the nearest FLV rate, the stream states its own.
        m_audiocodecid = 2;
        m_audioPresent = true;
        flags = static_cast<uint8_t>(0x22 | (h.sample_rate >= 44100 ? 0x0C : h.sample_rate >= 22050 ? 0x08 : 0x04) |
                                     (h.channels == 2 ? 1 : 0));
    } else {
        m_audiocodecid = 3;
        m_audioPresent = true;
        // Format 3 at the lowest rate, 5500, is the starting point. 22000 Hz, 16 bits and stereo
        // give 0x30 + 8 + 2 + 1 = 0x3B.
        flags = 0x30;
        switch (f->sample_rate) {
        case 11000: flags |= 0x04; break;
        case 22000: flags |= 0x08; break;
        case 44000: flags |= 0x0C; break;
        default: break;
        }
        if (f->bits_per_sample == 16) flags |= 0x02;
        if (f->channels == 2) flags |= 0x01;
    }
    m_audiosamplerate = mp3 ? h.sample_rate : f->sample_rate;
    m_audiosamplesize = mp3 ? 16 : f->bits_per_sample;
    m_stereo = mp3 ? h.channels == 2 : f->channels == 2;

    uint32_t n = 0;
    if (!m_fileStarted) {
        // Sound only: the file starts with its first audio frame.
        m_flags = 4;
        n = PutFileHeader(m_buffer);
        m_fileStarted = true;
    }
    uint8_t* const tagStart = m_buffer + n;
    if (mp3) {
        // Adds the length of the previous frame, so the time is where this frame starts. The
        // fraction of a millisecond is carried on: frames of 23.22 ms start at 0, 23, 46, 69, 92
        // and 116, the fifth step being 24.
        m_audioTimestamp += m_aacStep;
        n += PutTagHeader(tagStart, kTagAudio, f->frame_size + 1, m_audioTimestamp + m_videoDelay);
        m_buffer[n++] = flags;
        std::memcpy(m_buffer + n, f->frame_pointer, f->frame_size);
        n += f->frame_size;
        n += put_be32(m_buffer + n, 11 + f->frame_size + 1);
        double d = audio_frame_duration(f) + m_aacRemainder;
        m_aacStep = static_cast<uint32_t>(d);
        m_aacRemainder = d - m_aacStep;
    } else if (!aac) {
        // The time of the first sample: the samples written before it at this rate.
        uint64_t byteRate = static_cast<uint64_t>(f->bits_per_sample / 8) * f->sample_rate * f->channels;
        // At 16 bits, 44000 Hz and two channels a second is 176000 bytes, so 88000 earlier bytes
        // give 500 ms.
        uint32_t ts = (byteRate ? static_cast<uint32_t>(m_pcmBytes * 1000 / byteRate) : 0) + m_videoDelay;
        n += PutTagHeader(tagStart, kTagAudio, f->frame_size + 1, ts);
        m_buffer[n++] = flags;
        std::memcpy(m_buffer + n, f->frame_pointer, f->frame_size);
        n += f->frame_size;
        n += put_be32(m_buffer + n, 11 + f->frame_size + 1);
        m_pcmBytes += f->frame_size;
    } else {
        const uint8_t* payload = f->frame_pointer + 7;
        uint32_t payloadLen = f->frame_size - 7;
        m_audioTimestamp += m_aacStep;
        // The configuration tag is sent once, in front of the first AAC data. It moves n, which is
        // why the data tag below is placed from m_buffer + n and not from tagStart.
        if (!m_aacStarted) {
            m_aacStarted = true;
            m_audioPresent = true;
            n += PutTagHeader(tagStart, kTagAudio, 4, m_audioTimestamp + m_videoDelay);
            m_buffer[n++] = flags;
            m_buffer[n++] = 0x00;
            aacConfig(f->frame_pointer, m_buffer + n);
            n += 2;
            n += put_be32(m_buffer + n, 11 + 4);
        }
        n += PutTagHeader(m_buffer + n, kTagAudio, payloadLen + 2, m_audioTimestamp + m_videoDelay);
        m_buffer[n++] = flags;
        m_buffer[n++] = 0x01;
        std::memcpy(m_buffer + n, payload, payloadLen);
        n += payloadLen;
        n += put_be32(m_buffer + n, 11 + payloadLen + 2);
        double d = audio_frame_duration(f) + m_aacRemainder;
        m_aacStep = static_cast<uint32_t>(d);
        m_aacRemainder = d - m_aacStep;
    }
    uint64_t written = Deliver(m_buffer, n, m_position);
    m_position += written;
    m_filesize += static_cast<double>(written);
    // Needs the step and byte count already updated for this frame. Once video runs, the duration
    // is counted in pictures instead.
    if (!m_videoStarted) m_duration = AudioEnd(f) / 1000.0;
    return FW_OK;
}

// End of the sound written so far, in milliseconds.
double CFlvPacket::AudioEnd(const FW_FRAME_INFO* f) const {
    // The three parts add up to the exact end: for the third frame of 23.22 ms, 46 + 23 + 0.66 =
    // 69.66.
    if (f->encode_type == FW_ENCODE_AAC || is_mpeg_audio(f->encode_type))
        return m_audioTimestamp + m_aacStep + m_aacRemainder;
    uint64_t byteRate = static_cast<uint64_t>(f->bits_per_sample / 8) * f->sample_rate * f->channels;
    return byteRate ? static_cast<double>(m_pcmBytes) * 1000.0 / static_cast<double>(byteRate) : 0.0;
}

// For a file with pictures, an end-of-sequence tag is appended and the start is then rewritten;
// the appended bytes go into m_filesize first so that the metadata counts them.
int32_t CFlvPacket::WriteTailer(int32_t, int32_t) {
    // A stream is written once; a file without media has nothing to finish.
    if (type != FW_PACKAGE_FLV_FILE || !m_fileStarted || !m_buffer) return FW_OK;
    if (m_writeFailed) {
        FW_LOG(2, "Output was lost earlier, the file cannot be finished.\n");
        return FW_ERR_ARGUMENT;
    }
    if (!m_videoStarted) {
        // Sound only: the header and its metadata are rewritten with the duration.
        m_flags = 4;
        Deliver(m_buffer, PutFileHeader(m_buffer), 0);
        return m_writeFailed ? FW_ERR_ARGUMENT : FW_OK;
    }
    uint8_t* t = m_buffer;
    uint32_t k = PutTagHeader(t, kTagVideo, 5, VideoTimestamp());
    t[k++] = 0x17;
    t[k++] = 0x02;
    k += put_be24(t + k, 0);
    k += put_be32(t + k, 16);
    uint64_t written = Deliver(t, k, m_position);
    m_position += written;
    m_filesize += static_cast<double>(written);
    m_flags = static_cast<uint8_t>((m_audioPresent ? 4 : 0) | 1);
    uint32_t n = PutFileHeader(m_buffer);
    Deliver(m_buffer, n, 0);
    return m_writeFailed ? FW_ERR_ARGUMENT : FW_OK;
}

}  // namespace FrameWrap
}  // namespace Tarvo
