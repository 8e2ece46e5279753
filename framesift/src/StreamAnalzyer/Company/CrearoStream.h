// CREARO streams: frames of a 13-byte header ("####", big-endian length), raw H.264 and
// a 4-byte tail 40 40 40 40; the H.264 is cut into pictures by an inner analyzer.
#pragma once

#include <cstdint>
#include <memory>

#include "StreamAnalzyer/Company/VendorVideo.h"
#include "StreamAnalzyer/RawStream/RawH264Stream.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Tarvo {
namespace FrameSift {

class CCrearoStream : public CStreamParseBase, public IFrameCallBack {
public:
    CCrearoStream();
    ~CCrearoStream() override;
    int FlushData(CLogicData* data, IFrameCallBack* sink) override;
    int GetStreamType() override { return 154; }
    bool IsFrameHead(uint32_t w) override;
    bool IsNextFrameHead(uint32_t w) override { return w == 0x23232323u; }
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void CheckFrame(CLogicData*, int, FS_FRAME_RECORD*, FS_FRAME_EXT*) override {}
    // A frame whose length or tail is wrong is measured by its markers (Remeasure).
    bool FinishFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void DeliverFrame(FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void BeginParse() override { m_copies.FreeAll(); }
    int OnFrame(FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;

private:
    // Measures a damaged frame anew: up to its tail, or up to the next head. False when
    // neither has arrived yet.
    bool Remeasure(CLogicData* data, int start, FS_FRAME_RECORD* r);

    bool m_headSeen = false;
    FrameSearch m_search;
    std::unique_ptr<CRawH264Stream> m_inner;
    CLogicData m_innerData;
    CFSDataList m_copies;
};

} // namespace FrameSift
} // namespace Tarvo
