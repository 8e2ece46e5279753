// HBGK "V30" streams: frames behind the marker 68 00 62 FF with a 16-byte header (header
// length, kind and codec, payload length), a 24-byte extension in video frames (picture
// size, rate, sequence number, UTC time) and, in I frames, text records.
#pragma once

#include <cstdint>

#include "StreamAnalzyer/StreamParseBase.h"
#include "Tools/LogicData.h"

namespace Tarvo {
namespace FrameSift {

class CHBStreamV30 : public CStreamParseBase {
public:
    static constexpr uint32_t kMarker = 0x680062FFu;
    static constexpr int kStreamType = 158;

    CHBStreamV30() = default;
    ~CHBStreamV30() override;

    int GetStreamType() override { return kStreamType; }
    bool IsFrameHead(uint32_t w) override { return w == kMarker; }
    bool IsNextFrameHead(uint32_t w) override { return w == kMarker; }
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void CheckFrame(CLogicData*, int, FS_FRAME_RECORD*, FS_FRAME_EXT*) override {}
    void DeliverFrame(FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    // Texts of the last pass are dropped: a frame's text lives until the next input.
    void BeginParse() override;

    // Codec code (bits 3-7 of header byte 6) to encode type.
    static int VideoEncodeType(int code);
    static int AudioEncodeType(int code);

private:
    bool ReadVideo(const uint8_t* frame, int frameLength, CLogicData* data, int start, FS_FRAME_RECORD* r,
                   FS_FRAME_EXT* ext);
    void ReadTexts(const uint8_t* frame, int frameLength, int first, int count, FS_FRAME_EXT* ext);

    CFSDataList m_texts;
};

} // namespace FrameSift
} // namespace Tarvo
