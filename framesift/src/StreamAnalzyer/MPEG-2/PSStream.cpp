#include "StreamAnalzyer/MPEG-2/PSStream.h"

#include <cstring>
#include <new>

#include "Tools/FSBuildMode.h"
#include "Tools/FSLog.h"
#include "ESParse/BitReader.h"
#include "ESParse/ESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "FileAnalzyer/MP3/MPEGAudioHeader.h"
#include "StreamAnalzyer/RawStream/RawH264Stream.h"
#include "StreamAnalzyer/RawStream/RawH265Stream.h"
#include "StreamAnalzyer/RawStream/RawMPEG2Stream.h"
#include "StreamAnalzyer/RawStream/RawMPEG4Stream.h"
#include "framesift/FSError.h"
#include "framesift/KLESDescriptor.h"
#include "Tools/FSTools.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\StreamAnalzyer\\MPEG-2\\PSStream";

uint32_t BE32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint16_t BE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The length of a month (1..12), by the shared calendar check.
int DaysIn(int y, int m)
{
    int days = 31;
    while (days > 28 && IsDayPastMonthEnd(y, m, days)) --days;
    return days;
}
void CarryUp(FSDateTime& t)
{
    if (t.millisecond >= 1000) {
        t.second += t.millisecond / 1000;
        t.millisecond %= 1000;
    }
    if (t.second >= 60) {
        t.minute += t.second / 60;
        t.second %= 60;
    }
    if (t.minute >= 60) {
        t.hour += t.minute / 60;
        t.minute %= 60;
    }
    while (t.hour >= 24) {
        t.hour -= 24;
        ++t.day;
    }
    // A date-time without a month (no descriptor yet) has no calendar to carry through.
    if (t.month < 1 || t.month > 12) return;
    // Days carried past the month's end go into the next month (an advance over more than
    // one day keeps its days rather than restarting at the 1st).
    while (IsDayPastMonthEnd(t.year, t.month, t.day)) {
        t.day -= DaysIn(t.year, t.month);
        if (t.day < 1) t.day = 1;
        if (++t.month > 12) {
            t.month = 1;
            ++t.year;
        }
    }
}
} // namespace

FS_KLES_INFO DecodeKLESDescriptor(const uint8_t* d, bool video)
{
    using namespace KLES;
    FS_KLES_INFO k;
    k.version = BE16(d + kOffVersion);
    k.codec = BE16(d + kOffCodec);
    if (video) {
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
    k.dateTime = static_cast<uint32_t>(t[0]) | (static_cast<uint32_t>(t[1]) << 8) |
                 (static_cast<uint32_t>(t[2]) << 16) | (static_cast<uint32_t>(t[3]) << 24);
    return k;
}

void AdvanceDateTime(FSDateTime& t, uint32_t ms)
{
    t.millisecond += static_cast<int32_t>(ms % 1000);
    t.second += static_cast<int32_t>(ms / 1000 % 60);
    const uint32_t minutes = ms / 60000;
    t.minute += static_cast<int32_t>(minutes % 60);
    t.hour += static_cast<int32_t>(minutes / 60 % 24);
    t.day += static_cast<int32_t>(minutes / 1440);
    CarryUp(t);
}

CPSStream::CPSStream()
{
    m_builder.SetFrameSink(this);
    m_builder.SetBlockPool(&m_copies);
}
CPSStream::~CPSStream() = default;

bool CPSStream::IsFrameHead(uint32_t window)
{
    if (window != KLES::kPackStartCode) return false;
    m_headWord = window;
    return true;
}

bool CPSStream::BuildFrame(CLogicData*, int, FS_FRAME_RECORD*, FS_FRAME_EXT*) { return false; }

bool CPSStream::SetParam(const char* name, int64_t value)
{
    if (!name) return false;
    if (std::strcmp(name, "drop_frames_before_i") == 0) {
        m_dropBeforeI = value != 0;
        return true;
    }
    if (std::strcmp(name, "auto_detect_video_encode_type") == 0) {
        m_autoDetect = value != 0;
        return true;
    }
    if (std::strcmp(name, "drop_frames_before_ps_map") == 0) {
        m_dropBeforeMap = value != 0;
        return false;
    }
    return false;
}

void CPSStream::SetHIKMediaInfo(const uint8_t* block)
{
    if (!block) return;
    if (!m_hikMediaInfo) m_hikMediaInfo.reset(new (std::nothrow) std::vector<uint8_t>(40));
    if (m_hikMediaInfo) std::memcpy(m_hikMediaInfo->data(), block, 40);
}

int CPSStream::SkipPSHeaders(const uint8_t* d, int length, std::vector<uint8_t>& out)
{
    if (!d || length < 7) return -1;
    uint32_t window = 0xFFFFFFFFu;
    for (int i = 0; i < length; ++i) {
        window = (window << 8) | d[i];
        const int s = i - 3;
        if (s < 0) continue;
        const uint32_t id = window;
        if (id == 0x1BB || id == 0x1BC || id == 0x1BE) {
            if (length - s < 6) break;
            i = s + 6 + BE16(d + s + 4) - 1;
            window = 0xFFFFFFFFu;
        } else if (id == 0x1BD || id == 0x1BF || id == 0x1C0 || id == 0x1E0) {
            if (length - s < 6) break;
            const uint8_t* payload = nullptr;
            int payloadLength = 0;
            const int total = GetPESPayload(d + s, length - s, &payload, &payloadLength);
            if (payload && payloadLength > 0) out.insert(out.end(), payload, payload + payloadLength);
            i = s + total - 1;
            window = 0xFFFFFFFFu;
        }
    }
    return 0;
}

bool CPSStream::WalkPack(int* packEnd)
{
    const int n = m_data->Size();
    const int start = m_packStart;
    if (m_packWalk == 0) {
        if (start + 13 >= n) return false;
        const int headerLength = PackHeaderLength(m_data->GetByte(start + 4), m_data->GetByte(start + 13));
        if (start + headerLength > n) return false;
        if (start + headerLength + 4 <= n) {
            const uint8_t* next = m_data->GetData(start + headerLength, 4);
            if (next && !IsValidStreamId(BE32(next)))
                FS_LOG(FS_LOG_ERROR, kSource, "After PS Header is not a Valid ID, MAYBE some wrong in data.");
        }
        m_packWalk = headerLength;
    }
    int q = start + m_packWalk;
    while (q + 4 <= n) {
        if (m_data->GetByte(q + 2) > 1) {
            q += 3;
            continue;
        }
        if (m_data->GetByte(q) != 0 || m_data->GetByte(q + 1) != 0 || m_data->GetByte(q + 2) != 1) {
            ++q;
            continue;
        }
        const uint32_t code = 0x100u | m_data->GetByte(q + 3);
        if (code == KLES::kPackStartCode) {
            *packEnd = q;
            return true;
        }
        if (code < 0x1BB) {
            ++q;
            continue;
        }
        const bool systemKind = code == 0x1BB || code == 0x1BC;
        if (q + 6 > n) break;
        const int total = 6 + ((m_data->GetByte(q + 4) << 8) | m_data->GetByte(q + 5));
        if (q + total > n) break;
        if (q + total + 4 > n) {
            if (!systemKind) break;
            q += total;
            continue;
        }
        const uint8_t* next = m_data->GetData(q + total, 4);
        if (next && !IsValidStreamId(BE32(next))) {
            FS_LOG(FS_LOG_ERROR, kSource,
                   "After PES(or System header) is not a Valid ID, MAYBE some wrong in data.");
            q += systemKind ? total : 6;
            continue;
        }
        q += total;
    }
    m_packWalk = q - start;
    return false;
}

int CPSStream::ParseData(CLogicData* data, IFrameCallBack* sink)
{
    if (!data || !sink) return FS_ERR_PARAM;
    m_sink = sink;
    m_data = data;
    BeginParse();
    const int n = data->Size();
    for (;;) {
        if (m_packStart < 0) {
            // Look for the next pack start.
            int i = m_scanResume;
            int found = -1;
            while (i + 4 <= n) {
                const uint8_t b2 = data->GetByte(i + 2);
                if (b2 > 1) {
                    i += 3;
                    continue;
                }
                if (b2 == 1 && data->GetByte(i) == 0 && data->GetByte(i + 1) == 0 && data->GetByte(i + 3) == 0xBA) {
                    found = i;
                    break;
                }
                ++i;
            }
            if (found < 0) {
                m_scanResume = n > 3 ? n - 3 : 0;
                if (m_scanResume < i - 3) m_scanResume = i - 3 < 0 ? 0 : i - 3;
                break;
            }
            m_headWord = KLES::kPackStartCode;
            m_packStart = found;
            m_packWalk = 0;
        }
        int packEnd = 0;
        if (!WalkPack(&packEnd)) break;
        m_pending.push_back({m_packStart, packEnd - 1, data->Base() + m_packStart});
        const int length = packEnd - m_packStart;
        const uint8_t* pack = data->GetData(m_packStart, length);
        if (pack) {
            FS_FRAME_RECORD r{};
            r.streamtype = 7;
            r.framedata = r.framebody = const_cast<uint8_t*>(pack);
            r.framedatalen = r.framebodylen = length;
            m_packPos = data->Base() + m_packStart;
            m_packSpent = false;
            OnFrame(&r, nullptr);
        }
        m_packStart = packEnd;
        m_packWalk = 0;
        m_scanResume = packEnd;
    }

    // Keep the packs not yet delivered in a frame and the pack being walked.
    int keep = n > 3 ? n - 3 : 0;
    if (m_packStart >= 0) keep = m_packStart;
    else if (m_scanResume < keep) keep = m_scanResume;
    if (!m_pending.empty() && m_pending.front().start < keep) keep = m_pending.front().start;
    if (n - keep > kMaxKeep) {
        FS_LOG(FS_LOG_ERROR, kSource, "LogicData Length is more than 5M.");
        m_pending.clear();
        if (m_packStart >= 0 && n - m_packStart > kMaxKeep) {
            // A pack that never ends: give it up and look for the next one.
            m_packStart = -1;
            m_packWalk = 0;
        }
        keep = m_packStart >= 0 ? m_packStart : (n > 3 ? n - 3 : 0);
        if (m_packStart < 0) m_scanResume = keep;
    }
    int rc = FS_OK;
    if (keep < n) {
        rc = data->SaveRemain(keep);
    } else {
        keep = n;
    }
    for (auto& r : m_pending) {
        r.start -= keep;
        r.end -= keep;
    }
    if (m_pending.size() > 1) {
        const PackRange merged{m_pending.front().start, m_pending.back().end, m_pending.front().at};
        m_pending.assign(1, merged);
    }
    if (m_packStart >= 0) m_packStart -= keep;
    m_scanResume -= keep;
    if (m_scanResume < 0) m_scanResume = 0;
    return rc;
}

int CPSStream::FlushData(CLogicData* data, IFrameCallBack* sink)
{
    if (!data || !sink) return FS_ERR_PARAM;
    static const uint8_t kTail[4] = {0x00, 0x00, 0x01, 0xBA};
    data->SetInputData(kTail, 4);
    ParseData(data, sink);
    for (auto& j : m_judged)
        if (j) j->analyzer->FlushData(&j->data, j.get());
    m_prevPts = m_curPts;
    if (m_videoEncodeType <= 36) {
        m_frameDts = m_curDts;
        m_frameDtsValid = m_curDtsValid;  // set by mapped streams only
        m_builder.BuildVideoFrame();
        m_frameDtsValid = false;
    }
    return FS_OK;
}

int CPSStream::OnFrame(FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    if (!r) return 0;
    if (r->streamtype == 7) {
        ParsePackContent(r->framedata, r->framedatalen);
    } else if (r->streamtype == 11) {
        CompleteVideoFrame(r, true);
    }
    return 0;
}

void CPSStream::ParsePackContent(const uint8_t* pack, int length)
{
    if (!pack || length < 14) return;
    m_mpeg1 = IsMpeg1Pack(pack[4]);
    int q = PackHeaderLength(pack[4], pack[13]);
    while (q + 4 <= length) {
        if (pack[q + 2] > 1) {
            q += 3;
            continue;
        }
        if (!(pack[q] == 0 && pack[q + 1] == 0 && pack[q + 2] == 1)) {
            ++q;
            continue;
        }
        const uint32_t code = 0x100u | pack[q + 3];
        const uint8_t* p = pack + q;
        const int left = length - q;
        int used;
        if (code == KLES::kProgramStreamMapStartCode) {
            used = ParsePSMapTable(p, left);
            m_privateSubtype = 0;
            m_mapSeen = true;
        } else if (ClassifyAudio(code)) {
            if (m_recordRanges) {
                const int64_t pes = m_packPos + q;
                int size = left >= 6 ? 6 + ((p[4] << 8) | p[5]) : left;
                if (size > left) size = left;
                m_frameRanges.assign(1, PESRange{m_packSpent ? pes : m_packPos, pes, pes + size - 1});
                m_packSpent = true;
            }
            used = BuildAndCallBackAudioFrame(p, left);
            m_frameRanges.clear();
        } else if (ClassifyVideo(code) && PlaybackBuild() && ShortVideoPES(p, left)) {
            // The playback build skips a video PES too short to carry a picture.
            FS_LOG(FS_LOG_WARN, kSource, "PES Video must more than %d bytes, actual:%d.", 16,
                   6 + ((p[4] << 8) | p[5]));
            used = 4;
        } else if (ClassifyVideo(code)) {
            const int64_t pes = m_packPos + q;
            const int64_t first = m_packSpent ? pes : m_packPos;
            if (m_recordRanges) {
                const int whole = left >= 6 ? 6 + ((p[4] << 8) | p[5]) : left;
                m_currentPES = {first, pes, pes + (whole < left ? whole : left) - 1};
            }
            used = VideoPES(p, left);
            if (m_recordRanges) {
                m_packSpent = true;
                const int size = used < left ? used : left;
                // A frame that never ends would grow the list without end.
                if (m_pendingVideo.size() >= 0x10000) m_pendingVideo.clear();
                if (size > 0) m_pendingVideo.push_back({first, pes, pes + size - 1});
            }
        } else if (code == 0x1BB || CPESParser::IsPESStartCode(code)) {
            used = CPESParser::GetPESLength(p, left);
        } else {
            used = 1;
        }
        q += used > 0 ? used : 1;
    }
}

int CPSStream::ParsePSMapTable(const uint8_t* p, int length)
{
    if (length < 16) {
        FS_LOG(FS_LOG_ERROR, kSource, "PS MAP must more than %d bytes, actual:%d.", 16, length);
        return 4;
    }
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
    int left = total - infoLength - 16;
    while (left > 0) {
        if (left < 4) {
            FS_LOG(FS_LOG_ERROR, kSource, "Wrong in Elementary Stream Map.");
            return 4;
        }
        const int streamType = e[0];
        const int streamId = e[1];
        const int esInfoLength = BE16(e + 2) & 0x3FF;
        const int key = 0x100 + streamId;
        auto it = m_streamMap.find(key);
        if (it != m_streamMap.end() && it->second != streamType)
            FS_LOG(FS_LOG_INFO, kSource, "PS MAP: stream type changed, old value:%d, new value:%d.", it->second,
                   streamType);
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

void CPSStream::WalkDescriptors(const uint8_t* p, int length, int streamId)
{
    int i = 0;
    while (length - i >= 3) {
        const uint8_t* d = p + i;
        const int left = length - i;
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
        if (total > left) total = left;
        if (tag >= KLES::kHIKTagStream && tag <= KLES::kHIKTagVideoClip) {
            m_streamType = 145;
            ParseHIKDescriptor(d, total, tag);
        }
        i += total;
    }
}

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
        a.sampleRate = (static_cast<uint32_t>(BE16(d + 5)) << 6) | (d[7] >> 2);
        a.bitRate = (static_cast<uint32_t>(BE16(d + 8)) << 6) | (d[10] >> 2);
        return total;
    }
    default:
        if (total < kHIKVideoClipMinTotal)
            FS_LOG(FS_LOG_ERROR, kSource, "Descriptor len is too small, MAYBE not HIK Video Clip descriptor.");
        return total;
    }
}

bool CPSStream::ClassifyVideo(uint32_t code)
{
    auto it = m_streamMap.find(static_cast<int>(code & 0x1FF));
    m_videoMapped = it != m_streamMap.end();
    if (it != m_streamMap.end()) {
        const int st = it->second;
        if (!m_autoDetect) {
            int type = -1;
            switch (st) {
            case 0x02: type = 9; break;
            case 0x10: type = 1; break;
            case 0x1B: type = 4; break;
            case 0x24: type = 12; break;
            case 0x80: type = 11; break;
            default: break;
            }
            if (type >= 0) {
                m_videoEncodeType = type;
                return true;
            }
        }
        if (st == 0xB0) {
            m_videoEncodeType = 129;
            return true;
        }
        if (st == 0xB1) {
            m_videoEncodeType = 3;
            return true;
        }
    }
    return CPESParser::IsVideoStreamId(code);
}

bool CPSStream::ClassifyAudio(uint32_t code)
{
    auto it = m_streamMap.find(static_cast<int>(code & 0x1FF));
    m_audioMapped = it != m_streamMap.end();
    if (it != m_streamMap.end()) {
        int type = -1;
        switch (it->second) {
        case 0x03: case 0x04: type = 31; break;
        case 0x0F: type = 26; break;
        case 0x90: type = 14; break;
        case 0x91: type = 22; break;
        case 0x92: type = 34; break;
        case 0x96: type = 28; break;
        case 0x9C: type = 7; break;
        default: break;
        }
        if (type >= 0) {
            m_audioEncodeType = type;
            return true;
        }
    }
    return CPESParser::IsAudioStreamId(code);
}

bool CPSStream::ShortVideoPES(const uint8_t* p, int length)
{
    // Judged only once the whole packet is here, so the answer does not depend on the cut.
    if (length < 6) return false;
    const int declared = (p[4] << 8) | p[5];
    const int whole = 6 + declared;
    return declared != 0 && whole <= 15 && whole <= length;
}

int CPSStream::VideoPES(const uint8_t* p, int length)
{
    FS_PES_PAYLOAD_INFO pl;
    bool hasPts = false;
    uint64_t pts = 0;
    const int used = m_mpeg1 ? CPESParser::GetMpeg1Payload(p, length, &pl, &hasPts, &pts)
                             : CPESParser::GetPayloadWithParse(p, length, &pl);
    if (pl.damaged) m_broken = true;
    if (!pl.data || pl.length <= 0) return used;
    m_prevPts = m_curPts;
    if (!m_mpeg1) hasPts = CPESParser::GetPTS(p, length, &pts);
    hasPts = hasPts && pts != 0;
    const uint64_t rawPts = pts;
    const bool intactPts = m_mpeg1 || CPESParser::HasIntactPTS(p, length);
    // A PTS that contradicts the stream's pacing is damage: the predicted one takes its place.
    if (hasPts) pts = static_cast<uint64_t>(m_guard[kVideo].Check(intactPts, static_cast<int64_t>(pts)));
    if (hasPts && m_guard[kVideo].FirstWasWrong()) m_prevPts = pts;
    if (hasPts) m_curPts = pts;
    else m_curPts = m_prevPts;
    if (!m_videoMapped) {
        // The PES's own decoding time; its PTS where it has none.
        uint64_t rawDts = rawPts;
        FS_PES_HEADER h;
        if (hasPts && !m_mpeg1 && ParsePESHeader(p, length, &h) == FS_OK && h.dts != h.pts) {
            rawDts = (rawPts & ~0xFFFFFFFFull) | h.dts;
            if (rawDts > rawPts) rawDts -= 0x100000000ull;  // the DTS came before a wrap of the low 32 bits
        }
        JudgedVideoPES(p[3], pl, hasPts, pts, rawPts, rawDts);
        return used;
    }
    // A map names the stream now: the picture judged before it ends here.
    if (auto& j = m_judged[p[3] & 0x0F]) {
        j->analyzer->FlushData(&j->data, j.get());
        j.reset();
    }
    if (pl.priority == 0 && !m_mpeg1) m_privateSubtype = 2;
    // The frame completed by this PES began in the one before: it takes that PES's decoding
    // time as it takes its presentation time.
    m_prevDts = m_curDts;
    m_prevDtsValid = m_curDtsValid;
    if (hasPts) {
        m_curDts = pts;
        FS_PES_HEADER h;
        if (!m_mpeg1 && !m_guard[kVideo].Replaced() && ParsePESHeader(p, length, &h) == FS_OK && h.dts != h.pts) {
            // The DTS's lead on the PTS (low 32 bits); a lead beyond ten seconds is damage.
            const uint64_t lead = static_cast<uint32_t>(static_cast<uint32_t>(rawPts) - h.dts);
            if (lead <= 900000 && lead <= pts) m_curDts = pts - lead;
        }
        m_curDtsValid = true;
    }
    m_builder.SetEncodeType(m_videoEncodeType);
    if (m_videoEncodeType <= 36 || m_videoEncodeType == 129) {
        FS_PES_PAYLOAD packet;
        packet.data = pl.data;
        packet.length = pl.length;
        packet.flags = pl.marker;
        m_frameDts = m_prevDts;
        m_frameDtsValid = m_prevDtsValid;
        m_builder.InputData(packet);
        m_frameDtsValid = false;
    }
    return used;
}

void CPSStream::JudgedVideoPES(int streamId, const FS_PES_PAYLOAD_INFO& pl, bool hasPts, uint64_t pts,
                               uint64_t rawPts, uint64_t rawDts)
{
    auto& j = m_judged[streamId & 0x0F];
    if (!j) {
        const int type = DetectVideoSequenceType(pl.data, pl.length);
        if (type == 0) return;  // nothing to decode before a sequence header
        j.reset(new (std::nothrow) JudgedVideo);
        if (!j) return;
        switch (type) {
        case 1: j->analyzer.reset(new (std::nothrow) CRawMPEG4Stream); break;
        case 4: j->analyzer.reset(new (std::nothrow) CRawH264Stream); break;
        case 9: j->analyzer.reset(new (std::nothrow) CRawMPEG2Stream); break;
        default: j->analyzer.reset(new (std::nothrow) CRawH265Stream); break;
        }
        if (!j->analyzer || j->data.Init(0) != FS_OK || j->analyzer->Init() != FS_OK) {
            j.reset();
            return;
        }
        j->owner = this;
        j->encodeType = type;
    }
    m_videoEncodeType = j->encodeType;
    if (hasPts && m_guard[kVideo].FirstWasWrong()) {
        // The stream's first PTS was the damaged one: frames still to come from before take this one.
        for (auto& e : j->times)
            if (e.timed) e.pts = e.dts = pts;
    }
    // Only the PES whose bytes may still begin a frame are kept.
    if (j->times.size() >= 4096) j->times.erase(j->times.begin(), j->times.begin() + 2048);
    const bool replaced = hasPts && m_guard[kVideo].Replaced();
    j->times.push_back({j->fed, pts, replaced ? pts : rawDts, hasPts && pts != 0, false, replaced, rawPts, rawDts});
    if (m_recordRanges) {
        // A frame that never ends would grow the list without end.
        if (j->pes.size() >= 0x10000) j->pes.clear();
        j->pes.push_back({j->fed, pl.length, m_currentPES});
    }
    if (j->data.SetInputData(pl.data, pl.length) != FS_OK) return;
    j->fed += pl.length;
    j->analyzer->ParseData(&j->data, j.get());
}

int CPSStream::JudgedVideo::OnFrame(FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    if (!r || r->frametype != FS_FRAME_VIDEO || r->valid != FS_VALID_OK) return 0;
    int64_t payloadPos = 0, framePos = 0;
    data.GetFramePos(payloadPos, framePos);
    // The PES the frame's first byte came in: its times belong to the first picture that starts in it.
    size_t k = 0;
    while (k < times.size() && times[k].pos <= framePos) ++k;
    PESTime* in = k > 0 ? &times[k - 1] : nullptr;
    bool own = in && in->timed && !in->used;
    if (in) in->used = true;
    if (own && in->replaced) {
        // The pacing check counts PES, not pictures: a PES after one that carried many pictures
        // looks like a jump. Its own times stand when its DTS is where the pictures before lead.
        const int64_t expected = static_cast<int64_t>(lastDts) + frameTicks;
        const int64_t off = static_cast<int64_t>(in->rawDts) - expected;
        const int64_t lead = static_cast<int64_t>(in->rawPts) - static_cast<int64_t>(in->rawDts);
        if (lastValid && (off < 0 ? -off : off) <= frameTicks / 2 && lead >= 0 &&
            lead <= CTimestampGuard::kPaces * frameTicks) {
            in->pts = in->rawPts;
            in->dts = in->rawDts;
        } else {
            own = false;  // damaged: timed from the picture order where it can be
        }
    }
    int64_t order = 0;
    bool ordered = false;
    if (encodeType == 4) {
        ordered = this->order.Picture(r->framebody, r->framebodylen, &order);
    } else if (encodeType == 1) {
        // VOP times are 90 kHz ticks already.
        ordered = vopClock.Picture(r->framebody, r->framebodylen, &order);
        orderTicks = 1;
        orderTicksKnown = true;
    }
    const uint64_t savedPrev = owner->m_prevPts;
    owner->m_frameDtsValid = false;
    if (own) {
        owner->m_prevPts = in->pts;
        owner->m_frameDts = in->dts;
        owner->m_frameDtsValid = true;
        if (timedValid && pictures > timedIndex && in->dts > timedDts) {
            const int64_t step = static_cast<int64_t>(in->dts - timedDts) / (pictures - timedIndex);
            if (step > 0 && step <= 90000) frameTicks = step;
        }
        timedValid = true;
        timedDts = in->dts;
        timedIndex = pictures;
        if (ordered) {
            if (encodeType == 4 && anchorValid && order > anchorOrder && in->pts > anchorPts) {
                const int64_t step = static_cast<int64_t>(in->pts - anchorPts) / (order - anchorOrder);
                if (step > 0 && step <= 90000) {
                    orderTicks = step;
                    orderTicksKnown = true;
                }
            }
            anchorValid = true;
            anchorOrder = order;
            anchorPts = in->pts;
        }
    } else {
        // The PTS of the last PES that began at or before the frame's first byte.
        for (size_t e = k; e > 0; --e) {
            if (!times[e - 1].timed) continue;
            owner->m_prevPts = times[e - 1].pts;
            break;
        }
        const int64_t span = order - anchorOrder;
        if (ordered && anchorValid && lastValid && span > -(int64_t(1) << 20) && span < (int64_t(1) << 20)) {
            // Presentation time from the picture order, decoding time one interval on.
            if (!orderTicksKnown) orderTicks = frameTicks / 2;
            owner->m_prevPts = static_cast<uint64_t>(static_cast<int64_t>(anchorPts) + span * orderTicks);
            owner->m_frameDts = lastDts + static_cast<uint64_t>(frameTicks);
            owner->m_frameDtsValid = true;
        }
    }
    lastValid = owner->m_frameDtsValid;
    if (lastValid) lastDts = owner->m_frameDts;
    ++pictures;
    if (k > 1) times.erase(times.begin(), times.begin() + static_cast<long>(k - 1));
    r->encodetype = encodeType;
    std::vector<PESRange> ranges;
    if (owner->m_recordRanges) {
        // The PES the frame's bytes came in, and where in their payloads it begins.
        const int64_t end = framePos + r->framedatalen;
        size_t first = pes.size();
        for (size_t e = 0; e < pes.size(); ++e) {
            if (pes[e].esStart >= end || pes[e].esStart + pes[e].length <= framePos) continue;
            if (first == pes.size()) first = e;
            ranges.push_back(pes[e].range);
        }
        if (first < pes.size()) {
            owner->m_trimSkip = framePos - pes[first].esStart;
            owner->m_trimLength = r->framedatalen;
            // The PES wholly before the frame are done with.
            pes.erase(pes.begin(), pes.begin() + static_cast<long>(first));
        }
    }
    owner->CompleteVideoFrame(r, false, owner->m_recordRanges ? &ranges : nullptr);
    owner->m_frameDtsValid = false;
    owner->m_trimSkip = -1;
    owner->m_prevPts = savedPrev;
    return 0;
}

void CPSStream::TakePendingPacks(FS_FRAME_RECORD* r)
{
    m_spanFirst = -1;
    m_spanLength = 0;
    if (m_pending.empty() || !m_data) {
        r->framedata = nullptr;
        r->framedatalen = 0;
        return;
    }
    const int start = m_pending.front().start;
    const int length = m_pending.back().end - start + 1;
    r->framedata = m_data->GetData(start, length);
    r->framedatalen = r->framedata ? length : 0;
    if (m_recordRanges && r->framedata) {
        m_spanFirst = m_pending.front().at;
        m_spanLength = length;
    }
    m_pending.clear();
}

void CPSStream::AdvanceByTimestamp(int kind, uint32_t t, FSDateTime& dt)
{
    const uint32_t last = m_lastTs[kind];
    const uint32_t delta = t >= last ? t - last : t + 1 - last;
    m_accum[kind] += delta;
    dt = m_iFrameTime;
    dt.millisecond = m_iFrameTime.millisecond + static_cast<int32_t>(m_accum[kind] % 1000);
    if (m_accum[kind] >= 1000) dt.second = m_iFrameTime.second + static_cast<int32_t>(m_accum[kind] / 1000);
    CarryUp(dt);
}

void CPSStream::CompleteVideoFrame(FS_FRAME_RECORD* r, bool bodyKept, const std::vector<PESRange>* ranges)
{
    if (m_recordRanges) {
        if (ranges) m_frameRanges = *ranges;
        else m_frameRanges.swap(m_pendingVideo);
        m_pendingVideo.clear();
    }
    const uint8_t* body = r->framebody;
    const int bodyLength = r->framebodylen;
    TakePendingPacks(r);
    const bool isI = r->framesubtype == FS_VIDEO_I;
    if (isI) m_iSeen = true;
    bool deliver = !(m_dropBeforeI && !m_iSeen);
    if (deliver) {
        if (m_firstVideo || m_videoEncodeType == 129) m_workingTime = m_descriptorTime;
        m_firstVideo = false;
        // The assembler's frames already live in the body copies until the next call.
        uint8_t* copy = bodyKept ? const_cast<uint8_t*>(body) : m_copies.AddCopy(body, bodyLength);
        if (!copy) {
            deliver = false;
        } else {
            r->framebody = copy;
            r->streamtype = m_streamType;
            r->year = m_workingTime.year;
            r->month = m_workingTime.month;
            r->day = m_workingTime.day;
            r->hour = m_workingTime.hour;
            r->minute = m_workingTime.minute;
            r->second = m_workingTime.second;
            r->millisecond = m_workingTime.millisecond;
            if (isI) m_iFrameTime = m_workingTime;
            r->timestamp = static_cast<int32_t>(static_cast<uint32_t>(m_prevPts) / 90);
            r->dts = m_frameDtsValid ? static_cast<int32_t>(static_cast<uint32_t>(m_frameDts) / 90) : 0;
            r->dtsvalid = m_frameDtsValid ? 1 : 0;
            r->frameseq = m_counters[kVideo]++;
            if (!isI) {
                r->encodetype = m_savedI.encodetype;
                r->deinterlace = m_savedI.deinterlace;
                r->width = m_savedI.width;
                r->height = m_savedI.height;
                r->rate = m_savedI.rate;
                if (m_pHIKVideo) {
                    FSDateTime dt;
                    AdvanceByTimestamp(kVideo, static_cast<uint32_t>(r->timestamp), dt);
                    r->year = dt.year;
                    r->month = dt.month;
                    r->day = dt.day;
                    r->hour = dt.hour;
                    r->minute = dt.minute;
                    r->second = dt.second;
                    r->millisecond = dt.millisecond;
                }
            }
            if (r->encodetype > 36) r->framesubtype = m_privateSubtype;
            if (m_pHIKVideo) {
                if (r->encodetype == 129) {
                    r->deinterlace = m_pHIKVideo->interlace ? 0 : 2;
                    r->width = m_pHIKVideo->width;
                    r->height = m_pHIKVideo->height;
                }
                if (m_pHIKVideo->timeInfo != 0) r->rate = static_cast<int32_t>(90000 / m_pHIKVideo->timeInfo);
            } else {
                r->rate = static_cast<int32_t>(m_rate.Update(r));
            }
            if (r->rate <= 0) r->rate = 25;
            m_lastTs[kVideo] = static_cast<uint32_t>(r->timestamp);
            // The damage of a PES goes to the next video frame delivered.
            if (m_broken) r->pictureflag = 1;
            m_broken = false;
            if (m_sink) {
                FS_FRAME_RECORD out = *r;
                m_sink->OnFrame(&out, nullptr);
            }
        }
    }
    if (isI) {
        m_savedI = *r;
        m_accum[0] = m_accum[1] = m_accum[2] = 0;
    }
    m_workingTime = m_descriptorTime;
    m_privateSubtype = 1;
}

int CPSStream::BuildAndCallBackAudioFrame(const uint8_t* p, int length)
{
    FS_PES_PAYLOAD_INFO pl;
    bool hasPts = false;
    uint64_t pts = 0;
    const int used = m_mpeg1 ? CPESParser::GetMpeg1Payload(p, length, &pl, &hasPts, &pts)
                             : CPESParser::GetPayloadWithParse(p, length, &pl);
    if (!pl.data || pl.length <= 0) return used;
    if (!m_mpeg1) hasPts = CPESParser::GetPTS(p, length, &pts);
    if (hasPts)
        pts = static_cast<uint64_t>(
            m_guard[kAudio].Check(m_mpeg1 || CPESParser::HasIntactPTS(p, length), static_cast<int64_t>(pts)));
    FS_FRAME_RECORD r{};
    r.frametype = FS_FRAME_AUDIO;
    r.streamtype = m_streamType;
    r.encodetype = m_audioEncodeType;
    r.timestamp = hasPts ? static_cast<int32_t>(static_cast<uint32_t>(pts) / 90) : 0;
    FSDateTime dt = m_descriptorTime;
    r.framebody = const_cast<uint8_t*>(pl.data);
    r.framebodylen = pl.length;
    TakePendingPacks(&r);
    if (m_dropBeforeI && !m_iSeen) return used;
    if (!m_firstAudio && m_pHIKVideo) AdvanceByTimestamp(kAudio, static_cast<uint32_t>(r.timestamp), dt);
    m_firstAudio = false;
    r.year = dt.year;
    r.month = dt.month;
    r.day = dt.day;
    r.hour = dt.hour;
    r.minute = dt.minute;
    r.second = dt.second;
    r.millisecond = dt.millisecond;
    const uint8_t* media = m_hikMediaInfo ? m_hikMediaInfo->data() : nullptr;
    auto le32 = [](const uint8_t* b) {
        return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                                    (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24));
    };
    if (m_pKLAudioInfo) {
        r.samplespersec = static_cast<int32_t>(m_pKLAudioInfo->sampleRate);
        r.bitspersample = m_pKLAudioInfo->bitsPerSample;
        r.channels = m_pKLAudioInfo->channels;
        if (m_pKLAudioInfo->codec != r.encodetype) {
            FS_LOG(FS_LOG_WARN, kSource, "EncodeType in KLES is not same with PS MAP.");
            r.encodetype = m_pKLAudioInfo->codec;
        }
    } else if (m_pHIKAudio) {
        r.bitspersec = static_cast<int32_t>(m_pHIKAudio->bitRate);
        if (r.encodetype == 28) {
            switch (m_pHIKAudio->bitRate) {
            case 40000: r.encodetype = 27; break;
            case 32000: r.encodetype = 28; break;
            case 24000: r.encodetype = 29; break;
            case 16000: r.encodetype = 30; break;
            default: r.encodetype = 0; break;
            }
        }
        r.samplespersec = static_cast<int32_t>(m_pHIKAudio->sampleRate);
        if (media) {
            if (le32(media + 20) != r.bitspersec || le32(media + 16) != r.samplespersec)
                FS_LOG(FS_LOG_WARN, kSource,
                       "Parameter is different between HIKMediaInfo and AudioDescriptor, AudioDescriptor is prior!");
            r.channels = media[14];
            r.bitspersample = media[15];
        } else {
            r.channels = 1;
            r.bitspersample = 16;
        }
    } else if (media) {
        r.bitspersec = le32(media + 20);
        r.samplespersec = le32(media + 16);
        r.channels = media[14];
        r.bitspersample = media[15];
    } else {
        r.channels = 1;
        r.bitspersample = 16;
        r.samplespersec = 16000;
        if (r.encodetype == 14 || r.encodetype == 22) r.samplespersec = 8000;
        if (r.encodetype == 26) ParseADTSHeader(pl.data, pl.length, &r);
        // MPEG audio (named by the map, or an unmapped MPEG audio stream id whose payload
        // holds MPEG audio frames): the parameters of its own frame header.
        const bool unmappedMpeg = r.encodetype == 0 && !m_audioMapped && CPESParser::IsAudioStreamId(0x100u | p[3]);
        if (r.encodetype == 31 || unmappedMpeg) {
            // A PES that holds no header to be sure of (it may begin and end inside frames)
            // keeps what the stream's last header said.
            FS_FRAME_RECORD& last = m_mpegAudio[p[3] & 0x1F];
            if (ReadMPEGAudioHeader(pl.data, pl.length, &r, &last)) {
                r.encodetype = 31;
                last = r;
            } else if (last.samplespersec > 0) {
                r.encodetype = 31;
                r.samplespersec = last.samplespersec;
                r.channels = last.channels;
                r.bitspersec = last.bitspersec;
            }
        }
    }
    r.frameseq = m_counters[kAudio]++;
    m_lastTs[kAudio] = static_cast<uint32_t>(r.timestamp);
    if (pl.damaged) r.pictureflag = 1;
    FS_FRAME_RECORD out = r;
    if (m_sink) m_sink->OnFrame(&out, nullptr);
    return used;
}

} // namespace FrameSift
} // namespace Tarvo
