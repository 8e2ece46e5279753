// Record of a stream-to-stream conversion served by the parser and packager components
// ("ts_new", "ps_new").
#pragma once

#include <memory>

#include "component/TComPtr.h"
#include "conv/IStreamConv.h"
#include "framesift/FrameSiftComponent.h"
#include "framewrap/FrameWrapComponent.h"
#include "memory/CBuffer.h"

namespace Tarvo {
namespace FrameMorph {

struct StreamToStreamRecord {
    FrameSift::IFrameSift* parser = nullptr;
    std::shared_ptr<IStreamConv> converter;
    FrameWrap::IFrameWrap* packager = nullptr;
    int outputType = -1;
    std::shared_ptr<Memory::CBuffer> buffer;
    int mode = 0;

    ~StreamToStreamRecord();
};

}  // namespace FrameMorph
}  // namespace Tarvo
