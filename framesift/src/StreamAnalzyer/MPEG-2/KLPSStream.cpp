/*
 * Cuts a byte stream into packs at each 00 00 01 BA start code and hands one frame record per pack
 * to the sink. ParseData finds the pack bounds, and BuildPack walks the packets inside, gathering
 * payload, clock values and the stream map. The map supplies codec, size and calendar time for the
 * packs that follow, so these values persist between calls. A pack is complete only when the next
 * one starts, which is why FlushData must end the stream.
 */
#include "StreamAnalzyer/MPEG-2/KLPSStream.h"

#include "Tools/FSLog.h"
#include "framesift/FSError.h"
#include "framesift/KLESDescriptor.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\StreamAnalzyer\\MPEG-2\\KLPSStream";
uint16_t BE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
int CodecToEncodeType(int code)
{
    switch (code) {
    case 1: return 1;
    case 2: return 2;
    case 5: return 3;
    case 8: return 4;
    case 11: return 11;
    case 12: return 12;
    default: return 0;
    }
}
} // namespace

// Reads the 33-bit presentation time and halves it, so it fits 32 bits in 45 kHz units. For
// example, bytes 9 to 13 of 21 00 05 BF 21 give 65536 + 24448 + 16 = 90000, stored as 45000, which
// is 1000 ms. On false the output keeps its old value, so a packet without a time reuses the
// previous one.
bool CKLPSStream::ReadPts(const uint8_t* p, int length, uint32_t* pts45)
{
    if (length < 9) return false;
    const int flags = p[7] >> 6;
    const int headerDataLength = p[8];
    if (!((flags == 2 && headerDataLength >= 5) || (flags == 3 && headerDataLength >= 10))) return false;
    if (length < 14) return false;
    uint64_t pts = 0;
    if (p[9] & 1) pts |= (static_cast<uint64_t>((p[9] >> 1) & 7) << 30);
    if (p[11] & 1) pts |= (static_cast<uint64_t>(p[10]) << 22) | (static_cast<uint64_t>(p[11] >> 1) << 15);
    if (p[13] & 1) pts |= (static_cast<uint64_t>(p[12]) << 7) | (p[13] >> 1);
    *pts45 = static_cast<uint32_t>(pts >> 1);
    return true;
}

void CKLPSStream::ParseMap(const uint8_t* p, int length)
{
    if (length < 12) return;
    const int infoLength = BE16(p + 8) & 0x3FF;
    // The map length sits behind the variable info block: with infoLength 20 it is at offset 30
    // and the entries start at 32.
    int q = 10 + infoLength;
    if (q + 2 > length) return;
    const int mapLength = BE16(p + q);
    q += 2;
    int end = q + mapLength;
    if (end > length) end = length;
    while (q + 4 <= end) {
        const int id = p[q + 1];
        const int infoLen = BE16(p + q + 2);
        // An entry whose info would run past the map ends the walk, keeping descriptors already
        // read.
        if (q + 4 + infoLen > end) break;
        if (infoLen >= KLES::kDescriptorLength && (id == 0xE0 || id == 0xC0)) {
            const FS_KLES_INFO k = DecodeKLESDescriptor(p + q + 4, id == 0xE0);
            if (id == 0xE0) {
                m_video = k;
                m_videoTime = UnpackDateTime(k.dateTime);
            } else {
                m_audio = k;
                m_audioTime = UnpackDateTime(k.dateTime);
            }
        }
        q += 4 + infoLen;
    }
    m_mapSeen = true;
    // The first video pack after a map is reported as an I-frame.
    m_nextVideoKey = true;
}

// Moves the calendar time on by the clock ticks since the last frame: 1800 ticks are 40 ms. With
// resetLast the difference is zero, so a key frame carries exactly the time its map gave.
void CKLPSStream::Advance(FSDateTime& t, uint32_t& last, uint32_t current, bool resetLast)
{
    if (resetLast) last = current;
    const uint32_t delta = current >= last ? current - last : current + 1 - last;
    AdvanceDateTime(t, delta / 45);
    last = current;
}

int CKLPSStream::BuildPack(const uint8_t* pack, int length, FS_FRAME_RECORD* r)
{
    if (!pack || length <= 0) return -1;
    m_payload.Clear();
    int kind = 0;
    int q = 0;
    while (q + 4 <= length) {
        if (!(pack[q] == 0 && pack[q + 1] == 0 && pack[q + 2] == 1)) {
            ++q;
            continue;
        }
        const int id = pack[q + 3];
        if (q + 6 > length) break;
        int total = 6 + BE16(pack + q + 4);
        if (id == 0xBA) {
            // The pack header has no length field in this position, so only its start code is
            // skipped and the search goes on bytewise.
            q += 4;
            continue;
        }
        if (q + total > length) total = length - q;  // nothing is read past the pack
        const uint8_t* p = pack + q;
        if (id == 0xBB || id == 0xBD || id == 0xBE || id == 0xBF) {
            q += total;
        } else if (id == 0xBC) {
            ParseMap(p, total);
            q += total;
        } else if (id == 0xC0 || id == 0xE0) {
            if (id == 0xC0) {
                kind = FS_FRAME_AUDIO;
                ReadPts(p, total, &m_audioPts);
                m_nextVideoKey = false;
            } else {
                kind = FS_FRAME_VIDEO;
                ReadPts(p, total, &m_videoPts);
            }
            if (total >= 9) {
                // The payload follows 9 fixed bytes and p[8] optional ones: with p[8] = 5 it
                // starts at byte 14. Payloads of several packets in a pack are joined in order.
                const int header = 9 + p[8];
                if (header < total) m_payload.Append(p + header, total - header);
            }
            q += total;
        } else {
            ++q;
        }
    }
    r->streamtype = 31;
    r->frametype = kind;
    if (kind == FS_FRAME_VIDEO) {
        r->encodetype = CodecToEncodeType(m_video.codec);
        r->frameseq = ++m_counters[0];
        r->deinterlace = 2;
        const bool key = m_nextVideoKey;
        r->framesubtype = key ? FS_VIDEO_I : FS_VIDEO_P;
        m_nextVideoKey = false;
        r->width = m_video.width;
        r->height = m_video.height;
        // Integer division drops the fraction: 30000 / 1001 gives 29. A zero denominator means no
        // usable rate, so 25 is assumed.
        r->rate = m_video.rateDen != 0 ? m_video.rateNum / m_video.rateDen : 25;
        r->timestamp = static_cast<int32_t>(m_videoPts / 45);
        Advance(m_videoTime, m_lastVideoPts, m_videoPts, key);
        r->year = m_videoTime.year;
        r->month = m_videoTime.month;
        r->day = m_videoTime.day;
        r->hour = m_videoTime.hour;
        r->minute = m_videoTime.minute;
        r->second = m_videoTime.second;
        r->millisecond = m_videoTime.millisecond;
        FillVideoInfo(r);
    } else if (kind == FS_FRAME_AUDIO) {
        r->encodetype = m_audio.codec;
        r->frameseq = ++m_counters[1];
        r->samplespersec = static_cast<int32_t>(m_audio.sampleRate);
        r->bitspersample = m_audio.bitsPerSample;
        r->channels = m_audio.channels;
        r->timestamp = static_cast<int32_t>(m_audioPts / 45);
        Advance(m_audioTime, m_lastAudioPts, m_audioPts, false);
        r->year = m_audioTime.year;
        r->month = m_audioTime.month;
        r->day = m_audioTime.day;
        r->hour = m_audioTime.hour;
        r->minute = m_audioTime.minute;
        r->second = m_audioTime.second;
        r->millisecond = m_audioTime.millisecond;
    }
    if (m_payload.Size() > 0) {
        // m_payload is reused for the next pack, so the record gets its own copy, which lives
        // until the next ParseData call frees it.
        r->framebody = m_copies.AddCopy(m_payload.Data(), m_payload.Size());
        r->framebodylen = r->framebody ? m_payload.Size() : 0;
    }
    return 0;
}

int CKLPSStream::ParseData(CLogicData* data, IFrameCallBack* sink)
{
    if (!data || !sink) return FS_ERR_PARAM;
    m_copies.FreeAll();
    m_sink = sink;
    const int n = data->Size();
    int i = m_scanPos;
    for (; i < n; ++i) {
        m_window = (m_window << 8) | data->GetByte(i);
        // The window spans calls, so a start code split between two inputs is still found.
        if (m_window != 0x1BA || i < 3) continue;
        const int start = i - 3;
        if (m_packStart >= 0 && start > m_packStart) {
            const int length = start - m_packStart;
            const uint8_t* pack = data->GetData(m_packStart, length);
            FS_FRAME_RECORD r{};
            if (pack && BuildPack(pack, length, &r) == 0) {
                data->SetFramePos(m_packStart, m_packStart);
                r.framedata = const_cast<uint8_t*>(pack);
                r.framedatalen = length;
                if (m_sink) m_sink->OnFrame(&r, nullptr);
            }
            m_payload.Clear();
        }
        m_packStart = start;
    }
    int keep;
    if (m_packStart >= 0) {
        if (n - m_packStart > kMaxPack) {
            FS_LOG(FS_LOG_ERROR, kSource, "pack longer than %d bytes, dropped", kMaxPack);
            m_packStart = -1;
            keep = n > 3 ? n - 3 : 0;
        } else {
            keep = m_packStart;
        }
    } else {
        // Three bytes are kept because they may begin a start code; its fourth byte then arrives
        // at index 3 and start becomes 0.
        keep = n > 3 ? n - 3 : 0;
    }
    const int rc = keep < n ? data->SaveRemain(keep) : FS_OK;
    const int shift = keep < n ? keep : n;
    // The window holds the last bytes scanned: the next call continues behind them.
    m_scanPos = i - shift;
    // Both positions are rebased to the kept bytes: with n = 1000 and a pack at 900, scanning
    // resumes at 100 and the pack starts at 0.
    if (m_packStart >= 0) m_packStart -= shift;
    return rc;
}

int CKLPSStream::FlushData(CLogicData* data, IFrameCallBack* sink)
{
    if (!data || !sink) return FS_ERR_PARAM;
    // An artificial pack start closes the last open pack, so ParseData delivers it like the
    // others.
    static const uint8_t kTail[4] = {0x00, 0x00, 0x01, 0xBA};
    data->SetInputData(kTail, 4);
    ParseData(data, sink);
    m_builder.BuildVideoFrame();
    return FS_OK;
}

} // namespace FrameSift
} // namespace Tarvo
