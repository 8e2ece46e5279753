// KLAV converter (output types 11 file, 12 stream): writes the maker's frame format with
// the KLAV writer's options and an optional external clock.
#pragma once

#include "conv/PackagedConv.h"

namespace Tarvo {
namespace FrameMorph {

class CKAVStreamConv : public CPackagedConv {
public:
    explicit CKAVStreamConv(int type) : CPackagedConv(type, 3, true, true) {}
    int StreamConv(uint8_t* out, int* length, const FS_FRAME_INFO* frame) override;
    int Open(const char* path, const ConvCallbacks* callbacks, int mode, int value) override;
    int SetParam(const char* name, int64_t value) override;
    bool PassThrough(const uint8_t* data, uint32_t length) override;

private:
    void OnPacket(FW_PACKET_INFO* info, FW_PACKET_FRAME_INFO* summary) override;
    uint32_t CalendarOf(const FS_FRAME_INFO& in);

    bool m_headerWritten = false;
    uint32_t m_useSystemTime = 0;
    uint32_t m_syncTimeScale = 0;
    uint8_t m_osdFlag = 0;
    uint8_t m_osdLength = 0;
    uint8_t m_checkType = 0;
    uint8_t m_noCheck = 0;
    bool m_externClock = false;
    int64_t m_baseTime = 0;
    int32_t m_firstTs = 0;
    bool m_firstTsTaken = false;
    int64_t m_counter = 1;
    uint8_t m_fisheyeStyle = 0;
    uint8_t m_fisheyeMode = 0;
    uint16_t m_fisheyeX = 0;
    uint16_t m_fisheyeY = 0;
    uint16_t m_fisheyeRadius = 0;
    bool m_fisheyeSet = false;
};

}  // namespace FrameMorph
}  // namespace Tarvo
