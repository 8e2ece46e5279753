// Record type 2: ASF through the library's own writer. The header goes out at the first
// video key frame and is rewritten with the final counts, after the index, at close.
#pragma once

#include "Common/CCheckFrame.h"
#include "MediaTool/CASFencode.h"
#include "MediaTool/IDataRecorder.h"
#include "SF_Platform/CSFFile.h"

#include <memory>

namespace klplay {

class CASFRecorder : public IDataRecorder {
public:
    explicit CASFRecorder(int port = 0);
    ~CASFRecorder() override;

    int Open(uint32_t type, const char* path, const uint64_t* sizeLimit, IRecordEventListener* listener) override;
    int Close() override;
    // 1, or 0 for a dropped frame.
    int Write(const SF_FRAME_INFO* frame, const SF_YUV_FRAME* picture, const SF_AUDIO_PCM* pcm) override;

private:
    void WriteReadyPackets();

    int m_nPort;
    std::unique_ptr<CASFencode> m_pWriter;
    CSFFile m_file;
    int m_bHeaderWritten = 0;
    int m_bVideoKnown = 0;
    ASF_STREAM_PARAM m_param{};
    CCheckFrame m_check;
    uint8_t m_nAudioChannel = 0;
    uint8_t m_bAudioChosen = 0;
};

} // namespace klplay
