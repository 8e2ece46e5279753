// MPEG audio files that carry an ID3v2 tag (stream type 155), walked frame by frame.
#pragma once

#include "FileAnalzyer/AudioFileBase.h"

namespace Tarvo {
namespace FrameSift {

class CMP3File : public CAudioFileBase {
protected:
    int FindFirst() override { return SkipID3Tag(); }
    int ParseFrames() override;
    void FillFileInfo(FS_FILE_INFO& info) override;
    const char* NoFirstMessage() const override { return "No ID3V2.3 Found "; }

private:
    int SkipID3Tag();
};

} // namespace FrameSift
} // namespace Tarvo
