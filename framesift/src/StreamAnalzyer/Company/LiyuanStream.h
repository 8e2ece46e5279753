// LIYUAN streams: frames between "NWJK" (16-byte header) and "nwjk"; the H.264 payload
// comes in vendor layouts with length fields in front of the units and is rewritten into
// a plain start-code stream.
#pragma once

#include <cstdint>

#include "ESParse/ESParser.h"
#include "StreamAnalzyer/Company/VendorVideo.h"
#include "StreamAnalzyer/StreamParseBase.h"
#include "Tools/FSBuffer.h"

namespace Tarvo {
namespace FrameSift {

class CLiyuanStream : public CStreamParseBase, public CFrameHelper {
public:
    ~CLiyuanStream() override;
    int ParseData(CLogicData* data, IFrameCallBack* sink) override;
    int GetStreamType() override { return 147; }
    bool IsFrameHead(uint32_t w) override { return w == 0x4E574A4Bu; }
    bool IsNextFrameHead(uint32_t w) override { return w == 0x6E776A6Bu; }
    // `record->framedatalen` holds the frame's length (head to the end of the tail).
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void CheckFrame(CLogicData*, int, FS_FRAME_RECORD*, FS_FRAME_EXT*) override {}
    void DeliverFrame(FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;

    bool ParseN264_New(const uint8_t* payload, int length, CFSBuffer* join);
    bool ParseN264_1(const uint8_t* data, int length, CFSBuffer* join);
    bool ParseN264_2(const uint8_t* data, int length, CFSBuffer* join);

    static constexpr int kMaxHeld = 4194304;

private:
    int m_resume = 0;
    bool m_open = false;
    CFSBuffer m_join40;
    CFSBuffer m_join62;
    CFSDataList m_copies;
    CESParser* m_parser = nullptr;
    int m_parserType = 0;
    int32_t m_wrap = 0;
};

} // namespace FrameSift
} // namespace Tarvo
