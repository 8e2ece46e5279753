// HIK PS streams: an MPEG-2 program stream, optionally behind a 40-byte "IMKH" media
// header, read by the standard program stream analyzer; whole recorded PS frames handed
// over by other analyzers go through the HIK PS demultiplexer.
#pragma once

#include <cstdint>

#include "StreamAnalzyer/Company/MPEG2PSDemux.h"
#include "StreamAnalzyer/MPEG-2/PSStream.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Tarvo {
namespace FrameSift {

// The second callback of InputFrameEx: the caller's 80-byte record and the frame.
typedef void (*HikPsFrameCallback)(void* callerRecord, FS_FRAME_RECORD* record);

class CHikPsStream : public CStreamParseBase {
public:
    CHikPsStream();
    ~CHikPsStream() override;

    int ParseData(CLogicData* data, IFrameCallBack* sink) override;
    int GetStreamType() override { return 145; }
    bool IsFrameHead(uint32_t) override { return true; }
    bool BuildFrame(CLogicData*, int, FS_FRAME_RECORD*, FS_FRAME_EXT*) override { return true; }
    void CheckFrame(CLogicData*, int, FS_FRAME_RECORD*, FS_FRAME_EXT*) override {}
    bool IsNextFrameHead(uint32_t) override { return true; }
    int FlushData(CLogicData* data, IFrameCallBack* sink) override;

    // One complete PS frame (framedata/framedatalen) demultiplexed; the frames found go to
    // `sink`. 0, or 6.
    virtual int InputFrame(FS_FRAME_RECORD* record, IFrameCallBack* sink);
    virtual int InputFrameEx(void* callerRecord, FS_FRAME_RECORD* record, HikPsFrameCallback callback);
    // The demultiplexer's frame delivery.
    virtual void OnDemuxFrame(FS_FRAME_RECORD* record);

    bool HeaderFound() const { return m_headerFound; }

private:
    CFSDataList m_copies;
    CPSStream m_ps;
    CMPEG2PSDemux m_demux;
    bool m_searchDone = false;
    bool m_headerFound = false;
    uint8_t m_media[40];
    int32_t m_videoSeq = 1, m_audioSeq = 1;
    IFrameCallBack* m_frameSink = nullptr;
    void* m_callerRecord = nullptr;
    HikPsFrameCallback m_callback = nullptr;
    FS_FRAME_RECORD m_input;
};

} // namespace FrameSift
} // namespace Tarvo
