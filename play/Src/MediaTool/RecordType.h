// The record types of the recording API. The four-character codes are the re-encoding
// variants the play graph switches an open recording to.
#pragma once

#include <cstdint>

namespace klplay {

enum RECORD_TYPE : uint32_t {
    RECORD_RAW = 0,
    RECORD_AVI = 1,
    RECORD_ASF = 2,
    RECORD_WRITE_DATA = 3,
    RECORD_AVI_RESIZE = 4,
    RECORD_MP4 = 5,
    RECORD_MP4_ENCODE = 6,
    RECORD_MP4_NOSEEK = 7,
    RECORD_MP4_NOSEEK_ENCODE = 8,
    RECORD_TS = 9,
    RECORD_PS = 10,
    RECORD_KLAV_ENCODE = 11,
    RECORD_KLAV = 12,
    RECORD_SAVI = 0x53415649u,
    RECORD_SASF = 0x53415346u,
    RECORD_SMP4 = 0x534D5034u,
    RECORD_STS = 0x00535453u,
    RECORD_SPS = 0x00535053u,
};

// The size limit record type 3 forces (1844 MiB).
constexpr uint64_t kWriteDataSegmentSize = 0x73400000u;

} // namespace klplay
