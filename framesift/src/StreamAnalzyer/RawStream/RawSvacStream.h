// Raw SVAC video stream cut into pictures (field pairs joined).
#pragma once

#include <cstdint>

#include "ESParse/SvacESParser.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Tarvo {
namespace FrameSift {

class CRawSvacStream : public CStreamParseBase, public CFrameHelper {
public:
    // An open picture that grows beyond this is dropped by ParseData, which bounds the bytes kept
    // between calls.
    static constexpr int kMaxPicture = 32 * 1024 * 1024;

    int ParseData(CLogicData* data, IFrameCallBack* sink) override;
    int GetStreamType() override { return 26; }
    // Delivers the picture still being collected at the end of the input.
    int FlushData(CLogicData* data, IFrameCallBack* sink) override;
    bool IsFrameHead(uint32_t window) override { return window == 1; }
    bool IsNextFrameHead(uint32_t window) override { return window == 1; }
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void CheckFrame(CLogicData*, int, FS_FRAME_RECORD*, FS_FRAME_EXT*) override {}

private:
    void HandleNal(CLogicData* data, int nalStart, int nalEnd, int type);
    void Deliver(CLogicData* data, int s, int e, int valid);
    void StartCollecting(int subtype, int field);

    CSvacESParser m_parser;
    int32_t m_frameCounter = 0;
    int m_slices = 0;
    // Slice structures of the current picture OR-ed together; 3 means complete.
    int m_mask = 0;
    int m_subtype = 0;
    int32_t m_width = 0, m_height = 0, m_rate = 0;
    // Where the next scan begins, so that bytes already searched are not read again.
    int m_resume = 0;
    // Start of the collected picture, relative to the kept data; -1 until a start code is found.
    int m_frameStart = -1;
    int m_nalStart = -1;
    int m_nalType = 0;
    // How far the last ParseData moved the positions, needed by FlushData to undo it.
    int m_lastShift = 0;
};

} // namespace FrameSift
} // namespace Tarvo
