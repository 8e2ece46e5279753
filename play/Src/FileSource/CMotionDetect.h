// Finds motion events in the motion-detection data frames of a recording during the
// frame-detection pass: the first record inside the search window (and region) opens an
// event, a record with the end bit closes it; the event's records are rebuilt as one
// KLAV data frame and reported with the event's start and end.
#pragma once

#include "Common/FrameTypes.h"
#include "FileSource/ISFFileFrameInfoListener.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace klplay {

// The caller's 92-byte search record.
struct SF_FILEFRAME_SEARCH {
    int32_t nType;        // bit 1 or bit 2: search the motion data
    int32_t nBegin[6];    // year, month, day, hour, minute, second
    int32_t nReserved28;
    int32_t nEnd[6];
    int32_t nReserved56;
    int32_t nRegion[4];   // left, top, right, bottom of the searched area
    int32_t nGrid[4];     // the motion grid's rectangle in the same coordinates
};
static_assert(sizeof(SF_FILEFRAME_SEARCH) == 92, "the search record is 92 bytes");
static_assert(offsetof(SF_FILEFRAME_SEARCH, nEnd) == 32 && offsetof(SF_FILEFRAME_SEARCH, nRegion) == 60 &&
                  offsetof(SF_FILEFRAME_SEARCH, nGrid) == 76,
              "search record offsets");

class CMotionDetect {
public:
    static constexpr int kEventType = kDataMotion;
    static constexpr uint32_t kFrameOverhead = 32; // KLAV header and tail

    CMotionDetect();
    CMotionDetect(const CMotionDetect&) = delete;
    CMotionDetect& operator=(const CMotionDetect&) = delete;

    int SetCallBack(ISFFileFrameInfoListener* listener);
    // Kept by pointer: the caller owns the record.
    int SetFrameInfo(const SF_FILEFRAME_SEARCH* query);
    // 1 when the payload was taken, 0 when it is malformed.
    int InputData(const uint8_t* payload, uint32_t length);
    // The end of the pass (seven values): closes an open event.
    void SetTime(const int32_t* dateTime);

private:
    void Evaluate(const uint8_t* record, uint32_t recordSize, int rows, int columns, int xCells);
    bool RegionHasMotion(const uint8_t* record, uint32_t recordSize, int rows, int columns, int xCells) const;
    bool IsRegionQuery() const;
    void RecordTime(const uint8_t* record, int32_t* out) const;
    void Report();
    void ClearEvent();

    ISFFileFrameInfoListener* m_pListener = nullptr;
    const SF_FILEFRAME_SEARCH* m_pQuery = nullptr;
    bool m_bHaveEvent = false;
    bool m_bStart = false;
    bool m_bEnd = false;
    bool m_bOpen = false;
    int32_t m_start[7] = {};
    int32_t m_end[7] = {};
    SF_FILEFRAME_RESULT m_event{};
    // The event's records from its first one on, and the header of the latest payload.
    std::vector<uint8_t> m_records;
    std::vector<uint8_t> m_header;
};

} // namespace klplay
