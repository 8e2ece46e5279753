// The maker's program stream: one frame per pack, the program stream map with the "KLES"
// descriptors in front of key frames.
#pragma once

#include <cstdint>

#include "StreamAnalzyer/MPEG-2/PSStream.h"
#include "StreamAnalzyer/PSVideoBuilder.h"
#include "StreamAnalzyer/StreamParseBase.h"
#include "Tools/FSBuffer.h"
#include "Tools/FSTools.h"

namespace Tarvo {
namespace FrameSift {

class CKLPSStream : public CStreamParseBase, public CFrameHelper {
public:
    // A pack longer than this is given up.
    static constexpr int kMaxPack = 0x500000;

    CKLPSStream() { m_payload.Init(65536); }
    int ParseData(CLogicData* data, IFrameCallBack* sink) override;
    int GetStreamType() override { return 31; }
    int FlushData(CLogicData* data, IFrameCallBack* sink) override;
    bool IsFrameHead(uint32_t window) override { return window == 0x1BA; }
    bool IsNextFrameHead(uint32_t) override { return true; }
    bool BuildFrame(CLogicData*, int, FS_FRAME_RECORD*, FS_FRAME_EXT*) override { return true; }
    void CheckFrame(CLogicData*, int, FS_FRAME_RECORD*, FS_FRAME_EXT*) override {}
    // One pack -> one frame; 0 built, -1 no data.
    virtual int BuildPack(const uint8_t* pack, int length, FS_FRAME_RECORD* record);

private:
    bool ReadPts(const uint8_t* pes, int length, uint32_t* pts45);
    void ParseMap(const uint8_t* p, int length);
    void Advance(FSDateTime& t, uint32_t& last, uint32_t current, bool resetLast);

    bool m_mapSeen = false;
    bool m_nextVideoKey = false;
    int m_packStart = -1;
    int m_scanPos = 0;
    uint32_t m_window = 0xFFFFFFFFu;
    FS_KLES_INFO m_video;
    FS_KLES_INFO m_audio;
    uint32_t m_lastAudioPts = 0, m_lastVideoPts = 0, m_audioPts = 0, m_videoPts = 0;
    CFSBuffer m_payload;
    CFSDataList m_copies;
    CPSVideoBuilder m_builder;
    FSDateTime m_videoTime, m_audioTime;
};

} // namespace FrameSift
} // namespace Tarvo
