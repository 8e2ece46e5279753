// Raw MPEG-4 visual stream with the maker's audio frames (head 00 00 01 F0) between the
// pictures. CRawMPEG4StreamEx reads the same with a 16-byte audio frame header.
#pragma once

#include "StreamAnalzyer/RawStream/RawCutStream.h"
#include "ESParse/MPEG4ESParser.h"
#include "StreamAnalzyer/PictureClock.h"

namespace Tarvo {
namespace FrameSift {

class CRawMPEG4Stream : public CRawCutStream {
public:
    int GetStreamType() override { return 21; }
    bool IsFrameHead(uint32_t w) override
    {
        if (!IsHead(w)) return false;
        m_headCode = w;
        return true;
    }
    bool IsNextFrameHead(uint32_t w) override { return IsHead(w); }
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    // A stream read on its own (not inside a container that times it): its pictures are
    // timed from their VOP times.
    void TimePictures() { m_timed = true; }
    static bool IsHead(uint32_t w) { return w == 0x100 || w == 0x101 || w == 0x1B0 || w == 0x1B6 || w == 0x1F0; }

protected:
    int MinBytes() const override { return m_headCode == 0x1F0 ? AudioHeaderSize() : 100; }
    void BeginFrame(uint32_t head) override
    {
        m_headCode = head;
        m_vopSeen = head == 0x1B6;
    }
    bool IsFrameEnd(uint32_t w, int offset) override;
    int FixedLength(CLogicData* data, int start) override;
    virtual int AudioHeaderSize() const { return 8; }
    virtual bool BuildAudioFrame(CLogicData* data, int start, FS_FRAME_RECORD* record);

    uint32_t m_headCode = 0;
    int32_t m_videoCounter = 0;
    int32_t m_audioCounter = 0;

private:
    CMPEG4ESParser m_parser;
    int32_t m_width = 0;
    int32_t m_height = 0;
    bool m_vopSeen = false;
    // Picture rate from the time stamps of the VOPs, for layers without a fixed rate.
    void TimeVop(const uint8_t* vop, int length, int subtype);
    uint32_t m_resolution = 0;   // of the last layer header
    int64_t m_timeBase = 0;      // seconds of the last I or P VOP (or of the group of VOPs)
    int64_t m_lastRefTime = -1;  // its time in resolution ticks
    int32_t m_bSince = 0;        // B VOPs since it
    int32_t m_vopRate = 0;
    bool m_timed = false;
    CRawPictureTimer m_timer{1};
};

class CRawMPEG4StreamEx : public CRawMPEG4Stream {
protected:
    int AudioHeaderSize() const override { return 16; }
    bool BuildAudioFrame(CLogicData* data, int start, FS_FRAME_RECORD* record) override;
};

} // namespace FrameSift
} // namespace Tarvo
