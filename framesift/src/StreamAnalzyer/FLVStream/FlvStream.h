// FLV read as a byte stream: audio and video tags become frames; AVC payloads are turned
// into start-code form with the sequence header's parameter sets in front of key frames,
// AAC payloads get an ADTS header.
#pragma once

#include <cstdint>
#include <vector>

#include "ESParse/ESParser.h"
#include "StreamAnalzyer/StreamParseBase.h"
#include "StreamAnalzyer/TimestampGuard.h"

namespace Tarvo {
namespace FrameSift {

class CFlvStream : public CStreamParseBase, public CFrameHelper {
public:
    CFlvStream() = default;
    ~CFlvStream() override;

    int ParseData(CLogicData* data, IFrameCallBack* sink) override;
    int GetStreamType() override { return 18; }
    bool IsFrameHead(uint32_t window) override;
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void CheckFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    bool IsNextFrameHead(uint32_t window) override { return ((window >> 24) == 8 || (window >> 24) == 9) && (window & 0xFFFFFF); }
    void BeginParse() override
    {
        m_copies.FreeAll();
        m_assembled.clear();
    }

    // The parameter sets taken from the last AVC sequence header, each behind 00 00 00 01.
    const std::vector<uint8_t>& ParameterSets() const { return m_parameterSets; }
    // Whether AVC payloads were found to carry start codes already (then kept as they are).
    bool StartCodes() const { return m_startCodes; }

private:
    void ParseVideoTag(const uint8_t* tag, int size, uint32_t timestamp, FS_FRAME_RECORD* r);
    void ParseAudioTag(const uint8_t* tag, int size, uint32_t timestamp, FS_FRAME_RECORD* r);
    bool AssembleAvc(const uint8_t* payload, int length, bool key);

    int m_tagType = 0;
    CESParser* m_parser = nullptr;
    int m_parserCodec = 0;
    std::vector<uint8_t> m_assembled;
    CFSDataList m_copies;
    int m_aacObjectType = 0;
    int m_aacFrequency = -1;
    int m_aacChannels = 0;
    int m_lastAvcPacketType = -1;
    bool m_startCodes = false;
    std::vector<uint8_t> m_parameterSets;
    int32_t m_videoCounter = 0;
    int32_t m_audioCounter = 0;
    CTimestampGuard m_guard[2] = {{5, 1000}, {5, 1000}};  // video and audio tag times (ms)
};

} // namespace FrameSift
} // namespace Tarvo
