// Frame-scanning base of most stream analyzers: slides a 32-bit big-endian window over
// the logical byte stream, lets the derived class recognise frame heads and build the
// records, and hands each frame to the sink.
#pragma once

#include <cstdint>
#include <map>

#include "StreamAnalzyer/IStreamAnalzyer.h"

namespace Tarvo {
namespace FrameSift {

class CStreamParseBase : public IStreamAnalzyer {
public:
    CStreamParseBase() = default;
    ~CStreamParseBase() override;

    int ParseData(CLogicData* data, IFrameCallBack* sink) override;
    int SetDecryptKey(int keyType, const uint8_t* key, int keyLength) override;

    virtual bool IsFrameHead(uint32_t window) = 0;
    // Fills the record for a frame starting at `start`; false when more bytes are needed.
    virtual bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) = 0;
    // Called only when BuildFrame left `valid` at 0; may set it.
    virtual void CheckFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) = 0;
    virtual bool IsNextFrameHead(uint32_t window) = 0;
    // After BuildFrame: checks the frame (CheckFrame) and measures a damaged one up to the
    // next head (FindFrameEnd). False when more bytes are needed.
    virtual bool FinishFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext);
    virtual void DeliverFrame(FS_FRAME_RECORD* record, FS_FRAME_EXT* ext);
    virtual void BeginParse();
    virtual void SetFrameLength(int start, uint32_t window, int lastBytePos, FS_FRAME_RECORD* record);
    virtual void EndParse();
    virtual bool FindFrameEnd(CLogicData* data, int start, FS_FRAME_RECORD* record);
    // The stream bytes a built frame took: its own length, unless the analyzer rebuilt the
    // frame into memory of its own with another length.
    virtual int StreamLength(const FS_FRAME_RECORD* record) { return record->framedatalen; }
    // Reads the marker that m_markerWord begins at `start` (a stream setting, no frame):
    // its length, which the scan passes over, or -1 when its bytes are not all here yet.
    virtual int TakeMarker(CLogicData*, int) { return 0; }

    // The longest stretch searched for the end of one frame.
    static constexpr int kMaxFrameSearch = 20971520;

protected:
    IFrameCallBack* m_sink = nullptr;
    uint32_t m_headWord = 0;
    // A word that begins a marker instead of a frame, where the format has one.
    bool m_hasMarker = false;
    uint32_t m_markerWord = 0;

private:
    int64_t m_endSearchStart = -1;
    int64_t m_endSearchedTo = 0;
};

// Carries the video parameters of the last I-frame over to the frames that follow it.
class CFrameHelper {
public:
    CFrameHelper();
    virtual ~CFrameHelper();
    void FillVideoInfo(FS_FRAME_RECORD* record);

protected:
    int32_t m_counters[3] = {0, 0, 0};
    FS_FRAME_RECORD m_lastIFrame;
};

// Frame-rate estimate from the sequence numbers and time stamps of video frames.
class CFrameRateStat {
public:
    CFrameRateStat() = default;
    float Update(const FS_FRAME_RECORD* record);

private:
    void Reset(int32_t timestamp);

    int32_t m_prevSeq = -1;
    int32_t m_prevTimestamp = -1;
    std::map<int32_t, int32_t> m_stamps;
    int64_t m_base = -1;
    int32_t m_counter = 0;
    int64_t m_sum = 0;
    int64_t m_lastDiff = 0;
    float m_estimate = 0.0f;
    int32_t m_prevInteger = 0;
    float m_prevFraction = 0.0f;
};

} // namespace FrameSift
} // namespace Tarvo
