#include "StreamAnalzyer/RawStream/RawMPEG4Stream.h"

#include "ESParse/BitReader.h"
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
    // Read only: on the file path the bytes are a read-only mapping.
    const uint8_t* f = data->GetData(s, r->framedatalen);
    if (!f) return false;
    r->frametype = FS_FRAME_AUDIO;
    r->streamtype = 6;
    r->framedata = const_cast<uint8_t*>(f);
    r->framebody = r->framedata + 8;
    r->framebodylen = length;
    r->encodetype = f[4];
    r->channels = 1;
    r->bitspersample = (f[4] == 7 || f[4] == 48) ? 8 : 16;
    // An unknown rate index reads as index 0; the input bytes are left as they are.
    int index = f[5];
    if (index < 1 || index > 13) index = 0;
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
    // Read only: on the file path the bytes are a read-only mapping.
    const uint8_t* f = data->GetData(s, r->framedatalen);
    if (!f) return false;
    r->frametype = FS_FRAME_AUDIO;
    r->streamtype = 6;
    r->framedata = const_cast<uint8_t*>(f);
    r->framebody = r->framedata + 16;
    r->framebodylen = length;
    r->encodetype = f[4];
    r->channels = 1;
    r->bitspersample = (f[4] == 7 || f[4] == 48) ? 8 : 16;
    // An unknown rate index reads as index 0; the input bytes are left as they are.
    int index = f[5];
    if (index < 1 || index > 13) index = 0;
    r->samplespersec = SampleRateOfIndex(index);
    r->frameseq = ++m_audioCounter;
    return true;
}

void CRawMPEG4Stream::TimeVop(const uint8_t* v, int length, int subtype)
{
    if (m_resolution == 0 || length < 2) return;
    CBitReader br;
    br.Init(v, static_cast<uint32_t>(length));
    br.SkipBits(2);  // vop_coding_type
    int64_t seconds = 0;
    while (br.GetBitPos() + 1 < static_cast<uint32_t>(length) * 8 && br.ReadBit()) ++seconds;  // modulo_time_base
    br.SkipBits(1);
    int bits = BitLength(m_resolution - 1);
    if (bits < 1) bits = 1;
    if (br.GetBitPos() + static_cast<uint32_t>(bits) > static_cast<uint32_t>(length) * 8) return;
    const uint32_t increment = br.ReadBits(bits);
    if (subtype == FS_VIDEO_B) {
        ++m_bSince;
        return;
    }
    m_timeBase += seconds;
    const int64_t t = m_timeBase * m_resolution + increment;
    if (m_lastRefTime >= 0 && t > m_lastRefTime) {
        const int64_t rate = (static_cast<int64_t>(m_resolution) * (m_bSince + 1) + (t - m_lastRefTime) / 2) /
                             (t - m_lastRefTime);
        if (rate >= 1 && rate <= 1000) m_vopRate = static_cast<int32_t>(rate);
    }
    m_lastRefTime = t;
    m_bSince = 0;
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
    int32_t volRate = 0;
    if (m_parser.ParseFrameInfo(f, head, r) == 0) {
        m_width = r->width;
        m_height = r->height;
        volRate = m_parser.FixedVopRate();
        if (m_parser.TimeResolution() != m_resolution) {
            m_resolution = m_parser.TimeResolution();
            m_lastRefTime = -1;
            // Until two VOPs are timed: encoders that count one tick per picture.
            m_vopRate = m_resolution >= 1 && m_resolution <= 120 ? static_cast<int32_t>(m_resolution) : 0;
        }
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
        } else if (window == 0x1B2 && !rateFound && volRate <= 0 && i + 7 < n) {
            // A rate byte in user data only where the layer gives no fixed rate: other
            // encoders' user data is text.
            int rate = f[i + 7];
            if (rate > 100) rate = rate == 255 ? 1 : 25;
            if (rate == 0) rate = 25;
            r->rate = rate;
            i += 7;
            window = 0xFFFFFFFFu;
        } else if (window == 0x1B3 && i + 3 < n) {
            const uint32_t v = (static_cast<uint32_t>(f[i + 1]) << 16) | (f[i + 2] << 8) | f[i + 3];
            m_timeBase = static_cast<int64_t>(v >> 19) * 3600 + ((v >> 13) & 0x3F) * 60 + ((v >> 6) & 0x3F);
            m_lastRefTime = -1;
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
            TimeVop(f + i + 1, n - i - 1, r->framesubtype);
            break;
        }
    }
    if (!rateFound && volRate <= 0 && m_vopRate > 0) r->rate = m_vopRate;
    r->framedata = r->framebody = f;
    r->framebodylen = n;
    r->frameseq = ++m_videoCounter;
    r->deinterlace = 2;
    r->streamtype = 21;
    r->width = m_width;
    r->height = m_height;
    FillVideoInfo(r);
    if (m_timed) m_timer.Time(r, r->rate);
    return true;
}

} // namespace FrameSift
} // namespace Tarvo
