/*
 * Routes each audio frame to a codec object that matches its encode type and hands the caller
 * samples in a buffer owned by this class. Two slots, each with its own cached type, keep the
 * decoder states of the two channels apart. Decode creates codecs on demand through CreateDecode.
 * Both slots write to the same buffer, so a result must be used before the next Decode call.
 */
#include "AudioDecode/CAudioDecode.h"

#include "AudioDecode/AudioDecoderTable.h"
#include "Common/SFLog.h"

#include <new>

namespace klplay {

CAudioDecode::~CAudioDecode()
{
    Close();
    delete[] m_pPcmBuf;
}

int CAudioDecode::CreateDecode(int nType, ISFAudioDecode** slot)
{
    SF_LOG(5, "Create Audio Decode. nType:%d\n", nType);
    if (m_pPcmBuf == nullptr) {
        m_pPcmBuf = new (std::nothrow) uint8_t[kPcmBufSize];
        if (m_pPcmBuf == nullptr) {
            return 0;
        }
    }
    // The old codec is deleted without a Close call, so a codec's destructor has to release its
    // own decoder instance.
    delete *slot;
    *slot = nullptr;
    try {
        *slot = CreateAudioDecoder(nType);
    } catch (...) {
        *slot = nullptr;
    }
    if (*slot == nullptr) {
        return 0;
    }
    int opened = -1;
    try {
        opened = (*slot)->Open();
    } catch (...) {
        opened = -1;
    }
    if (opened < 0) {
        SF_LOG(2, "m_pDecode->Open() fail\n");
        delete *slot;
        *slot = nullptr;
        return 0;
    }
    return 1;
}

int CAudioDecode::Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm)
{
    if (frame == nullptr || pcm == nullptr) {
        return -1;
    }
    const bool second = frame->nAudioCurChannel != 0 && frame->nAudioTotalChannels == 2;
    ISFAudioDecode** slot = second ? &m_pSecondDecode : &m_pDecode;
    int* cached = second ? &m_nSecondEncodeType : &m_nEncodeType;
    if (frame->nEncodeType != *cached) {
        if (!CreateDecode(frame->nEncodeType, slot)) {
            SF_LOG(2, "Create AudioDecode Failed. nEncodeType:%d\n", int(frame->nEncodeType));
            *cached = -1;
            // With the cached type back at -1, the next frame of this type tries the creation
            // again.
            return -1;
        }
        *cached = frame->nEncodeType;
    }
    // Reached when a frame's own type is -1: it equals the cached value of an empty slot, so no
    // creation was attempted.
    if (*slot == nullptr) {
        SF_LOG(2, "Create AudioDecode Failed. nEncodeType:%d\n", int(frame->nEncodeType));
        return -1;
    }
    // The frame's format is only the starting value; a codec may overwrite it, as CG711 does when
    // it turns 8 bits into 16.
    pcm->nSamplesPerSec = int32_t(frame->nSamplesPerSec);
    pcm->nBitsPerSample = frame->nBitsPerSample;
    pcm->nChannels = frame->nChannels;
    pcm->pData = m_pPcmBuf;
    pcm->nBufSize = kPcmBufSize;
    try {
        return (*slot)->Decode(frame, pcm) > 0 ? 0 : -2;
    } catch (...) {
        SF_LOG(2, "Audio decode occur exception. nEncodeType:%d\n", int(frame->nEncodeType));
        return -1;
    }
}

int CAudioDecode::Close()
{
    for (ISFAudioDecode** slot : {&m_pDecode, &m_pSecondDecode}) {
        if (*slot == nullptr) {
            continue;
        }
        try {
            (*slot)->Close();
        } catch (...) {
            SF_LOG(2, "CAudioDecode Close occur Exception.\n");
        }
        delete *slot;
        *slot = nullptr;
    }
    m_nEncodeType = -1;
    m_nSecondEncodeType = -1;
    return 0;
}

} // namespace klplay
