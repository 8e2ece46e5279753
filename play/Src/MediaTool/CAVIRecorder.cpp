/*
 * Packs frames into AVI under the recorder's mutex. Open creates the file and the packager, Write
 * sends each accepted frame down a video or an audio path, and Close finishes the file and resets
 * the stream parameters and the audio channel choice. ReEncodesVideo decides whether video goes in
 * compressed or is encoded from the decoded picture, while audio goes in only as decoded PCM. The
 * packager handle, the encoder and the file output belong to the base class.
 */
#include "MediaTool/CAVIRecorder.h"

#include "Common/Frame.h"
#include "Common/FrameTypes.h"
#include "MediaTool/RecordType.h"

#include <cstdlib>
#include <cstring>

namespace klplay {

namespace {

void* AviAlloc(int32_t size)
{
    // Gives the packager zeroed memory, where the base recorder's allocator uses plain malloc; a
    // size of zero or less gives null.
    return size > 0 ? std::calloc(1, size_t(size)) : nullptr;
}

void AviFree(void* p, int32_t)
{
    std::free(p);
}

} // namespace

bool CAVIRecorder::ReEncodesVideo(uint32_t type, int encodeType)
{
    return type == RECORD_AVI_RESIZE || type == RECORD_SAVI || encodeType == VIDEO_SVAC ||
           encodeType == VIDEO_SVAC2 || encodeType == VIDEO_H26L;
}

int CAVIRecorder::Open(uint32_t type, const char* path, const uint64_t* /*sizeLimit*/, IRecordEventListener* listener)
{
    CSFAutoMutexLock lock(m_mutex);
    m_bStopped = 0;
    if (!OpenPackager(FW_PACKAGE_AVI, path, &AviAlloc, &AviFree)) {
        return 0;
    }
    m_pListener = listener;
    FW_CreateHeader(m_hPackager, nullptr);
    m_nType = type;
    return 1;
}

int CAVIRecorder::Close()
{
    CSFAutoMutexLock lock(m_mutex);
    ClosePackager();
    m_bStarted = 0;
    m_nWidth = 0;
    m_nHeight = 0;
    m_nLastVideoFrame = 0;
    m_nFrameRate = 0;
    m_bAudioChosen = 0;
    m_nAudioChannel = 0;
    m_nType = 255;
    return 1;
}

int CAVIRecorder::Write(const SF_FRAME_INFO* frame, const SF_YUV_FRAME* picture, const SF_AUDIO_PCM* pcm)
{
    CSFAutoMutexLock lock(m_mutex);
    if (m_bStopped || frame == nullptr) {
        return -1;
    }
    // Decoded pictures come in presentation order, whole: the decode-order check is for
    // compressed frames only.
    const bool decoded = frame->nFrameType == kFrameVideo && picture != nullptr && frame->nFrameValid == 0 &&
                         ReEncodesVideo(m_nType, frame->nEncodeType);
    if (!decoded && m_check.CheckFrame(frame, 1) != 1) {
        return -1;
    }
    if (frame->nFrameType == kFrameVideo) {
        // CheckParameters may call Close and Open while Write holds the lock, so the mutex must
        // let the same thread lock it again.
        if (IsKeyFrame(frame) && CheckParameters(frame) < 0) {
            return -1;
        }
        m_nLastVideoFrame = frame->nFrameID;
        if (ReEncodesVideo(m_nType, frame->nEncodeType)) {
            EncodePicture(frame, picture, false);
        } else {
            PackageVideo(frame, false, false);
        }
        // The result is the length of the input frame, not of what was packed.
        return int(frame->nFrameLen);
    }
    if (frame->nFrameType == kFrameAudio) {
        if (!KeepAudioChannel(frame)) {
            return -1;
        }
        if (pcm != nullptr && pcm->pData != nullptr && pcm->nDataLen != 0) {
            FW_FRAME_INFO info;
            std::memset(&info, 0, sizeof info);
            info.size = sizeof info;
            info.frame_pointer = pcm->pData;
            info.frame_size = pcm->nDataLen;
            info.frame_type = FW_FRAME_AUDIO;
            info.frame_sub_type = frame->nFrameSubType;
            // The PCM's own format wins over the frame's where it is set, because the decoder may
            // deliver another depth than the stream declares.
            const int bits = pcm->nBitsPerSample > 0 ? pcm->nBitsPerSample : frame->nBitsPerSample;
            // 16 bits give FW_ENCODE_PCM, 8 bits FW_ENCODE_PCM_7, and another depth such as 24
            // gives 0.
            info.encode_type = bits == 16 ? FW_ENCODE_PCM : bits == 8 ? FW_ENCODE_PCM_7 : 0;
            info.sample_rate = pcm->nSamplesPerSec > 0 ? uint32_t(pcm->nSamplesPerSec) : frame->nSamplesPerSec;
            info.bits_per_sample = uint32_t(bits);
            info.channels = pcm->nChannels > 0 ? uint32_t(pcm->nChannels) : frame->nChannels;
            InputFrame(&info);
        }
        return int(frame->nFrameLen);
    }
    return 0;
}

} // namespace klplay
