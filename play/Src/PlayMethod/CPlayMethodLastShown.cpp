/*
 * Answers questions about the picture and sound most recently taken or shown, by copying stored
 * state out under a lock. Picture state sits behind the frame lock, under which PlayVideo fills
 * it, and sound state behind the state lock. An answer can be outdated as soon as it is returned,
 * since the next step or a Clear may replace the state.
 */
#include "PlayMethod/CPlayMethod.h"

#include "Common/Frame.h"
#include "Common/FrameTypes.h"
#include "Common/PlayErrors.h"
#include "ImageProcessor/CYUVFrameBuffer.h"
#include "Common/SFLog.h"
#include "PlayMethod/CPlayTimer.h"
#include "SF_Platform/CSFSystem.h"
#include "SF_Platform/CSFThread.h"
#include "SF_Platform/SFLastError.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace klplay {

// Kind 2 is put here by TakeEndMarker; the next picture taken overwrites the entry, and the answer
// falls back to 0.
int CPlayMethod::IsEndMarker()
{
    CSFAutoMutexLock frame(m_frameLock);
    return m_current.nKind == 2 ? 1 : 0;
}

// The copy carries plane pointers, not pixels: the buffer still belongs to m_lastShown and is
// released after a later picture replaces it or Clear runs.
int CPlayMethod::GetLastShownEntry(SF_PLAY_ENTRY* out)
{
    CSFAutoMutexLock frame(m_frameLock);
    if (!m_bHaveLastShown || out == nullptr) {
        SFSetLastError(kErrorNoPicture);
        return 0;
    }
    *out = m_lastShown;
    return 1;
}

// Clear leaves m_bHaveOnScreen set, so this can still answer after a clear, when
// GetLastShownFrameInfo fails.
int CPlayMethod::GetOnScreenFrameInfo(SF_FRAME_INFO* out)
{
    CSFAutoMutexLock frame(m_frameLock);
    if (!m_bHaveOnScreen || out == nullptr) {
        return 0;
    }
    *out = m_onScreen;
    return 1;
}

int CPlayMethod::GetLastShownFrameInfo(SF_FRAME_INFO* out)
{
    CSFAutoMutexLock frame(m_frameLock);
    if (!m_bHaveLastShown || out == nullptr) {
        SFSetLastError(kErrorNoPicture);
        return 0;
    }
    *out = m_lastShown.stIndex.stFrameInfo;
    return 1;
}

int CPlayMethod::GetCurrentIndex(SF_INDEX_INFO* out)
{
    if (out == nullptr) {
        return 0;
    }
    CSFAutoMutexLock frame(m_frameLock);
    *out = m_current.stIndex;
    return 1;
}

int CPlayMethod::GetPictureSize(int* width, int* height)
{
    CSFAutoMutexLock frame(m_frameLock);
    if (!m_bHaveLastShown) {
        SFSetLastError(kErrorNoPicture);
        return 0;
    }
    if (width) {
        *width = m_lastShown.stPicture.nWidth[0];
    }
    if (height) {
        *height = m_lastShown.stPicture.nHeight[0];
    }
    return 1;
}

int CPlayMethod::GetLastAudio(SF_AUDIO_PCM* out)
{
    CSFAutoMutexLock state(m_stateLock);
    if (m_lastAudio.nDataLen == 0 || out == nullptr) {
        return 0;
    }
    *out = m_lastAudio;
    return 1;
}

int CPlayMethod::GetLastAudioPlayTime(uint32_t* ms)
{
    CSFAutoMutexLock state(m_stateLock);
    if (m_lastAudio.nDataLen == 0 || ms == nullptr) {
        return 0;
    }
    *ms = m_nLastAudioPlayTimeMs;
    return 1;
}

int CPlayMethod::ConvertLastPicture(CYUVFrameBuffer* copy)
{
    CSFAutoMutexLock frame(m_frameLock);
    // The frame lock stays held through SaveFrame, because the shown picture is released only
    // under it and must not go while its planes are read.
    if (copy == nullptr || !m_bHaveLastShown || m_lastShown.stPicture.nFrameType != kPictureMemory) {
        return 0;
    }
    const SF_YUV_FRAME picture = m_lastShown.stPicture; // an aligned copy of the packed field
    return copy->SaveFrame(&picture);
}

} // namespace klplay
