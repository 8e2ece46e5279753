// Streams of IFV recordings (stream type 140): their media is raw H.264, parsed by the raw
// H.264 analyzer it owns. It reports the type of the recorder family that writes them.
#pragma once

#include "StreamAnalzyer/IStreamAnalzyer.h"

namespace Tarvo {
namespace FrameSift {

class CRawH264Stream;

class CIfvStream : public IStreamAnalzyer {
public:
    CIfvStream();
    ~CIfvStream() override;
    CIfvStream(const CIfvStream&) = delete;
    CIfvStream& operator=(const CIfvStream&) = delete;

    int ParseData(CLogicData* data, IFrameCallBack* sink) override;
    int GetStreamType() override { return 130; }

private:
    CRawH264Stream* m_inner;
};

} // namespace FrameSift
} // namespace Tarvo
