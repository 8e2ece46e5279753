/*
 * Reads the program stream map and its descriptors into the members that frame building draws on:
 * stream types by id, the KLES and HIK parameters, and the descriptor time. ParsePSMapTable checks
 * the length fields and passes the program's descriptor loop, then that of each stream, to
 * WalkDescriptors, which has KLES blocks decoded and hands HIK tags to ParseHIKDescriptor. Values
 * stay until a later descriptor overwrites them, so frames between two maps use the last ones
 * read.
 */
#include "StreamAnalzyer/MPEG-2/PSStreamShared.h"

namespace Tarvo {
namespace FrameSift {

// Does no length check itself; WalkDescriptors makes sure of kDescriptorLength bytes first. Fields
// of the other kind stay zero: an audio block leaves width and height at 0.
FS_KLES_INFO DecodeKLESDescriptor(const uint8_t* d, bool video)
{
    using namespace KLES;
    FS_KLES_INFO k;
    k.version = BE16(d + kOffVersion);
    k.codec = BE16(d + kOffCodec);
    if (video) {
        // The cast keeps 16 bits, so a stored value below kBias wraps round instead of going
        // negative.
        k.width = static_cast<uint16_t>(BE16(d + kOffWidth) - kBias);
        k.height = static_cast<uint16_t>(BE16(d + kOffHeight) - kBias);
        k.rateNum = BE16(d + kOffRateNum);
        k.rateDen = BE16(d + kOffRateDen);
    } else {
        k.sampleRate = BE32(d + kOffSampleRate) - kBias;
        k.bitsPerSample = static_cast<uint16_t>(BE16(d + kOffBitsPerSample) - kBias);
        k.channels = static_cast<uint16_t>(BE16(d + kOffChannels) - kBias);
    }
    const uint8_t* t = d + kOffDateTime;
    // This word is little-endian although the other fields are big-endian: bytes 01 02 03 04 give
    // 0x04030201.
    k.dateTime = static_cast<uint32_t>(t[0]) | (static_cast<uint32_t>(t[1]) << 8) |
                 (static_cast<uint32_t>(t[2]) << 16) | (static_cast<uint32_t>(t[3]) << 24);
    return k;
}

void CPSStream::SetHIKMediaInfo(const uint8_t* block)
{
    // A null block keeps the header stored earlier; otherwise 40 bytes must be readable.
    if (!block) return;
    if (!m_hikMediaInfo) m_hikMediaInfo.reset(new (std::nothrow) std::vector<uint8_t>(40));
    if (m_hikMediaInfo) std::memcpy(m_hikMediaInfo->data(), block, 40);
}

// Returns the size of the whole table, or 4, the length of the start code, when a length field
// does not fit. Entries read before such an error stay in m_streamMap.
int CPSStream::ParsePSMapTable(const uint8_t* p, int length)
{
    if (length < 16) {
        FS_LOG(FS_LOG_ERROR, kSource, "PS MAP must more than %d bytes, actual:%d.", 16, length);
        return 4;
    }
    // The length field does not count the four start code bytes or its own two: a field of 26
    // means 32 bytes.
    const int total = BE16(p + 4) + 6;
    if (total > length) {
        FS_LOG(FS_LOG_ERROR, kSource, "Program_stream_map_length(%d) is LESS than the input buffer len(%d).", total,
               length);
        return 4;
    }
    const int infoLength = BE16(p + 8) & 0x3FF;
    if (infoLength + 16 > total) {
        FS_LOG(FS_LOG_ERROR, kSource, "Program_stream_info_length(%d) is too large, PS MAP len(%d).", infoLength, total);
        return 4;
    }
    WalkDescriptors(p + 10, infoLength, 0);
    const uint8_t* e = p + 12 + infoLength;
    // The 16 are the ten bytes before the program descriptors, the two-byte length of the stream
    // map and the four CRC bytes. A total of 32 without program descriptors leaves 16, room for
    // four bare entries.
    int left = total - infoLength - 16;
    while (left > 0) {
        if (left < 4) {
            FS_LOG(FS_LOG_ERROR, kSource, "Wrong in Elementary Stream Map.");
            return 4;
        }
        const int streamType = e[0];
        const int streamId = e[1];
        const int esInfoLength = BE16(e + 2) & 0x3FF;
        // Keyed by the low part of the start code, 0x1E0 for id 0xE0, which is how ClassifyVideo
        // and ClassifyAudio look it up.
        const int key = 0x100 + streamId;
        auto it = m_streamMap.find(key);
        if (it != m_streamMap.end() && it->second != streamType)
            FS_LOG(FS_LOG_INFO, kSource, "PS MAP: stream type changed, old value:%d, new value:%d.", it->second,
                   streamType);
        // Stored before the descriptor length is checked, so the type is kept even if the entry's
        // descriptors overrun the table.
        m_streamMap[key] = streamType;
        if (4 + esInfoLength > left) {
            FS_LOG(FS_LOG_ERROR, kSource, "Wrong stream info len in PS MAP.");
            return 4;
        }
        WalkDescriptors(e + 4, esInfoLength, streamId);
        e += 4 + esInfoLength;
        left -= 4 + esInfoLength;
    }
    return total;
}

// A streamId of 0 stands for the program's own descriptor loop. One or two bytes left at the end
// are ignored.
void CPSStream::WalkDescriptors(const uint8_t* p, int length, int streamId)
{
    int i = 0;
    while (length - i >= 3) {
        const uint8_t* d = p + i;
        const int left = length - i;
        // Tested before the tag and length are read, because this block is stepped over by a fixed
        // size and not by its second byte.
        if (left >= 4 && std::memcmp(d, KLES::kMarkBytes, 4) == 0) {
            m_streamType = 31;
            const bool audio = streamId >= KLES::kStreamIdAudioFirst && streamId <= KLES::kStreamIdAudioLast;
            const bool video = streamId >= KLES::kStreamIdVideoFirst && streamId <= KLES::kStreamIdVideoLast;
            if ((audio || video) && left >= KLES::kDescriptorLength) {
                const FS_KLES_INFO k = DecodeKLESDescriptor(d, video);
                auto& slot = video ? m_pKLVideoInfo : m_pKLAudioInfo;
                if (!slot) slot.reset(new (std::nothrow) FS_KLES_INFO);
                if (!slot) {
                    FS_LOG(FS_LOG_ERROR, kSource, "%s is NULL, MAYBE malloc failed!",
                           video ? "m_pKLVideoInfo" : "m_pKLAudioInfo");
                } else {
                    *slot = k;
                    // Only the video block sets the descriptor time, though an audio block carries
                    // a date-time word as well.
                    if (video) {
                        const FSDateTime t = UnpackDateTime(k.dateTime);
                        m_descriptorTime = t;
                    }
                }
                i += KLES::kDescriptorLength;
            } else {
                // A short descriptor, or one under a stream that is neither audio nor video.
                i += (audio || video) ? 4 : (left >= KLES::kDescriptorLength ? KLES::kDescriptorLength : 4);
            }
            continue;
        }
        const int tag = d[0];
        int total = d[1] + 2;
        // Cut to the bytes present, so that the minimum checks in ParseHIKDescriptor measure
        // readable data. The step is at least 2, which keeps the loop moving.
        if (total > left) total = left;
        if (tag >= KLES::kHIKTagStream && tag <= KLES::kHIKTagVideoClip) {
            // Set before the descriptor is checked, so one that is then rejected still marks the
            // stream. Of KLES and HIK marks, the last one met decides.
            m_streamType = 145;
            ParseHIKDescriptor(d, total, tag);
        }
        i += total;
    }
}

// Each stored kind is allocated once and then overwritten, and a descriptor that fails its checks
// leaves the earlier values in place. WalkDescriptors ignores the result and steps by its own
// total.
int CPSStream::ParseHIKDescriptor(const uint8_t* d, int total, int tag)
{
    using namespace KLES;
    switch (tag) {
    case kHIKTagStream: {
        if (total < kHIKStreamMinTotal) {
            FS_LOG(FS_LOG_ERROR, kSource, "Descriptor len is too small, MAYBE not HIK Stream descriptor.");
            return total;
        }
        if (d[2] != kHIKCompanyMark[0] || d[3] != kHIKCompanyMark[1]) {
            FS_LOG(FS_LOG_ERROR, kSource, "Wrong compony mark, need:'HK', actual:'%c%c'.", d[2], d[3]);
            return total;
        }
        if (!m_pHIKStream) m_pHIKStream.reset(new (std::nothrow) uint8_t(0));
        if (!m_pHIKStream) {
            FS_LOG(FS_LOG_ERROR, kSource, "m_pHIKStream is NULL, MAYBE malloc failed!");
            return total;
        }
        FSDateTime t;
        // The fields are packed across byte borders: bytes 7 to 10 of 5B A9 E7 40 give month 5,
        // day 23 and 10:30:29.
        t.year = d[6] + kHIKStreamYearBase;
        t.month = d[7] >> 4;
        t.day = ((d[7] & 0x0F) << 1) | (d[8] >> 7);
        t.hour = (d[8] >> 2) & 0x1F;
        t.minute = ((d[8] & 3) << 4) | (d[9] >> 4);
        t.second = ((d[9] & 0x0F) << 2) | (d[10] >> 6);
        t.millisecond = static_cast<int32_t>(((static_cast<uint32_t>(d[10]) << 5) | (d[11] >> 3)) & kHIKMillisecondMask);
        *m_pHIKStream = d[11] & 7;
        m_descriptorTime = t;
        return total;
    }
    case kHIKTagDevice:
        if (total < kHIKDeviceMinTotal) {
            FS_LOG(FS_LOG_ERROR, kSource, "Descriptor len is too small, MAYBE not HIK Device descriptor.");
            return total;
        }
        if (d[2] != kHIKCompanyMark[0] || d[3] != kHIKCompanyMark[1]) {
            FS_LOG(FS_LOG_ERROR, kSource, "Wrong compony mark, need:'HK', actual:'%c%c'.", d[2], d[3]);
            return total;
        }
        if (!m_pHIKDevice) m_pHIKDevice.reset(new (std::nothrow) std::vector<uint8_t>(kHIKDeviceInfoLength));
        if (!m_pHIKDevice) {
            FS_LOG(FS_LOG_ERROR, kSource, "m_pHIKDevice is NULL, MAYBE malloc failed!");
            return total;
        }
        std::memcpy(m_pHIKDevice->data(), d + kHIKDeviceInfoOffset, kHIKDeviceInfoLength);
        return total;
    case kHIKTagVideo: {
        if (total < kHIKVideoMinTotal) {
            FS_LOG(FS_LOG_ERROR, kSource, "Descriptor len is too small, MAYBE not HIK Video descriptor.");
            return total;
        }
        // That this object exists matters in itself: audio and non-I video frames then advance
        // their clock time by timestamps, and the measured frame rate is no longer used.
        if (!m_pHIKVideo) m_pHIKVideo.reset(new (std::nothrow) FS_HIK_VIDEO_INFO);
        if (!m_pHIKVideo) {
            FS_LOG(FS_LOG_ERROR, kSource, "m_pHIKVideo is NULL, MAYBE malloc failed!");
            return total;
        }
        FS_HIK_VIDEO_INFO& v = *m_pHIKVideo;
        v.width = BE16(d + 6);
        v.height = BE16(d + 8);
        v.interlace = static_cast<uint8_t>(d[10] >> 7);
        v.field65 = static_cast<uint8_t>((d[10] >> 5) & 3);
        v.field3 = static_cast<uint8_t>((d[10] >> 3) & 1);
        v.field20 = static_cast<uint8_t>(d[10] & 7);
        // 23 bits, the last seven from the top of byte 15: 00 1C 20 is 28 * 128 + 16 = 3600 ticks,
        // which CompleteVideoFrame turns into 25 frames per second.
        v.timeInfo = ((static_cast<uint32_t>(BE16(d + 13)) << 7) | (d[15] >> 1)) & 0x7FFFFF;
        v.flag = static_cast<uint8_t>(d[15] & 1);
        return total;
    }
    case kHIKTagAudio: {
        if (total < kHIKAudioMinTotal) {
            FS_LOG(FS_LOG_ERROR, kSource, "Descriptor len is too small, MAYBE not HIK Audio descriptor.");
            return total;
        }
        if (!m_pHIKAudio) m_pHIKAudio.reset(new (std::nothrow) FS_HIK_AUDIO_INFO);
        if (!m_pHIKAudio) {
            FS_LOG(FS_LOG_ERROR, kSource, "m_pHIKAudio is NULL, MAYBE malloc failed!");
            return total;
        }
        FS_HIK_AUDIO_INFO& a = *m_pHIKAudio;
        a.format = BE16(d + 2);
        a.flag = static_cast<uint8_t>(d[4] & 1);
        // Both rates are 22 bits wide, 16 and then the top six of the next byte: 00 7D 00 is 125 *
        // 64 = 8000.
        a.sampleRate = (static_cast<uint32_t>(BE16(d + 5)) << 6) | (d[7] >> 2);
        a.bitRate = (static_cast<uint32_t>(BE16(d + 8)) << 6) | (d[10] >> 2);
        return total;
    }
    default:
        // Other tags in the range are only measured; nothing of them is stored.
        if (total < kHIKVideoClipMinTotal)
            FS_LOG(FS_LOG_ERROR, kSource, "Descriptor len is too small, MAYBE not HIK Video Clip descriptor.");
        return total;
    }
}

} // namespace FrameSift
} // namespace Tarvo
