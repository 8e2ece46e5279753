/*
 * Plays PCM blocks on one render per channel ID, changing the samples on the way: side selection,
 * speech enhancement, scaling, then silence for a track that is not chosen. Open creates the main
 * render, while Render creates a missing one when the first block for its channel arrives. Each
 * channel's lock guards its render and its choose flag; channel 0's lock also guards the side
 * switches and the scaling. Render takes channel 0's lock inside its own, so no other method may
 * hold channel 0's lock while it waits for another channel's.
 */
#include "AudioRender/CAudioRender.h"

#include "Common/PlayErrors.h"
#include "Common/PropertyKeys.h"
#include "Common/SFLog.h"
#include "SF_Platform/SFLastError.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace klplay {

CAudioRender::CAudioRender(RenderFactory factory) : m_factory(std::move(factory))
{
    if (!m_factory) {
        m_factory = CreateAudioRender;
    }
    // Every track is audible until ChooseAudio turns it off.
    std::fill(std::begin(m_bChoose), std::end(m_bChoose), true);
}

CAudioRender::~CAudioRender()
{
    Close();
    // Close leaves the enhancers alone, so their level survives a close and reopen; they are freed
    // only here, once the renders are gone.
    delete m_pEnhanceMain.load();
    delete m_pEnhanceOther.load();
}

int CAudioRender::Open()
{
    CSFAutoMutexLock lock(m_channelLock[0]);
    if (m_bOpen || m_pRender[MAIN_AUDIO_RENDER] != nullptr) {
        SF_LOG(2, "SF_NULL != m_pRender[MAIN_AUDIO_RENDER]\n");
        return 0;
    }
    ISFAudioRender* r = m_factory(m_nRenderType);
    if (r == nullptr) {
        SF_LOG(2, "CreateAudioRender fail\n");
        return -1;
    }
    if (r->Open() < 0) {
        SF_LOG(2, "m_pRender[MAIN_AUDIO_RENDER]->Open fail\n");
        delete r;
        return -1;
    }
    // Stored only after its own Open succeeded, so a failed attempt leaves nothing behind and Open
    // can be called again.
    m_pRender[MAIN_AUDIO_RENDER] = r;
    m_bOpen = true;
    return 0;
}

// Works on the first two samples of each frame. With one side off, the other is copied over it and
// is heard on both; with both off, the two become silence. In 16-bit stereo with the first side
// off, bytes 2 and 3 of each 4-byte frame overwrite bytes 0 and 1. Mono blocks and an incomplete
// last frame stay as they are.
void CAudioRender::SelectSides(SF_AUDIO_PCM& pcm, const bool sides[2])
{
    const bool first = sides[0], second = sides[1];
    const int bytes = pcm.nBitsPerSample / 8;
    if (pcm.nChannels < 2 || (first && second) || bytes <= 0) {
        return;
    }
    const int frame = bytes * pcm.nChannels;
    for (uint32_t p = 0; p + uint32_t(frame) <= pcm.nDataLen; p += uint32_t(frame)) {
        uint8_t* a = pcm.pData + p;
        uint8_t* b = a + bytes;
        if (!first && !second) {
            // Silence is 0x80 in unsigned 8-bit PCM and 0 in signed 16-bit PCM.
            std::memset(a, bytes == 1 ? 0x80 : 0, size_t(2 * bytes));
        } else if (!first) {
            std::memcpy(a, b, size_t(bytes));
        } else {
            std::memcpy(b, a, size_t(bytes));
        }
    }
}

void CAudioRender::Scale(SF_AUDIO_PCM& pcm, double factor)
{
    if (pcm.nBitsPerSample == 16) {
        for (uint32_t p = 0; p + 2 <= pcm.nDataLen; p += 2) {
            const int16_t s = int16_t(uint16_t(pcm.pData[p] | (pcm.pData[p + 1] << 8)));
            // Truncates toward zero, then clamps so that loud samples do not wrap: 20000 * 2 gives
            // 32767, and -3 * 0.5 gives -1.
            const double v = std::clamp(std::trunc(s * factor), -32768.0, 32767.0);
            const int16_t out = int16_t(v);
            pcm.pData[p] = uint8_t(out);
            pcm.pData[p + 1] = uint8_t(uint16_t(out) >> 8);
        }
    } else if (pcm.nBitsPerSample == 8) {
        // 8-bit PCM is unsigned: scaled around its silence, 128.
        for (uint32_t p = 0; p < pcm.nDataLen; ++p) {
            // For example 228 is 100 above silence; doubled it is 200, clamped to 127 and stored
            // as 255.
            const double v = std::clamp(std::trunc((int(pcm.pData[p]) - 128) * factor), -128.0, 127.0);
            pcm.pData[p] = uint8_t(int(v) + 128);
        }
    }
}

// Returns 0 when the block was handed on, -1 when it was refused or no render could be had, and -2
// when the render itself failed.
int CAudioRender::Render(SF_AUDIO_PCM* block)
{
    if (!m_bOpen || block == nullptr) {
        return -1;
    }
    const int ch = block->nChannelID;
    if (ch >= MAX_AUDIO_RENDER) {
        SF_LOG(2, "nChannelID < 0 || nChannelID >= MAX_AUDIO_RENDER\n");
        return -1;
    }
    // A copy of the descriptor only: the caller's pointer and length stay unchanged, but the steps
    // below write into the caller's samples.
    SF_AUDIO_PCM pcm = *block;
    // The GetBufferedTime overload without a block reports on this channel.
    m_nLastChannelID = ch;
    CSFAutoMutexLock lock(m_channelLock[ch]);
    if (m_pRender[ch] == nullptr) {
        m_pRender[ch] = m_factory(m_nRenderType);
        if (m_pRender[ch] == nullptr) {
            SF_LOG(2, "SF_NULL == m_pRender[nChannelID %d\n", ch);
            return -1;
        }
        if (m_pRender[ch]->Open() < 0) {
            SF_LOG(2, "m_pRender[nChannelID]->Open() fail\n");
            delete m_pRender[ch];
            // Cleared so that the next block for this channel tries again.
            m_pRender[ch] = nullptr;
            return -1;
        }
    }
    if (pcm.pData != nullptr) {
        double scaling;
        bool sides[2];
        {
            // The settings are copied out so that the sample work of other channels does not hold
            // channel 0's lock. For channel 0 itself the lock is already held here, so it has to
            // be recursive.
            CSFAutoMutexLock settings(m_channelLock[0]);
            scaling = m_dRenderScaling;
            sides[0] = m_bSideEnable[0];
            sides[1] = m_bSideEnable[1];
        }
        SelectSides(pcm, sides);
        CSpeechEnhance* enhance = ch == 0 ? m_pEnhanceMain.load() : m_pEnhanceOther.load();
        if (enhance != nullptr) {
            // Enhance gets the addresses of the data pointer and the length, so the steps after it
            // must use pcm and not the caller's block.
            enhance->Enhance(&pcm.pData, &pcm.nDataLen, pcm.nBitsPerSample, pcm.nSamplesPerSec, pcm.nChannels);
        }
        // A factor within a millionth of 1 leaves the samples untouched.
        if (scaling < 0.999999 || scaling > 1.000001) {
            Scale(pcm, scaling);
        }
        if (!m_bChoose[ch]) {
            // A track that is not chosen still goes to its render, as silence, instead of being
            // skipped.
            std::memset(pcm.pData, pcm.nBitsPerSample == 8 ? 0x80 : 0, pcm.nDataLen);
        }
    }
    return m_pRender[ch]->Render(&pcm) >= 0 ? 0 : -2;
}

int CAudioRender::GetBufferedTime(SF_AUDIO_PCM* pcm)
{
    if (!m_bOpen || pcm == nullptr) {
        return -1;
    }
    const int ch = pcm->nChannelID;
    if (ch >= MAX_AUDIO_RENDER) {
        return 0;
    }
    CSFAutoMutexLock lock(m_channelLock[ch]);
    return m_pRender[ch] != nullptr ? m_pRender[ch]->GetBufferedTime() : 0;
}

// Asks about the channel last rendered to, or channel 0 when that ID is negative. The time goes
// out through the pointer, never below 0 while open; the return value tells only open (0) from
// closed (-1).
int CAudioRender::GetBufferedTime(int* milliseconds)
{
    if (!m_bOpen) {
        if (milliseconds != nullptr) {
            *milliseconds = -1;
        }
        return -1;
    }
    SF_AUDIO_PCM pcm{};
    pcm.nChannelID = uint16_t(std::max(m_nLastChannelID.load(), 0));
    const int ms = GetBufferedTime(&pcm);
    if (milliseconds != nullptr) {
        *milliseconds = std::max(ms, 0);
    }
    return 0;
}

// 0 also stands for a closed front, a bad channel ID and a channel without a render.
int CAudioRender::IsRenderFailed(SF_AUDIO_PCM* pcm)
{
    if (!m_bOpen || pcm == nullptr || pcm->nChannelID >= MAX_AUDIO_RENDER) {
        return 0;
    }
    CSFAutoMutexLock lock(m_channelLock[pcm->nChannelID]);
    ISFAudioRender* r = m_pRender[pcm->nChannelID];
    return r != nullptr ? r->IsRenderFailed() : 0;
}

// Channels without a render are passed over, and the result is 1 even when there are none.
int CAudioRender::Reset()
{
    for (int ch = 0; ch < MAX_AUDIO_RENDER; ++ch) {
        CSFAutoMutexLock lock(m_channelLock[ch]);
        if (m_pRender[ch] != nullptr) {
            m_pRender[ch]->Reset();
        }
    }
    return 1;
}

int CAudioRender::Pause(int flag)
{
    for (int ch = 0; ch < MAX_AUDIO_RENDER; ++ch) {
        CSFAutoMutexLock lock(m_channelLock[ch]);
        if (m_pRender[ch] != nullptr) {
            m_pRender[ch]->Pause(flag);
        }
    }
    return 1;
}

int CAudioRender::Close()
{
    m_bOpen = false;
    for (int ch = 0; ch < MAX_AUDIO_RENDER; ++ch) {
        CSFAutoMutexLock lock(m_channelLock[ch]);
        if (m_pRender[ch] != nullptr) {
            m_pRender[ch]->Close();
            delete m_pRender[ch];
            m_pRender[ch] = nullptr;
        }
    }
    CSFAutoMutexLock lock(m_channelLock[0]);
    // Both sides are on again after a close, whereas the scaling, the choose flags and the
    // enhancement level are kept.
    m_bSideEnable[0] = m_bSideEnable[1] = true;
    return 0;
}

uint16_t CAudioRender::GetAudioVolume()
{
    CSFAutoMutexLock lock(m_channelLock[0]);
    if (m_pRender[MAIN_AUDIO_RENDER] == nullptr) {
        // A volume of 0 is also a valid answer, so the last error is what marks the missing
        // render.
        SFSetLastError(kErrorOrder);
        SF_LOG(2, "m_pRender[MAIN_AUDIO_RENDER] is null\n");
        return 0;
    }
    return uint16_t(m_pRender[MAIN_AUDIO_RENDER]->GetVolume());
}

int CAudioRender::SetAudioVolume(uint16_t volume)
{
    {
        CSFAutoMutexLock lock(m_channelLock[0]);
        if (m_pRender[MAIN_AUDIO_RENDER] == nullptr) {
            SF_LOG(2, "m_pRender[MAIN_AUDIO_RENDER] is null\n");
            return -1;
        }
    }
    // Each channel render under its own lock: Render and Close create and delete them under
    // theirs. One lock at a time, since Render takes channel 0's inside its own.
    int last = 0;
    for (int ch = 0; ch < MAX_AUDIO_RENDER; ++ch) {
        CSFAutoMutexLock lock(m_channelLock[ch]);
        if (m_pRender[ch] != nullptr) {
            last = m_pRender[ch]->SetAudioVolume(volume);
        }
    }
    return last > 0 ? 0 : -2;
}

int CAudioRender::GetAudioChooseState(int track, int* state)
{
    if (track < 0 || track >= MAX_AUDIO_RENDER) {
        SF_LOG(2, "nChannelID < 0 || nChannelID >= MAX_AUDIO_RENDER\n");
        return 0;
    }
    CSFAutoMutexLock lock(m_channelLock[track]);
    if (state != nullptr) {
        *state = m_bChoose[track] ? 1 : 0;
    }
    return 1;
}

// Needs no render to exist: the flag is kept per track and Render reads it under the same lock,
// block by block. Returns 1 on success and 0 for a bad track.
int CAudioRender::ChooseAudio(int track, int flag)
{
    if (track < 0 || track >= MAX_AUDIO_RENDER) {
        SF_LOG(2, "nChannelID < 0 || nChannelID >= MAX_AUDIO_RENDER\n");
        return 0;
    }
    CSFAutoMutexLock lock(m_channelLock[track]);
    m_bChoose[track] = flag != 0;
    return 1;
}

// Here 0 is success and 1 a refused side number, the reverse of ChooseAudio.
int CAudioRender::EnableAudioChannel(int channel, int enable)
{
    if (channel < 0 || channel > 1) {
        SF_LOG(2, "nChnNum < 0 || nChnNum > 1\n");
        return 1;
    }
    CSFAutoMutexLock lock(m_channelLock[0]);
    m_bSideEnable[channel] = enable != 0;
    return 0;
}

// The first accepted call creates both enhancers, one for channel 0 and one shared by the other
// channels; later calls only change their level. An enhancer is not replaced before the
// destructor, so a pointer that Render has loaded stays valid during its block.
int CAudioRender::SetSEnhanceMode(int level)
{
    if (level < -1 || level > 4) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_enhanceLock);
    if (level == 4 && !m_bLevel4Logged) {
        // The noise suppressor has no weaker gain floor than its strongest level's.
        SF_LOG(3, "speech enhancement level 4 plays as level 3\n");
        m_bLevel4Logged = true;
    }
    for (std::atomic<CSpeechEnhance*>* slot : {&m_pEnhanceMain, &m_pEnhanceOther}) {
        if (slot->load() == nullptr) {
            CSpeechEnhance* e = new (std::nothrow) CSpeechEnhance;
            if (e == nullptr) {
                return 0;
            }
            // Set before the store, because Render loads the pointer without m_enhanceLock and may
            // use the enhancer at once.
            e->SetLevel(level);
            slot->store(e);
        }
    }
    m_pEnhanceMain.load()->SetLevel(level);
    m_pEnhanceOther.load()->SetLevel(level);
    return 1;
}

int CAudioRender::SetAudioClearTime(int flag, int milliseconds)
{
    {
        CSFAutoMutexLock lock(m_channelLock[0]);
        if (m_pRender[MAIN_AUDIO_RENDER] == nullptr) {
            // A missing main render is only logged; the other channels still get the setting.
            SF_LOG(2, "m_pRender[MAIN_AUDIO_RENDER] is null\n");
        }
    }
    for (int ch = 0; ch < MAX_AUDIO_RENDER; ++ch) {
        CSFAutoMutexLock lock(m_channelLock[ch]);
        if (m_pRender[ch] != nullptr) {
            m_pRender[ch]->SetAudioClearTime(flag, milliseconds);
        }
    }
    return 0;
}

// Returns 1 for the one key handled here and 0 for others. The value is stored as given, and
// Render applies it from the next block it processes.
int CAudioRender::SetDouble(int key, double value)
{
    if (key != kKeyAudioScaling) {
        return 0;
    }
    CSFAutoMutexLock lock(m_channelLock[0]);
    m_dRenderScaling = value;
    return 1;
}

int CAudioRender::GetDouble(int key, double* value)
{
    if (key != kKeyAudioScaling || value == nullptr) {
        return 0;
    }
    CSFAutoMutexLock lock(m_channelLock[0]);
    *value = m_dRenderScaling;
    return 1;
}

} // namespace klplay
