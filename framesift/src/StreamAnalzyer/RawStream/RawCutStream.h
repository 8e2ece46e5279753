// Common scan of the raw video analyzers that cut a frame from one head to the next: the
// head search and the end search both resume where they stopped when more bytes arrive,
// and the frame still open at the end of the input is delivered by FlushData.
#pragma once

#include <cstdint>

#include "StreamAnalzyer/StreamParseBase.h"

namespace Tarvo {
namespace FrameSift {

class CRawCutStream : public CStreamParseBase, public CFrameHelper {
public:
    static constexpr int kMaxFrame = 32 * 1024 * 1024;

    int ParseData(CLogicData* data, IFrameCallBack* sink) override;
    int FlushData(CLogicData* data, IFrameCallBack* sink) override;
    void CheckFrame(CLogicData*, int, FS_FRAME_RECORD*, FS_FRAME_EXT*) override {}
    // Forgets the open frame and where the search stopped, for a caller that drops the
    // kept bytes and starts the input over.
    void ResetScan();

protected:
    // Bytes from the head that must be present before the frame is cut.
    virtual int MinBytes() const { return 4; }
    // Called at every head with its word; resets the end search of the frame.
    virtual void BeginFrame(uint32_t headWord) = 0;
    // Whether the window ending `offset` bytes behind the head ends the frame; asked only
    // for windows whose two first bytes are zero.
    virtual bool IsFrameEnd(uint32_t window, int offset) = 0;
    // For heads whose frame has a length of its own: 0 more bytes needed, -1 not such a
    // head, else the length (the next head is then looked for right behind it).
    virtual int FixedLength(CLogicData*, int) { return -1; }
    // BuildFrame fills the record of [start, start + framedatalen).

private:
    bool Cut(CLogicData* data, int s, int length, int valid);

    int m_head = -1;         // logical position of the open frame's head
    uint32_t m_headWord = 0;
    int m_searchFrom = 0;    // where the head or end search resumes
    uint32_t m_window = 0xFFFFFFFFu;
};

} // namespace FrameSift
} // namespace Tarvo
