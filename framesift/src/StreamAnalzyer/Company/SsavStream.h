// SSAV streams: packets of a 25-byte header ("SSAV") and a payload that carries a HIK
// private or HIK PS stream, read by an inner analyzer.
#pragma once

#include <cstdint>
#include <memory>

#include "StreamAnalzyer/Company/VendorVideo.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Tarvo {
namespace FrameSift {

class CSsavStream : public CStreamParseBase, public IFrameCallBack {
public:
    CSsavStream();
    ~CSsavStream() override;
    int GetStreamType() override { return 149; }
    bool IsFrameHead(uint32_t w) override { return w == 0x53534156u; }
    bool IsNextFrameHead(uint32_t w) override { return w == 0x53534156u; }
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void CheckFrame(CLogicData*, int, FS_FRAME_RECORD*, FS_FRAME_EXT*) override {}
    void DeliverFrame(FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void BeginParse() override { m_copies.FreeAll(); }
    int OnFrame(FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;

    // 144 HIK private, 145 HIK PS, -1 other, 0 not chosen yet.
    int Selection() const { return m_selection; }

private:
    int m_selection = 0;
    bool m_active = false;
    int m_packetKind = 0;
    std::unique_ptr<IStreamAnalzyer> m_inner;
    CLogicData m_innerData;
    CFSDataList m_copies;
};

} // namespace FrameSift
} // namespace Tarvo
