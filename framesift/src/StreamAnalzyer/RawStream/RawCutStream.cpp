/*
 * Cuts a raw byte stream into frames, from one head word to the next. ParseData slides a 4-byte
 * window over the data, asks virtual hooks what a head or an end looks like, and passes each
 * stretch to Cut, which fills and delivers a record. An open frame is carried to the next call
 * through m_head, m_searchFrom and m_window, so those must match the bytes kept by SaveRemain.
 * FlushData delivers the last frame, which no head follows.
 */
#include "StreamAnalzyer/RawStream/RawCutStream.h"

#include "framesift/FSError.h"

namespace Tarvo {
namespace FrameSift {

bool CRawCutStream::Cut(CLogicData* data, int s, int length, int valid)
{
    FS_FRAME_RECORD r{};
    FS_FRAME_EXT ext{};
    r.framedatalen = r.framebodylen = length;
    if (!BuildFrame(data, s, &r, &ext)) return false;
    // A verdict that BuildFrame already set is kept over the caller's.
    if (valid != FS_VALID_OK && r.valid == FS_VALID_OK) r.valid = valid;
    const int64_t bodyOffset = (r.framebody && r.framedata) ? static_cast<int64_t>(r.framebody - r.framedata) : 0;
    data->SetFramePos(s + bodyOffset, s);
    DeliverFrame(&r, nullptr);
    return true;
}

int CRawCutStream::ParseData(CLogicData* data, IFrameCallBack* sink)
{
    if (!data || !sink) return FS_ERR_PARAM;
    m_sink = sink;
    BeginParse();
    const int n = data->Size();
    int i = m_searchFrom;
    for (;;) {
        if (m_head < 0) {
            int found = -1;
            for (; i < n; ++i) {
                m_window = (m_window << 8) | data->GetByte(i);
                if (i >= 3 && IsFrameHead(m_window)) {
                    found = i - 3;
                    ++i;
                    break;
                }
            }
            if (found < 0) break;
            m_head = found;
            m_headWord = m_window;
            BeginFrame(m_headWord);
            m_window = 0xFFFFFFFFu;
        }
        if (n - m_head < MinBytes()) break;
        const int fixed = FixedLength(data, m_head);
        // A length of 0 leaves the frame open until more data comes; a negative one goes straight
        // to the search for an end word.
        if (fixed == 0) break;
        if (fixed > 0) {
            // The next head must follow right behind; else the frame runs to the next head.
            const uint8_t* next = data->GetData(m_head + fixed, 4);
            if (!next) break;
            const uint32_t w = (static_cast<uint32_t>(next[0]) << 24) | (next[1] << 16) | (next[2] << 8) | next[3];
            if (IsNextFrameHead(w)) {
                const int s = m_head;
                // On failure m_head stays set, so the same frame is tried again with the next
                // block.
                if (!Cut(data, s, fixed, FS_VALID_OK)) break;
                m_head = -1;
                i = s + fixed;
                m_window = 0xFFFFFFFFu;
                continue;
            }
        }
        int end = -1;
        for (; i < n; ++i) {
            m_window = (m_window << 8) | data->GetByte(i);
            // Every end word the analyzers know begins with two zero bytes.
            if ((m_window >> 16) != 0) continue;
            // The 7 keeps the end word clear of the 4-byte head: with m_head at 100, the first i
            // is 107 and end is 104.
            if (i - m_head >= 7 && IsFrameEnd(m_window, i - m_head)) {
                end = i - 3;
                ++i;
                break;
            }
        }
        if (end < 0) break;
        const int s = m_head;
        Cut(data, s, end - s, fixed > 0 ? FS_VALID_HEAD_DAMAGED : FS_VALID_OK);
        // The end is the next frame's head.
        m_head = end;
        m_headWord = m_window;
        BeginFrame(m_headWord);
        m_window = 0xFFFFFFFFu;
    }
    int keep;
    if (m_head >= 0) {
        if (n - m_head > kMaxFrame) {
            m_head = -1;  // no frame is this long: look for the next head
            keep = n > 3 ? n - 3 : 0;
            i = keep;
            m_window = 0xFFFFFFFFu;
        } else {
            keep = m_head;
        }
    } else {
        // A head may be split between blocks, so the last 3 bytes are kept and scanned again with
        // a fresh window.
        keep = n > 3 ? n - 3 : 0;
        if (i > keep) {
            i = keep;
            m_window = 0xFFFFFFFFu;
        }
    }
    const int rc = keep < n ? data->SaveRemain(keep) : FS_OK;
    const int shift = keep < n ? keep : n;
    // Positions are rebased to the kept bytes: with n = 1000, all scanned, and m_head at 600, the
    // next call starts with m_head 0 and m_searchFrom 400.
    m_searchFrom = i - shift;
    if (m_head >= 0) m_head -= shift;
    return rc;
}

void CRawCutStream::ResetScan()
{
    m_head = -1;
    m_searchFrom = 0;
    m_window = 0xFFFFFFFFu;
}

int CRawCutStream::FlushData(CLogicData* data, IFrameCallBack* sink)
{
    if (!data || !sink) return FS_ERR_PARAM;
    m_sink = sink;
    // The caller's last block may be gone: take only the kept bytes, where the open frame
    // begins, as an input of their own.
    static const uint8_t kNothing[1] = {0};
    data->SetInputData(kNothing, 0);
    const int n = data->Size();
    // The open frame takes everything up to the end; one shorter than MinBytes is dropped.
    if (m_head >= 0 && m_head < n && n - m_head >= MinBytes()) Cut(data, m_head, n - m_head, FS_VALID_OK);
    m_head = -1;
    m_searchFrom = 0;
    m_window = 0xFFFFFFFFu;
    return FS_OK;
}

} // namespace FrameSift
} // namespace Tarvo
