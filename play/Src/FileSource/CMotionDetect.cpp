/*
 * Finds motion events in recorded motion data and reports each to a listener as one self-made data
 * frame. InputData cuts a payload into fixed-size records, Evaluate opens or closes the current
 * event by time window, region and end bit, and Report packs the last header and the collected
 * records into the frame. SetTime closes an event whose end record has not come. Events carry over
 * from one payload to the next in the members, and nothing here locks, so calls must not overlap.
 */
#include "FileSource/CMotionDetect.h"

#include "Common/CDateTime.h"
#include "utils/ByteOrder.h"
#include "Common/FrameTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

using Tarvo::Utils::ReadLe32;
using Tarvo::Utils::WriteLe32;

namespace klplay {

namespace {

// The caller's fields are kept in a range whose calendar arithmetic cannot overflow.
uint32_t Seconds(const int32_t* fields)
{
    int32_t f[6];
    for (int i = 0; i < 6; ++i) {
        f[i] = std::clamp(fields[i], -1000000, 1000000);
    }
    return MakeTime(f[0], f[1], f[2], f[3], f[4], f[5]);
}

// Tested in byte 6 of a record. RecordTime also copies bytes 4 to 7 as its seventh value, where
// this bit shows up as 0x800000.
constexpr uint8_t kEndBit = 0x80;

} // namespace

// The event points at this object's own time arrays, so later changes to m_start and m_end show in
// it without another assignment.
CMotionDetect::CMotionDetect()
{
    m_event.nType = kEventType;
    m_event.pStartTime = m_start;
    m_event.pEndTime = m_end;
}

int CMotionDetect::SetCallBack(ISFFileFrameInfoListener* listener)
{
    m_pListener = listener;
    return 1;
}

// Only the pointer is kept: the query must stay valid while data is fed in. Null means no time
// window and no region.
int CMotionDetect::SetFrameInfo(const SF_FILEFRAME_SEARCH* query)
{
    m_pQuery = query;
    return 1;
}

// Both rectangles need at least one non-zero value; otherwise the query filters by time alone.
bool CMotionDetect::IsRegionQuery() const
{
    if (m_pQuery == nullptr) {
        return false;
    }
    const auto nonZero = [](const int32_t* r) { return r[0] != 0 || r[1] != 0 || r[2] != 0 || r[3] != 0; };
    return nonZero(m_pQuery->nRegion) && nonZero(m_pQuery->nGrid);
}

void CMotionDetect::RecordTime(const uint8_t* record, int32_t* out) const
{
    const CDateTime t(int64_t(ReadLe32(record)));
    out[0] = t.GetYear();
    out[1] = t.GetMonth();
    out[2] = t.GetDay();
    out[3] = t.GetHour();
    out[4] = t.GetMinute();
    out[5] = t.GetSecond();
    out[6] = int32_t(ReadLe32(record + 4));
}

int CMotionDetect::InputData(const uint8_t* payload, uint32_t length)
{
    // The grid's shape is in header bytes 1, 2, 8 and 9.
    if (payload == nullptr || length <= 9 || payload[0] >= length) {
        return 0;
    }
    const uint32_t headerLen = payload[0];
    const int rows = payload[1];
    const int columns = payload[2];
    const int factor = payload[8];
    const int xCells = payload[9];
    // Eight leading bytes plus one bit per cell: 18 rows, 32 columns and factor 1 give 576 / 8 + 8
    // = 80. The result is at least 8, so the loop below always advances.
    const uint32_t recordSize = uint32_t(rows) * uint32_t(columns) * uint32_t(factor) / 8 + 8;
    if (length < headerLen + recordSize) {
        return 0;
    }
    try {
        m_header.assign(payload, payload + headerLen);
    } catch (...) {
        return 0;
    }
    m_bHaveEvent = true;
    // `at` never passes `length`, so the subtraction can't wrap. An incomplete record at the end
    // is ignored.
    for (uint32_t at = headerLen; recordSize <= length - at; at += recordSize) {
        const uint8_t* record = payload + at;
        Evaluate(record, recordSize, rows, columns, xCells);
        // Runs after Evaluate so that the opening and the closing record are both collected.
        if (m_bStart) {
            try {
                m_records.insert(m_records.end(), record, record + recordSize);
            } catch (...) {
                // An event that can't be stored whole is dropped, and parsing goes on with the
                // next record.
                ClearEvent();
                continue;
            }
        }
        if (m_pListener != nullptr && m_bStart && m_bEnd) {
            Report();
            ClearEvent();
        }
    }
    return 1;
}

void CMotionDetect::Evaluate(const uint8_t* record, uint32_t recordSize, int rows, int columns, int xCells)
{
    const uint32_t t = ReadLe32(record);
    const bool inWindow = m_pQuery == nullptr || (t >= Seconds(m_pQuery->nBegin) && t <= Seconds(m_pQuery->nEnd));
    // An event opened inside the window may still receive its end record after the window closes;
    // m_bOpen lets that through. Only the path without a region sets it.
    if (!inWindow && !m_bOpen) {
        return;
    }
    const bool endBit = (record[6] & kEndBit) != 0;
    // With a region, an event starts at the first record showing motion there. Without one, the
    // first record lacking the end bit is enough. In both cases later records change nothing until
    // the end bit arrives.
    if (IsRegionQuery()) {
        if (endBit || m_bStart) {
            if (endBit && m_bStart && !m_bEnd) {
                RecordTime(record, m_end);
                m_bEnd = true;
            }
        } else if (RegionHasMotion(record, recordSize, rows, columns, xCells)) {
            m_records.clear();
            RecordTime(record, m_start);
            m_bStart = true;
        }
        return;
    }
    if (endBit || m_bStart) {
        if (endBit && m_bStart && !m_bEnd) {
            RecordTime(record, m_end);
            m_bEnd = true;
            m_bOpen = false;
        }
        return;
    }
    m_records.clear();
    RecordTime(record, m_start);
    m_bStart = true;
    m_bOpen = true;
}

// The region scaled into grid cells: any set cell in rows y0..y1-1, columns x0..x1-1.
// Cells are the bits of little-endian 32-bit words, most significant bit first; bytes
// past the record read as no motion.
bool CMotionDetect::RegionHasMotion(const uint8_t* record, uint32_t recordSize, int rows, int columns,
                                    int xCells) const
{
    const int32_t* region = m_pQuery->nRegion;
    const int32_t* grid = m_pQuery->nGrid;
    if (xCells <= 0 || rows <= 0 || columns <= 0) {
        return false;
    }
    const double cellWidth = double(int64_t(grid[2]) - grid[0]) / xCells;
    const double cellHeight = double(int64_t(grid[3]) - grid[1]) / rows;
    // A grid of zero or negative size would make the divisions below meaningless.
    if (!(cellWidth > 0) || !(cellHeight > 0)) {
        return false;
    }
    const auto cell = [](double v, double size, int limit) {
        const double c = std::trunc(v / size);
        return int(std::clamp(c, 0.0, double(limit)));
    };
    // The upper cells are exclusive: a grid 704 wide with 22 cells has cells of 32, so a region
    // from 64 to 128 covers columns 2 and 3. Clamping keeps the loops inside the grid.
    const int x0 = cell(region[0], cellWidth, columns);
    const int x1 = cell(region[2], cellWidth, columns);
    const int y0 = cell(region[1], cellHeight, rows);
    const int y1 = cell(region[3], cellHeight, rows);
    for (int row = y0; row < y1; ++row) {
        // Skips the eight leading bytes, then the earlier rows at one bit per cell: row 2 of 32
        // columns starts at byte 16.
        const uint32_t rowStart = 8 + uint32_t(row) * uint32_t(columns) / 8;
        for (int column = x0; column < x1; ++column) {
            const uint32_t at = rowStart + uint32_t(column / 32) * 4;
            uint8_t word[4] = {};
            for (uint32_t k = 0; k < 4 && at + k < recordSize; ++k) {
                word[k] = record[at + k];
            }
            // Column 0 is bit 31 of the first word, and column 33 is bit 30 of the second.
            if ((ReadLe32(word) >> (31 - column % 32)) & 1u) {
                return true;
            }
        }
    }
    return false;
}

// Callers check that m_pListener is set. The frame is 24 bytes of header, the payload and an
// 8-byte trailer, and kFrameOverhead has to cover both ends.
void CMotionDetect::Report()
{
    const uint64_t total = uint64_t(m_header.size()) + m_records.size() + kFrameOverhead;
    // The length is handed over as a signed 32-bit number, so a larger frame is not reported.
    if (total > 0x7fffffffu) {
        return;
    }
    uint8_t* frame = new (std::nothrow) uint8_t[total];
    if (frame == nullptr) {
        return;
    }
    std::memset(frame, 0, total);
    std::memcpy(frame, "KLAV", 4);
    frame[4] = 0x55;
    frame[5] = kDataMotion;
    WriteLe32(frame + 12, uint32_t(total));
    // Byte 23 holds the sum of bytes 0 to 22 modulo 256, so the type and length must be written
    // before this.
    uint8_t sum = 0;
    for (int i = 0; i < 23; ++i) {
        sum = uint8_t(sum + frame[i]);
    }
    frame[23] = sum;
    uint8_t* p = frame + 24;
    if (!m_header.empty()) {
        std::memcpy(p, m_header.data(), m_header.size());
        p += m_header.size();
    }
    if (!m_records.empty()) {
        std::memcpy(p, m_records.data(), m_records.size());
        p += m_records.size();
    }
    std::memcpy(p, "klav", 4);
    WriteLe32(p + 4, uint32_t(total));
    m_event.pFrame = frame;
    m_event.nFrameLen = int32_t(total);
    // The buffer lives only during this call; a listener that needs the frame later must copy it.
    m_pListener->OnFileFrameInfo(&m_event);
    m_event.pFrame = nullptr;
    m_event.nFrameLen = 0;
    delete[] frame;
}

void CMotionDetect::ClearEvent()
{
    m_bStart = false;
    m_bEnd = false;
    std::memset(m_start, 0, sizeof(m_start));
    std::memset(m_end, 0, sizeof(m_end));
    m_records.clear();
}

// Does nothing unless an event has started and not yet ended. `dateTime` must hold as many values
// as m_end, because the whole array is copied.
void CMotionDetect::SetTime(const int32_t* dateTime)
{
    if (!m_bHaveEvent || dateTime == nullptr || !m_bStart || m_bEnd) {
        return;
    }
    std::memcpy(m_end, dateTime, sizeof(m_end));
    // The end is capped at the query's: with a window ending at 12:00:00, a time of 12:05:00 is
    // reported as 12:00:00.
    if (m_pQuery != nullptr && Seconds(m_pQuery->nEnd) < Seconds(dateTime)) {
        std::memcpy(m_end, m_pQuery->nEnd, sizeof(m_pQuery->nEnd));
    }
    m_bEnd = true;
    m_bOpen = false;
    if (m_pListener != nullptr) {
        Report();
        ClearEvent();
    }
}

} // namespace klplay
