// Records AVI through the stream packager: compressed video as it is (or MPEG-4 from the
// decoded picture for the re-encoding types and the codecs AVI players lack), audio as
// the decoder's PCM.
#pragma once

#include "MediaTool/CPackageRecorder.h"

namespace klplay {

class CAVIRecorder : public CPackageRecorder {
public:
    int Open(uint32_t type, const char* path, const uint64_t* sizeLimit, IRecordEventListener* listener) override;
    int Close() override;
    int Write(const SF_FRAME_INFO* frame, const SF_YUV_FRAME* picture, const SF_AUDIO_PCM* pcm) override;

    static bool ReEncodesVideo(uint32_t type, int encodeType);
};

} // namespace klplay
