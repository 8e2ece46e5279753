// Files of ADTS-framed AAC (stream type 156), walked header by header.
#pragma once

#include "FileAnalzyer/AudioFileBase.h"

namespace Tarvo {
namespace FrameSift {

class CAACFile : public CAudioFileBase {
public:
    // An ADTS header at `p` (7 bytes) that the walk accepts: fixed bits as a plain stream
    // has them and a frame long enough to hold its header.
    static bool IsHeader(const uint8_t* p);

protected:
    int FindFirst() override { return FindSync(); }
    int ParseFrames() override;
    void FillFileInfo(FS_FILE_INFO& info) override;
    const char* NoFirstMessage() const override { return "No AAC Found "; }

private:
    int FindSync();
};

} // namespace FrameSift
} // namespace Tarvo
