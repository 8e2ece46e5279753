// The interface of every recorder the recorder front creates, with the two counters the
// front reads: the size limit of a segment and the bytes written so far.
#pragma once

#include "Common/SFFrameInfo.h"
#include "MediaTool/IRecordEventListener.h"

#include <cstdint>
#include <string>

namespace klplay {

class IDataRecorder {
public:
    virtual ~IDataRecorder() = default;
    // 1 or 0. `sizeLimit` points at the front's limit (bytes, 0 = none).
    virtual int Open(uint32_t type, const char* path, const uint64_t* sizeLimit, IRecordEventListener* listener) = 0;
    virtual int Close() = 0;
    // Raw bytes; the number taken.
    virtual int InputData(const uint8_t* /*data*/, int /*length*/) { return 0; }
    virtual int Write(const SF_FRAME_INFO* frame, const SF_YUV_FRAME* picture, const SF_AUDIO_PCM* pcm) = 0;
    virtual int SetInt32(int /*key*/, int /*value*/) { return 0; }

    uint64_t GetBytesWritten() const { return m_nBytesWritten; }

protected:
    uint64_t m_nSizeLimit = 0;
    uint64_t m_nBytesWritten = 0;
};

// Path of segment `number`: "_<number>" goes before the last "." of the file name, or at
// the end when the file name has none ("/r/a.b/name" gives "/r/a.b/name_1").
std::string MakeSegmentPath(const std::string& base, int number);

} // namespace klplay
