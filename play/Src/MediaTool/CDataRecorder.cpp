/*
 * Appends raw bytes to a file and reports each written block with its offset to the listener.
 * Write passes checked frames on to InputData, which does the output for both entry points.
 */
#include "MediaTool/CDataRecorder.h"

namespace klplay {

CDataRecorder::CDataRecorder() = default;

CDataRecorder::~CDataRecorder()
{
    m_file.SFCloseFile();
}

int CDataRecorder::Open(uint32_t /*type*/, const char* path, const uint64_t* /*sizeLimit*/,
                        IRecordEventListener* listener)
{
    if (!m_file.SFCreateFile(path, CSFFile::kGenericWrite, 2, CSFFile::kCreateAlways, 0x80)) {
        return 0;
    }
    m_pListener = listener;
    m_nTotal = 0;
    return 1;
}

int CDataRecorder::Close()
{
    m_file.SFCloseFile();
    return 1;
}

int CDataRecorder::InputData(const uint8_t* data, int length)
{
    if (data == nullptr || length <= 0) {
        return 0;
    }
    const uint32_t written = m_file.SFWriteFile(data, uint32_t(length));
    if (written > 0 && m_pListener != nullptr) {
        // The listener gets the offset where this block starts, as low and high halves, so the
        // total grows only afterwards. With 4294967301 bytes already written, the halves are 5 and
        // 1.
        m_pListener->OnRecordData(data, written, uint32_t(m_nTotal), uint32_t(m_nTotal >> 32));
    }
    m_nTotal += written;
    return int(written);
}

int CDataRecorder::Write(const SF_FRAME_INFO* frame, const SF_YUV_FRAME* /*picture*/, const SF_AUDIO_PCM* /*pcm*/)
{
    if (frame == nullptr || m_check.CheckFrame(frame, 1) != 1) {
        return -1;
    }
    return InputData(frame->pFrameData, int(frame->nFrameLen));
}

} // namespace klplay
