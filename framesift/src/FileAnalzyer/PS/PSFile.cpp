/*
 * Indexes program stream frames by file position on the first pass and rebuilds them from the file
 * on read-back. OnFrame takes the ranges, trim and span the analyzer recorded, shifts them by
 * m_sliceStart and stores them in m_index and m_ranges under the same index number.
 * GetFrameByIndex looks both up, reads the span as whole-frame data, and has CollectPayloads turn
 * the PES ranges into the body. Read-back works in its own buffers.
 */
#include "FileAnalzyer/PS/PSFile.h"

#include <cstring>
#include <new>

#include "StreamAnalzyer/MPEG-2/PESParser.h"
#include "StreamAnalzyer/PSVideoBuilder.h"
#include "Tools/FSError.h"
#include "Tools/FSLog.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\FileAnalzyer\\PS\\PSFile";
}

CPSFile::CPSFile()
{
    auto* ps = new (std::nothrow) CPSStream();
    if (ps) ps->SetRecordRanges(true);
    m_analyzer = ps;
}

int CPSFile::OnFrame(FS_FRAME_RECORD* info, FS_FRAME_EXT* ext)
{
    if (!info) return 0;
    m_work.clear();
    int64_t skip = -1, length = 0;
    if (Stream()) {
        Stream()->TakeFrameRanges(m_work);
        // A skip of -1 means no trim: the joined payloads belong to the frame as a whole.
        if (!Stream()->TakeFrameTrim(skip, length)) skip = -1;
    }
    // The frame's whole-frame data is its own packs only (those not handed out with an
    // earlier frame), so the frames' data tile the file; the ranges below may reach back
    // into a shared pack and serve the body's read-back alone.
    int64_t spanFirst = -1, spanLength = 0;
    const bool span = Stream() && Stream()->TakeFrameSpan(spanFirst, spanLength);
    if (!span) {
        info->framedata = nullptr;
        info->framedatalen = 0;
    }
    m_fileRanges.clear();
    for (const auto& r : m_work)
        m_fileRanges.push_back({m_sliceStart + r.first, m_sliceStart + r.pes, m_sliceStart + r.last});
    FS_INDEX_INFO index;
    std::memset(&index, 0, sizeof index);
    index.frameoffset = span ? m_sliceStart + spanFirst : (m_fileRanges.empty() ? 0 : m_fileRanges.front().first);
    if (!m_fileRanges.empty()) index.payloadoffset = m_fileRanges.front().packet;
    UpdateStatistics(*info);
    const int r = m_index.Add(&index, info, ext);
    if (r != FS_OK) return r;
    if ((info->frametype == FS_FRAME_VIDEO || info->frametype == FS_FRAME_AUDIO) && !m_fileRanges.empty()) {
        // Losing the ranges is an error only for a trimmed frame; otherwise the entry stays
        // indexed and read-back returns it without a body.
        if (!m_ranges.Set(index.index, info->frametype, m_fileRanges.data(), m_fileRanges.size(), skip, length) &&
            skip >= 0)
            return FS_ERR_NO_MEMORY;
    }
    return m_sink ? m_sink->OnIndex(&index, info, ext) : 0;
}

void CPSFile::CollectPayloads(const std::vector<FS_FILE_RANGE>& ranges, const std::vector<int64_t>& at,
                              const std::vector<uint8_t>& raw, bool audio, std::vector<uint8_t>& payload)
{
    payload.clear();
    for (size_t i = 0; i < ranges.size() && i < at.size(); ++i) {
        if (at[i] < 0) continue;
        // Example: first 1000, packet 1020, last 1119 give skip 20 and length 100; with at 300 the
        // PES lies at raw[320] to raw[419], so raw must hold 420 bytes. At least 9 bytes are
        // needed to reach the fixed PES header fields.
        const int64_t skip = ranges[i].packet - ranges[i].first;
        const int64_t length = ranges[i].last - ranges[i].packet + 1;
        if (skip < 0 || length < 9 || at[i] + skip + length > static_cast<int64_t>(raw.size())) continue;
        const uint8_t* pes = raw.data() + at[i] + skip;
        const uint8_t* data = nullptr;
        int n = 0;
        // The top bits 10 in byte 6 mark an MPEG-2 PES header; MPEG-1 headers are laid out
        // differently and need their own parser.
        if ((pes[6] & 0xC0) == 0x80) {
            GetPESPayload(pes, static_cast<int>(length), &data, &n);
        } else {
            // An MPEG-1 system stream's PES.
            FS_PES_PAYLOAD_INFO pl;
            CPESParser::GetMpeg1Payload(pes, static_cast<int>(length), &pl, nullptr, nullptr);
            data = pl.data;
            n = pl.length;
        }
        if (data && n > 0 && data >= pes && data + n <= pes + length) payload.insert(payload.end(), data, data + n);
        if (audio) break;
    }
}

int CPSFile::GetFrameByIndex(FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext)
{
    CFSAutoMutexLock lock(m_readLock);
    // The returned pointers lead into this object's buffers, so the next read-back invalidates
    // them.
    m_copies.FreeAll();
    if (!index || !info) return FS_ERR_PARAM;
    int r = m_index.GetEntry(index->index, index, info, ext);
    if (r != FS_OK) return r;
    // The whole-frame data: the frame's own span of the file, as the first pass gave it.
    info->framedata = info->framebody = nullptr;
    if (info->framedatalen > 0) {
        r = ReadAt(index->frameoffset, info->framedatalen, m_backData);
        if (r != FS_OK) return r;
        info->framedata = m_backData.data();
    } else {
        info->framedatalen = 0;
    }
    int kind = 0;
    int64_t skip = -1, length = 0;
    // A frame without stored ranges is still a success: it has its whole-frame data and a null
    // body.
    if (!m_ranges.Get(index->index, kind, m_backRanges, &skip, &length)) return FS_OK;
    r = ReadRanges(m_backRanges, m_frame, false, kSource, &m_backAt);
    if (r != FS_OK) return r;
    CollectPayloads(m_backRanges, m_backAt, m_frame, kind == FS_FRAME_AUDIO, m_backPayload);
    if (skip >= 0) {
        // The frame's own bytes of the joined payloads.
        if (skip + length > static_cast<int64_t>(m_backPayload.size())) return FS_ERR_BAD_FORMAT;
        // The tail goes first so that skip still counts from the start of the joined bytes.
        // Example: 80 bytes with skip 10 and length 50 are cut to 60, then lose the first 10,
        // leaving 50.
        m_backPayload.erase(m_backPayload.begin() + static_cast<long>(skip + length), m_backPayload.end());
        m_backPayload.erase(m_backPayload.begin(), m_backPayload.begin() + static_cast<long>(skip));
    }
    info->framebody = m_backPayload.data();
    info->framebodylen = static_cast<int32_t>(m_backPayload.size());
    return FS_OK;
}

} // namespace FrameSift
} // namespace Tarvo
