/*
 * Records one port's frames into an ASF file. Write filters the frames, passes them to the
 * CASFencode writer and moves the finished packets to the file at once. The first key frame
 * supplies the video parameters and triggers the provisional header; Close appends the index and
 * then overwrites that header with the final one.
 */
#include "MediaTool/CASFRecorder.h"

#include "Common/Frame.h"
#include "Common/FrameTypes.h"

namespace klplay {

CASFRecorder::CASFRecorder(int port) : m_nPort(port) {}

CASFRecorder::~CASFRecorder()
{
    Close();
}

int CASFRecorder::Open(uint32_t /*type*/, const char* path, const uint64_t* /*sizeLimit*/,
                       IRecordEventListener* /*listener*/)
{
    if (!m_file.SFCreateFile(path, CSFFile::kGenericRead | CSFFile::kGenericWrite, 0, CSFFile::kCreateAlways, 0x80)) {
        return 0;
    }
    // The writer is created once and serves later recordings as well.
    if (!m_pWriter) {
        m_pWriter = std::make_unique<CASFencode>(m_nPort);
    }
    m_nBytesWritten = 0;
    return 1;
}

void CASFRecorder::WriteReadyPackets()
{
    // NextPacket has already returned the record to the free pool, so its bytes are written before
    // another frame can reuse it.
    while (const ASF_INFO* packet = m_pWriter->NextPacket()) {
        m_file.SFWriteFile(packet->data, packet->length);
        m_nBytesWritten += packet->length;
    }
}

int CASFRecorder::Write(const SF_FRAME_INFO* frame, const SF_YUV_FRAME* /*picture*/, const SF_AUDIO_PCM* pcm)
{
    if (frame == nullptr || m_check.CheckFrame(frame, 1) != 1 || !m_pWriter || m_file.SFIsInvalid()) {
        return 0;
    }
    if (frame->nFrameType == kFrameAudio) {
        // With two audio channels, the channel of the first such frame is kept and the other is
        // dropped: if channel 1 arrives first, frames of channel 0 return 0.
        if (frame->nAudioTotalChannels == 2 && !m_bAudioChosen) {
            m_nAudioChannel = frame->nAudioCurChannel;
            m_bAudioChosen = 1;
        }
        if (m_bAudioChosen && frame->nAudioCurChannel != m_nAudioChannel) {
            return 0;
        }
    }
    if (!m_bHeaderWritten && IsKeyFrame(frame)) {
        if (!m_bVideoKnown) {
            m_param.videoEncodeType = frame->nEncodeType;
            m_param.width = frame->nWidth;
            m_param.height = frame->nHeight;
            m_param.frameRate = frame->nFrameRate;
            m_bVideoKnown = 1;
        } else if (frame->nWidth > m_param.width || frame->nHeight > m_param.height) {
            m_param.width = frame->nWidth;
            m_param.height = frame->nHeight;
        }
    }
    if (frame->nFrameType == kFrameAudio && !m_param.audioPresent) {
        // Also after the header: the final header declares audio that started late.
        m_param.audioPresent = 1;
        m_param.channels = frame->nChannels;
        m_param.bitsPerSample = frame->nBitsPerSample;
        m_param.sampleRate = int(frame->nSamplesPerSec);
    }
    if (!m_bHeaderWritten && m_bVideoKnown) {
        // The counts and the clock have to restart before the first frame is added.
        m_pWriter->Reset();
        const ASF_OUTPUT header = m_pWriter->BuildFirstHeader(m_param);
        m_file.SFWriteFile(header.data, header.length);
        m_nBytesWritten += header.length;
        m_bHeaderWritten = 1;
    }
    const int added = m_pWriter->AddFrame(frame, pcm);
    // Runs even when AddFrame failed, because some pieces of the frame may already be queued.
    WriteReadyPackets();
    return added > 0 ? 1 : 0;
}

int CASFRecorder::Close()
{
    if (m_pWriter && m_bHeaderWritten) {
        // The index comes before the final header: building it sets the index size that the
        // header's file size includes. It is also written first, since both are built in the same
        // buffer.
        const ASF_OUTPUT index = m_pWriter->BuildIndex();
        m_file.SFWriteFile(index.data, index.length);
        m_nBytesWritten += index.length;
        // The stored audio format is the decoded PCM's.
        ASF_STREAM_PARAM param = m_param;
        if (m_pWriter->GetPcmChannels() > 0) {
            param.channels = m_pWriter->GetPcmChannels();
            param.bitsPerSample = m_pWriter->GetPcmBits();
            param.sampleRate = m_pWriter->GetPcmRate();
        } else {
            param.audioPresent = 0;  // no audio was packed
        }
        const ASF_OUTPUT header = m_pWriter->BuildFinalHeader(param);
        // Both headers have the same length, so this overwrites the first one exactly and leaves
        // the packets untouched.
        m_file.SFSeekFile(0, 0);
        m_file.SFWriteFile(header.data, header.length);
        m_pWriter->Release();
        m_bHeaderWritten = 0;
        m_bVideoKnown = 0;
    }
    m_file.SFCloseFile();
    if (m_pWriter) {
        m_pWriter->Reset();
    }
    return 1;
}

} // namespace klplay
