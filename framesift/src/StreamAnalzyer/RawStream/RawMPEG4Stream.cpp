#include "StreamAnalzyer/RawStream/RawMPEG4Stream.h"

#include "ESParse/ESParser.h"
#include "Tools/FSTools.h"

namespace Tarvo {
namespace FrameSift {

namespace {
int SampleRateOfIndex(int index)
{
    static const int kRates[14] = {8000,  4000,  8000,  11025, 16000,  20000,  22050,
                                   32000, 44100, 48000, 96000, 128000, 192000, 64000};
    return index >= 0 && index <= 13 ? kRates[index] : 8000;
}
} // namespace

bool CRawMPEG4Stream::IsFrameEnd(uint32_t w, int offset)
{
    if (!m_vopSeen) {
        // The headers in front of the picture belong to it; the tail search begins behind
        // the VOP code or, without one, behind the first 100 bytes.
        if (offset <= 100) {
            if (w == 0x1B6) m_vopSeen = true;
            return false;
        }
        m_vopSeen = true;
    }
    return IsHead(w);
}

int CRawMPEG4Stream::FixedLength(CLogicData* data, int start)
{
    if (m_headCode != 0x1F0) return -1;
    const int header = AudioHeaderSize();
    const uint8_t* h = data->GetData(start, header);
    if (!h) return 0;
    const int length = h[6] | (h[7] << 8);
    if (data->Size() - start < length + header + 4) return 0;
    return length + header;
}

bool CRawMPEG4Stream::BuildAudioFrame(CLogicData* data, int s, FS_FRAME_RECORD* r)
{
    const uint8_t* h = data->GetData(s, 8);
    if (!h) return false;
    const int length = h[6] | (h[7] << 8);
    if (r->framedatalen < length + 8) return false;
    uint8_t* f = data->GetData(s, r->framedatalen);
    if (!f) return false;
    r->frametype = FS_FRAME_AUDIO;
    r->streamtype = 6;
    r->framedata = f;
    r->framebody = f + 8;
    r->framebodylen = length;
    r->encodetype = f[4];
    r->channels = 1;
    r->bitspersample = (f[4] == 7 || f[4] == 48) ? 8 : 16;
    int index = f[5];
    if (index < 1 || index > 13) {
        index = 0;
        f[5] = 0;
    }
    r->samplespersec = SampleRateOfIndex(index);
    r->frameseq = ++m_audioCounter;
    return true;
}

bool CRawMPEG4StreamEx::BuildAudioFrame(CLogicData* data, int s, FS_FRAME_RECORD* r)
{
    const uint8_t* h = data->GetData(s, 16);
    if (!h) return false;
    const int length = h[6] | (h[7] << 8);
    if (r->framedatalen < length + 16) return false;
    uint8_t* f = data->GetData(s, r->framedatalen);
    if (!f) return false;
    r->frametype = FS_FRAME_AUDIO;
    r->streamtype = 6;
    r->framedata = f;
    r->framebody = f + 16;
    r->framebodylen = length;
    r->encodetype = f[4];
    r->channels = 1;
    r->bitspersample = (f[4] == 7 || f[4] == 48) ? 8 : 16;
    int index = f[5];
    if (index < 1 || index > 13) {
        index = 0;
        f[5] = 0;
    }
    r->samplespersec = SampleRateOfIndex(index);
    r->frameseq = ++m_audioCounter;
    return true;
}

bool CRawMPEG4Stream::BuildFrame(CLogicData* data, int s, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    if (m_headCode == 0x1F0) return BuildAudioFrame(data, s, r);
    uint8_t* f = data->GetData(s, r->framedatalen);
    if (!f) return false;
    const int n = r->framedatalen;
    r->frametype = FS_FRAME_VIDEO;
    r->framesubtype = 0;
    r->encodetype = 1;
    const int head = n < 100 ? n : 100;
    if (m_parser.ParseFrameInfo(f, head, r) == 0) {
        m_width = r->width;
        m_height = r->height;
    }
    // Header phase: frame rate, time of a group of VOPs, the VOP coding type.
    bool rateFound = false;
    uint32_t window = 0xFFFFFFFFu;
    for (int i = 0; i < n && i < 100; ++i) {
        window = (window << 8) | f[i];
        if (window == 0x120 && i + 12 <= n) {
            int flag = 0;
            const int32_t before = r->rate;
            ParsePrivateFrameRate(f + i + 1, 11, r, &flag);
            if (r->rate != before || flag) rateFound = true;
        } else if (window == 0x1B2 && !rateFound && i + 7 < n) {
            int rate = f[i + 7];
            if (rate > 100) rate = rate == 255 ? 1 : 25;
            if (rate == 0) rate = 25;
            r->rate = rate;
            i += 7;
            window = 0xFFFFFFFFu;
        } else if (window == 0x1B3 && i + 3 < n) {
            const uint32_t v = (static_cast<uint32_t>(f[i + 1]) << 16) | (f[i + 2] << 8) | f[i + 3];
            r->hour = static_cast<int32_t>(v >> 19);
            r->minute = static_cast<int32_t>((v >> 13) & 0x3F);
            r->second = static_cast<int32_t>((v >> 6) & 0x3F);
            FSDateTime t;
            t.year = r->year;
            t.month = r->month;
            t.day = r->day;
            t.hour = r->hour;
            t.minute = r->minute;
            t.second = r->second;
            r->timestamp = static_cast<int32_t>(DateTimeToTime(t));
            i += 3;
            window = 0xFFFFFFFFu;
        } else if (window == 0x1B6 && i + 1 < n) {
            static const int kType[4] = {0, 1, 2, 1};
            r->framesubtype = kType[f[i + 1] >> 6];
            break;
        }
    }
    r->framedata = r->framebody = f;
    r->framebodylen = n;
    r->frameseq = ++m_videoCounter;
    r->deinterlace = 2;
    r->streamtype = 21;
    r->width = m_width;
    r->height = m_height;
    FillVideoInfo(r);
    return true;
}

} // namespace FrameSift
} // namespace Tarvo
