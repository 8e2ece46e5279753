// Writes the bytes it is given, or each valid frame's whole data, to one file.
#pragma once

#include "Common/CCheckFrame.h"
#include "MediaTool/IDataRecorder.h"
#include "SF_Platform/CSFFile.h"

namespace klplay {

class CDataRecorder : public IDataRecorder {
public:
    CDataRecorder();
    ~CDataRecorder() override;

    int Open(uint32_t type, const char* path, const uint64_t* sizeLimit, IRecordEventListener* listener) override;
    int Close() override;
    int InputData(const uint8_t* data, int length) override;
    // -1 for a frame the frame check rejects.
    int Write(const SF_FRAME_INFO* frame, const SF_YUV_FRAME* picture, const SF_AUDIO_PCM* pcm) override;

protected:
    CSFFile m_file;
    CCheckFrame m_check;
    IRecordEventListener* m_pListener = nullptr;
    uint64_t m_nTotal = 0;
};

} // namespace klplay
