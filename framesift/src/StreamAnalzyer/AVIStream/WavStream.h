// RIFF WAVE read as a byte stream: the canonical format chunk, then fixed-size blocks of
// the "data" chunk as audio frames.
#pragma once

#include <cstdint>

#include "StreamAnalzyer/IStreamAnalzyer.h"

namespace Tarvo {
namespace FrameSift {

class CWavStream : public IStreamAnalzyer {
public:
    int ParseData(CLogicData* data, IFrameCallBack* sink) override;
    int GetStreamType() override { return 17; }
    static constexpr int kMaxSearch = 1 << 20;

private:
    bool m_formatParsed = false;
    bool m_dataFound = false;
    bool m_firstRound = true;
    uint32_t m_formatSize = 0;
    int m_formatTag = 0;
    int m_channels = 0;
    int32_t m_samplesPerSec = 0;
    int32_t m_avgBytesPerSec = 0;
    int m_blockAlign = 0;
    int m_bitsPerSample = 0;
    int m_dataStart = 0;
    int m_blockSize = 4096;
    int64_t m_dataSize = -1;
    int64_t m_delivered = 0;
    int32_t m_counter = 0;
    int m_searchFrom = 0;  // where the search for the "data" tag resumes
};

} // namespace FrameSift
} // namespace Tarvo
