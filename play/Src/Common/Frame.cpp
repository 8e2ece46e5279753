/*
 * Classifies frame records from a few of their fields and moves index entries between their
 * compact and full forms. The tests only read the record and keep no state.
 */
#include "Common/Frame.h"

#include "Common/FrameTypes.h"

namespace klplay {

bool IsKeyFrame(const SF_FRAME_INFO* f)
{
    if (f == nullptr || f->nFrameType != kFrameVideo) {
        return false;
    }
    const int s = f->nFrameSubType;
    return s == kSubTypeI || s == kSubTypeJpeg || s == kSubTypeRefI || s == kSubTypeRefI2;
}

bool IsSvacFrame(const SF_FRAME_INFO* f)
{
    return f != nullptr && f->nEncodeType == VIDEO_SVAC;
}

bool IsSvac2Frame(const SF_FRAME_INFO* f)
{
    return f != nullptr && f->nEncodeType == VIDEO_SVAC2;
}

bool IsSvcFrame(const SF_FRAME_INFO* f)
{
    return f != nullptr && f->nSvcAllLevels > 1 && f->nStreamType == 13;
}

bool IsDoubleSizeFrame(const SF_FRAME_INFO* f)
{
    return f != nullptr && f->nExtByte449 == 10;
}

bool IsMultiPictureFrame(const SF_FRAME_INFO* f)
{
    if (f == nullptr) {
        return false;
    }
    const unsigned m = f->nRoiMSlice;
    const unsigned n = f->nRoiNSlice;
    // A non-zero product rules out 0 in either field, so this accepts exactly 1 row with 1 to 8
    // pictures: 1 x 4 passes, 2 x 4 does not.
    return m * n != 0 && m <= 1 && n <= 8;
}

// Writes just these fields; the rest of stFrameInfo keeps what the caller had there.
void CompactToIndex(const SF_COMPACT_INDEX& c, SF_INDEX_INFO& i)
{
    i.filePos = c.filePos;
    i.nHeaderLen = c.nHeaderLen;
    i.nParserIndex = c.nParserIndex;
    i.nAbsTime = c.nAbsTime;
    i.nFrameNum = c.nFrameNum;
    i.nPlayTimeMs = c.nPlayTimeMs;
    i.reserved = c.reserved;
    i.stFrameInfo.nFrameType = c.nFrameType;
    i.stFrameInfo.nFrameSubType = c.nFrameSubType;
    i.stFrameInfo.nFrameLen = c.nFrameLen;
}

void IndexToCompact(const SF_INDEX_INFO& i, SF_COMPACT_INDEX& c)
{
    c.filePos = i.filePos;
    c.nHeaderLen = i.nHeaderLen;
    c.nParserIndex = i.nParserIndex;
    c.nAbsTime = i.nAbsTime;
    c.nFrameNum = i.nFrameNum;
    c.nPlayTimeMs = i.nPlayTimeMs;
    c.reserved = i.reserved;
    c.nFrameType = i.stFrameInfo.nFrameType;
    c.nFrameSubType = i.stFrameInfo.nFrameSubType;
    c.nFrameLen = i.stFrameInfo.nFrameLen;
}

} // namespace klplay
