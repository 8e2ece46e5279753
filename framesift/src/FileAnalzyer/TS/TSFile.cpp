/*
 * Indexes transport stream frames with the file ranges of their packets, and rebuilds a frame by
 * reading those packets again. Both parse entry points call Reset first, so no tables, channels or
 * ranges of an earlier parse carry over. OnFrame stores the ranges in m_ranges with the PID as
 * their key value. GetFrameByIndex fetches both and lets ParseBuffer strip packet and PES headers,
 * which gives the raw packets as framedata and the elementary stream as framebody.
 */
#include "FileAnalzyer/TS/TSFile.h"

#include <cstring>
#include <new>

#include "StreamAnalzyer/PSVideoBuilder.h"
#include "Tools/FSError.h"
#include "Tools/FSLog.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\FileAnalzyer\\TS\\TSFile";
constexpr int kPacket = 188;
}

CTSFile::CTSFile()
{
    auto* ts = new (std::nothrow) CTSStream();
    if (ts) ts->SetRecordRanges(true);
    m_analyzer = ts;
}

int CTSFile::ClearStreamMap()
{
    CTSStream* ts = Stream();
    if (!ts) return FS_OK;
    try {
        return ts->ClearStreamMap();
    } catch (...) {
        FS_LOG(FS_LOG_ERROR, kSource, "ClearStreamMap Error");
        return FS_ERR_NO_MEMORY;
    }
}

int CTSFile::Reset()
{
    // A failure here does not stop the rest of the reset; it is only passed on as the result.
    const int r = ClearStreamMap();
    if (CTSStream* ts = Stream()) ts->ResetTables();
    m_ranges.Clear();
    m_stream.Reset();
    m_sliceStart = m_sliceLength = 0;
    m_work.clear();
    m_fileRanges.clear();
    return r;
}

int CTSFile::ParseFile(CFSSmartPtr<IFileManipulate>& file, IIndexCallBack* sink)
{
    Reset();
    return CFileParseBase::ParseFile(file, sink);
}

int CTSFile::ParseSlice(CFSSmartPtr<IFileManipulate>& file, IIndexCallBack* sink, int64_t start, int64_t length)
{
    Reset();
    return CFileParseBase::ParseSlice(file, sink, start, length);
}

int CTSFile::OnFrame(FS_FRAME_RECORD* info, FS_FRAME_EXT* ext)
{
    if (!info) return 0;
    CTSStream* ts = Stream();
    const int pid = ts ? ts->CurrentPid() : -1;
    m_work.clear();
    // The returned count covers the table ranges, which lead the list. With 2 tables and ranges
    // starting at 0, 188 and 940, the frame's own start is 940.
    const size_t tables = ts ? ts->TakeFrameRanges(m_work) : 0;
    m_fileRanges.clear();
    for (const auto& r : m_work)
        m_fileRanges.push_back({m_sliceStart + r.first, m_sliceStart + r.first, m_sliceStart + r.last});
    // The frame starts at its own first packet, behind the tables.
    const int64_t own = tables < m_fileRanges.size() ? m_fileRanges[tables].first : -1;
    // The sink gets the raw packets, tables included, as framedata. When they cannot be read, the
    // record keeps the data the analyzer gave it.
    if (!m_fileRanges.empty() && ReadRanges(m_fileRanges, m_raw, true, kSource) == FS_OK && !m_raw.empty()) {
        info->framedata = m_raw.data();
        info->framedatalen = static_cast<int32_t>(m_raw.size());
    }
    FS_INDEX_INFO index;
    std::memset(&index, 0, sizeof index);
    index.frameoffset = index.payloadoffset = own >= 0 ? own : 0;
    UpdateStatistics(*info);
    const int r = m_index.Add(&index, info, ext);
    if (r != FS_OK) return r;
    if ((info->frametype == FS_FRAME_VIDEO || info->frametype == FS_FRAME_AUDIO) && !m_fileRanges.empty())
        m_ranges.Set(index.index, pid, m_fileRanges.data(), m_fileRanges.size());
    // The frame is already indexed at this point, so it can be read back even without a sink.
    if (!m_sink) {
        FS_LOG(FS_LOG_WARN, kSource, "frameCallBack is empty");
        return 1;
    }
    return m_sink->OnIndex(&index, info, ext);
}

int CTSFile::GetFrameByIndex(FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext)
{
    CFSAutoMutexLock lock(m_readLock);
    m_copies.FreeAll();
    if (!index || !info) return FS_ERR_PARAM;
    int r = m_index.GetEntry(index->index, index, info, ext);
    if (r != FS_OK) return r;
    int pid = 0;
    // Frames stored without ranges succeed with null data pointers; their other fields come from
    // the index entry.
    if (!m_ranges.Get(index->index, pid, m_backRanges)) {
        info->framedata = info->framebody = nullptr;
        return FS_OK;
    }
    r = ReadRanges(m_backRanges, m_frame, false, kSource);
    if (r != FS_OK) return r;
    r = ParseBuffer(m_frame.data(), m_frame.size(), pid, m_backPayload);
    if (r != FS_OK) return r;
    info->framedata = m_frame.data();
    info->framedatalen = static_cast<int32_t>(m_frame.size());
    info->framebody = m_backPayload.data();
    info->framebodylen = static_cast<int32_t>(m_backPayload.size());
    return FS_OK;
}

// Walks the buffer packet by packet, moving on one byte at a time whenever the position does not
// look like a real packet start.
int CTSFile::ParseBuffer(const uint8_t* raw, size_t length, int pid, std::vector<uint8_t>& payload)
{
    payload.clear();
    if (!raw) return FS_ERR_NO_MEMORY;
    int lastCounter = -1;
    size_t o = 0;
    while (o + kPacket <= length) {
        const uint8_t* pk = raw + o;
        if (pk[0] != 0x47) {
            ++o;
            continue;
        }
        // The last packet has no following sync byte to check against, so it is accepted as it is.
        const bool whole = o + kPacket == length;
        if (!whole && raw[o + kPacket] != 0x47) {
            size_t shift = 0;
            // Looks for two sync bytes 188 apart inside this packet, the sign that it was cut
            // short. Example: a packet at 0 cut to 100 bytes shows 0x47 at 100 and 288, so shift
            // is 100 and the short packet is dropped.
            for (size_t j = 1; j < kPacket && o + j + kPacket < length; ++j) {
                if (raw[o + j] == 0x47 && raw[o + j + kPacket] == 0x47) {
                    shift = j;
                    break;
                }
            }
            if (shift) {
                FS_LOG(FS_LOG_WARN, kSource, "Ts Packet is not full %d ", static_cast<int>(shift));
                ++o;
                continue;
            }
            // With no such pair found, the packet is kept only if its counter follows the last one
            // taken, 15 wrapping to 0, or if none was taken yet.
            if (lastCounter >= 0 && (pk[3] & 0x0F) != ((lastCounter + 1) & 0x0F)) {
                FS_LOG(FS_LOG_WARN, kSource, "Ts Packet Not continue");
                ++o;
                continue;
            }
        }
        o += kPacket;
        // The PID is 13 bits wide: bytes 41 00 give 0x0100, which is 256.
        const int p = ((pk[1] & 0x1F) << 8) | pk[2];
        if (p != pid) continue;
        lastCounter = pk[3] & 0x0F;
        if (pk[1] & 0x80) continue;  // transport_error_indicator
        // Bit 0 says a payload is present; the value 3 puts an adaptation field before it.
        // Example: pk[4] of 7 makes start 12 and leaves 176 bytes.
        const int afc = (pk[3] >> 4) & 3;
        if (!(afc & 1)) continue;
        int start = 4;
        if (afc == 3) start += 1 + pk[4];
        // A field length of 183 or more leaves no payload, and would make the count below zero or
        // negative.
        if (start >= kPacket) continue;
        const uint8_t* data = pk + start;
        int n = kPacket - start;
        // A set unit start flag means a PES header comes first. If it cannot be parsed, or runs
        // past this packet, the packet adds nothing.
        if (pk[1] & 0x40) {
            FS_PES_HEADER h;
            if (ParsePESHeader(data, n, &h) != FS_OK || h.headerLength > n) continue;
            data += h.headerLength;
            n -= h.headerLength;
        }
        try {
            payload.insert(payload.end(), data, data + n);
        } catch (...) {
            return FS_ERR_NO_MEMORY;
        }
    }
    return FS_OK;
}

} // namespace FrameSift
} // namespace Tarvo
