// RIFF AVI read as a byte stream: the header list gives the streams, every "##db", "##dc"
// and "##wb" chunk of the movie becomes a frame.
#pragma once

#include <cstdint>
#include <vector>

#include "ESParse/ESParser.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Tarvo {
namespace FrameSift {

class CAVIStream : public CStreamParseBase {
public:
    // A chunk larger than this is taken for damage.
    static constexpr uint32_t kMaxChunk = 64u * 1024u * 1024u;

    CAVIStream() = default;
    ~CAVIStream() override;

    int ParseData(CLogicData* data, IFrameCallBack* sink) override;
    int GetStreamType() override { return 14; }
    bool IsFrameHead(uint32_t window) override;
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void CheckFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    bool IsNextFrameHead(uint32_t window) override;
    void BeginParse() override { m_copies.FreeAll(); }

    // Compression code -> video encode type (the four characters upper-cased first).
    static int GetVideoEncodeType(uint32_t fourcc);
    static int AudioEncodeTypeOfTag(int tag, int bitsPerSample);
    // Divides rate and scale by 10 until both fit 16 bits; false (both left as they were)
    // when one of them drops below 10 first.
    static bool DealRate(uint32_t& rate, uint32_t& scale);

private:
    // Finds the header; when it is not complete yet, `keep` is where the bytes to keep begin.
    bool LocateHeader(CLogicData* data, int* after, int* keep);
    void ParseHeaderList(const uint8_t* list, int length);
    void ParseStreamList(const uint8_t* list, int length);

    bool m_headerFound = false;
    bool m_movieEnded = false;
    bool m_openDml = false;
    int m_kind = 0;           // current chunk: 1 video, 2 audio
    int m_compressed = 0;
    int m_videoCodec = 0;
    int m_audioCodec = 0;
    int32_t m_frameRate = 0;
    uint32_t m_rate = 0, m_scale = 0;
    int32_t m_bmpWidth = 0, m_bmpHeight = 0;
    int m_formatTag = 0, m_channels = 0, m_blockAlign = 0, m_bitsPerSample = 0;
    int32_t m_samplesPerSec = 0, m_avgBytesPerSec = 0;
    std::vector<uint8_t> m_codecData;
    double m_videoClock = 0.0, m_audioClock = 0.0;
    int32_t m_videoCounter = 1, m_audioCounter = 1;
    FS_FRAME_RECORD m_lastI{};
    CESParser* m_parser = nullptr;
    CFSDataList m_copies;
    int m_scanFrom = 0;
};

} // namespace FrameSift
} // namespace Tarvo
