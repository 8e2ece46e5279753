/*
 * Scans a byte stream for frame heads and passes finished frames to the sink, leaving the format
 * itself to derived classes. For each head ParseData calls BuildFrame, then FinishFrame, which
 * measures a damaged frame up to the next head, and then DeliverFrame. When bytes are missing, the
 * data is kept from the head on and the frame is built anew on the next call. Two helpers carry
 * picture parameters from I-frames to later frames and estimate the frame rate from time stamps.
 */
#include "StreamAnalzyer/StreamParseBase.h"

#include <cstring>

#include "Tools/FSError.h"

namespace Tarvo {
namespace FrameSift {

IFrameCallBack::~IFrameCallBack() = default;
IStreamAnalzyer::~IStreamAnalzyer() = default;
// Reports success without writing to the value, so the caller's variable keeps its content.
bool IStreamAnalzyer::GetParam(const char*, int64_t*) { return true; }
bool IStreamAnalzyer::SetParam(const char*, int64_t) { return true; }
int IStreamAnalzyer::Init() { return FS_OK; }
int IStreamAnalzyer::FlushData(CLogicData*, IFrameCallBack*) { return FS_OK; }
int IStreamAnalzyer::SetDecryptKey(int, const uint8_t*, int) { return FS_OK; }
// Analyzers without key records refuse them, unlike plain keys, which the default above accepts
// and ignores.
int IStreamAnalzyer::SetKeyRecord(int, const DECRYPT_PARAM*) { return FS_ERR_PARAM; }

CStreamParseBase::~CStreamParseBase() = default;

int CStreamParseBase::SetDecryptKey(int, const uint8_t*, int) { return FS_OK; }

void CStreamParseBase::DeliverFrame(FS_FRAME_RECORD* record, FS_FRAME_EXT* ext)
{
    // The sink's result is not looked at, so the scan goes on whatever OnFrame returns.
    if (m_sink) m_sink->OnFrame(record, ext);
}

void CStreamParseBase::BeginParse() {}
void CStreamParseBase::EndParse() {}

void CStreamParseBase::SetFrameLength(int start, uint32_t, int lastBytePos, FS_FRAME_RECORD* record)
{
    // The next head's four bytes end at lastBytePos, so it begins three bytes earlier: start 100
    // and lastBytePos 203 give 100 bytes, 100 to 199.
    record->framedatalen = lastBytePos - start - 3;
}

bool CStreamParseBase::FindFrameEnd(CLogicData* data, int start, FS_FRAME_RECORD* record)
{
    const int n = data->Size();
    // A search that ran out of bytes resumes where it stopped when the same frame is
    // searched again with more input, so a long wait costs no more than the new bytes.
    const int64_t absStart = data->Base() + start;
    int from = start + 4;
    int askFrom = from;
    if (m_endSearchStart == absStart) {
        // Search positions are stored as absolute stream offsets because SaveRemain moves the data
        // between calls. If the last search ended at 1000, reading resumes at 997 to refill the
        // window, and the first window asked about covers 997 to 1000.
        const int64_t resume = m_endSearchedTo - data->Base() - 3;
        if (resume > from && resume < n) {
            from = static_cast<int>(resume);
            askFrom = from + 3;  // windows ending earlier were asked by the last search
        }
    }
    uint32_t window = 0xFFFFFFFFu;
    for (int i = from; i < n; ++i) {
        window = (window << 8) | data->GetByte(i);
        if (i < askFrom) continue;
        if (IsNextFrameHead(window)) {
            SetFrameLength(start, window, i, record);
            m_endSearchStart = -1;
            return true;
        }
    }
    if (static_cast<int64_t>(n) - start > kMaxFrameSearch) {
        // No frame is this long: give up on this head and let the scan move on.
        record->framedatalen = 4;
        m_endSearchStart = -1;
        return true;
    }
    m_endSearchStart = absStart;
    // Remembered only for this start; a search for another frame begins right behind its own head.
    m_endSearchedTo = data->Base() + n;
    return false;
}

bool CStreamParseBase::FinishFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext)
{
    // CheckFrame may itself mark the frame damaged, which is why the next test is made afterwards
    // and not as an alternative.
    if (record->valid == FS_VALID_OK) CheckFrame(data, start, record, ext);
    if (record->valid == FS_VALID_HEAD_DAMAGED) {
        if (!FindFrameEnd(data, start, record)) return false;
        const int n = data->Size();
        // An unusable length is cut to the four head bytes, or to what is left if that is less.
        if (record->framedatalen < 1 || record->framedatalen > n - start) record->framedatalen = n - start < 4 ? n - start : 4;
        record->framedata = record->framebody = data->GetData(start, record->framedatalen);
    }
    return true;
}

int CStreamParseBase::ParseData(CLogicData* data, IFrameCallBack* sink)
{
    if (!data || !sink) return FS_ERR_PARAM;
    m_sink = sink;
    BeginParse();
    const int n = data->Size();
    uint32_t window = 0xFFFFFFFFu;
    int last = 0;
    int delivered = 0;  // end of the last frame delivered: its bytes are never scanned again
    FS_FRAME_RECORD record;
    FS_FRAME_EXT ext;
    for (int i = 0; i < n; ++i) {
        window = (window << 8) | data->GetByte(i);
        if (m_hasMarker && window == m_markerWord && i >= 3) {
            const int s = i - 3;
            const int taken = TakeMarker(data, s);
            // The marker is incomplete, so it is kept from its first byte and read again with more
            // input. Otherwise the returned length must be positive, because the scan goes on at s
            // + taken.
            if (taken < 0) {
                EndParse();
                return data->SaveRemain(s);
            }
            window = 0xFFFFFFFFu;
            i = s + taken - 1;
            last = i;
            delivered = s + taken;
            continue;
        }
        if (!IsFrameHead(window)) {
            last = i;
            continue;
        }
        const int s = i - 3;
        if (s < 0) {  // a head word cannot begin before the stream
            last = i;
            continue;
        }
        // Both structures are reused for every frame, and valid has to start at 0 for FinishFrame
        // to call CheckFrame.
        std::memset(&record, 0, sizeof record);
        std::memset(&ext, 0, sizeof ext);
        if (!BuildFrame(data, s, &record, &ext)) {
            EndParse();
            return data->SaveRemain(s);
        }
        if (!FinishFrame(data, s, &record, &ext)) {
            EndParse();
            return data->SaveRemain(s);
        }
        // A record never claims bytes outside the stream; the scan always moves on.
        int taken = StreamLength(&record);
        if (taken < 1 || taken > n - s) {
            record.framedatalen = n - s < 4 ? n - s : 4;
            if (record.valid == FS_VALID_OK) record.valid = FS_VALID_HEAD_DAMAGED;
            record.framedata = record.framebody = data->GetData(s, record.framedatalen);
            taken = record.framedatalen;
        }
        const int64_t bodyOffset =
            (record.framebody && record.framedata) ? static_cast<int64_t>(record.framebody - record.framedata) : 0;
        data->SetFramePos(s + bodyOffset, s);
        DeliverFrame(&record, &ext);
        // Clearing the window keeps the delivered frame's last bytes from forming a false head
        // with the bytes that follow.
        window = 0xFFFFFFFFu;
        last = s + taken - 1;
        delivered = s + taken;
        i = last;  // the loop's increment continues at s + framedatalen
    }
    EndParse();
    if (n == 0) return FS_OK;
    // Keep the last three bytes (they may begin a head), but nothing of a frame already
    // delivered: how the input is cut must not change what is found. A short input is
    // kept whole.
    int keep = last - 3 < 0 ? 0 : last - 3;
    // With n = 100 and a frame ending at 98, last is 99 and last - 3 is 96; raising keep to 98
    // leaves out two bytes already delivered.
    if (keep < delivered) keep = delivered;
    return keep < n ? data->SaveRemain(keep) : data->ConsumeAll();
}

CFrameHelper::CFrameHelper() { std::memset(&m_lastIFrame, 0, sizeof m_lastIFrame); }
CFrameHelper::~CFrameHelper() = default;

// An I-frame is remembered whole; any other record has five fields overwritten from it. Before the
// first I-frame these are the zeros set by the constructor.
void CFrameHelper::FillVideoInfo(FS_FRAME_RECORD* r)
{
    if (!r) return;
    if (r->frametype == FS_FRAME_VIDEO && r->framesubtype == FS_VIDEO_I) {
        if (r->rate <= 0) r->rate = 25;
        m_lastIFrame = *r;
        return;
    }
    r->encodetype = m_lastIFrame.encodetype;
    r->deinterlace = m_lastIFrame.deinterlace;
    r->width = m_lastIFrame.width;
    r->height = m_lastIFrame.height;
    r->rate = m_lastIFrame.rate;
}

// The estimate and the last difference are kept, so Update still returns the old rate after a
// break in the stream.
void CFrameRateStat::Reset(int32_t timestamp)
{
    m_counter = 0;
    m_sum = 0;
    m_base = timestamp;
    m_stamps.clear();
}

float CFrameRateStat::Update(const FS_FRAME_RECORD* r)
{
    if (!r) return m_estimate;
    try {
        if (m_prevSeq == -1) {
            // The map sorts by time stamp, which puts B-frames that arrive late into time order;
            // equal stamps share one entry.
            m_stamps[r->timestamp] = r->framesubtype;
            m_prevSeq = r->frameseq;
            m_prevTimestamp = r->timestamp;
            return 0.0f;
        }
        const bool isB = r->framesubtype == FS_VIDEO_B;
        // A gap in the numbering, or time running backwards on a frame other than a B-frame, makes
        // the collected stamps useless.
        if (r->frameseq != m_prevSeq + 1 || (r->timestamp < m_prevTimestamp && !isB)) Reset(r->timestamp);
        // Stamps are evaluated only when a non-B frame arrives, since a further B-frame could
        // still belong between those collected.
        if (!isB && m_stamps.size() >= 3) {
            for (const auto& entry : m_stamps) {
                const int64_t t = entry.first;
                if (m_base == -1) m_base = t;
                ++m_counter;
                const int64_t diff = t - m_base;
                // A jump of more than ten times the last step is left out of the sum: after steps
                // of 40, a step of 500 exceeds 400 and only moves the base.
                if (m_lastDiff != 0 && diff > 10 * m_lastDiff) {
                    m_base = t;
                    m_lastDiff = diff;
                    continue;
                }
                m_sum += diff;
                m_base = t;
                m_lastDiff = diff;
                if (m_sum >= 1000) {
                    // 25 stamps that are 40 apart add up to 1000 and give 25 * 1000 / 1000 = 25.
                    m_estimate = static_cast<float>(m_counter) * 1000.0f / static_cast<float>(m_sum);
                    m_counter = 0;
                    m_sum = 0;
                    const int32_t integer = static_cast<int32_t>(m_estimate);
                    if (integer == 0)
                        m_estimate += 1.0f;
                    else if (m_prevInteger != 0)
                        m_estimate += m_prevFraction * m_estimate / static_cast<float>(m_prevInteger);
                    m_prevInteger = static_cast<int32_t>(m_estimate);
                    // The fraction is carried into the next estimate, so integer readings even out
                    // over time: two windows of 30.3 give about 30.3 and then 30.6.
                    m_prevFraction = m_estimate - static_cast<float>(m_prevInteger);
                }
            }
            m_stamps.clear();
        }
        // Stored after the evaluation, so this frame opens the next batch.
        m_stamps[r->timestamp] = r->framesubtype;
    } catch (...) {
        return 13.0f;
    }
    m_prevSeq = r->frameseq;
    m_prevTimestamp = r->timestamp;
    return m_estimate;
}

} // namespace FrameSift
} // namespace Tarvo
