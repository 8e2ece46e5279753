/*
 * Builds a running time axis over an audio-only index and serves the entries back by read
 * position. PushBack measures each frame, stamps the entry with its play time and stores a compact
 * copy; GetNext, GetTime and SeekTime then work on those copies. One mutex guards the records, the
 * active flag and the read index. The first frame of another type drops the records and clears the
 * active flag, and nothing here sets it again.
 */
#include "FileSource/CRawAudioManager.h"

#include "Common/FrameTypes.h"
#include "Common/SFLog.h"
#include "FileSource/CFrameQueue.h"
#include "PlayGraph/CPlayFrontFactory.h"

#include <cstring>

namespace klplay {

CRawAudioManager::CRawAudioManager(int port) : m_pDecoder(CPlayFrontFactory::CreateAudioDecode(port)) {}

CRawAudioManager::~CRawAudioManager()
{
    if (m_pDecoder) {
        m_pDecoder->Close();
        delete m_pDecoder;
    }
}

void CRawAudioManager::PushBack(SF_INDEX_INFO* entry)
{
    CSFAutoMutexLock guard(m_lock);
    if (!m_bActive || entry == nullptr) {
        return;
    }
    SF_FRAME_INFO& f = entry->stFrameInfo;
    if (f.nFrameType != kFrameAudio) {
        m_records.clear();
        m_bActive = false;
        return;
    }
    uint64_t pcmBytes = 0;
    uint64_t rate = 0, channels = 0, bits = 0;
    if (f.nEncodeType == AUDIO_AMR) {
        // Fixed 20 ms frames.
        rate = f.nSamplesPerSec;
        channels = f.nChannels;
        bits = f.nBitsPerSample;
        // 20 ms at 8000 Hz, mono, 16 bits: 8000 * 20 * 1 * 16 / 8000 = 320 bytes. The 8000 turns
        // bits into bytes and milliseconds into seconds.
        pcmBytes = rate * 20 * channels * bits / 8000;
    } else {
        SF_AUDIO_PCM pcm;
        std::memset(&pcm, 0, sizeof pcm);
        if (m_pDecoder == nullptr || m_pDecoder->Decode(&f, &pcm) < 0) {
            return;
        }
        pcmBytes = pcm.nDataLen;
        rate = uint64_t(pcm.nSamplesPerSec > 0 ? pcm.nSamplesPerSec : 0);
        channels = uint64_t(pcm.nChannels > 0 ? pcm.nChannels : 0);
        bits = uint64_t(pcm.nBitsPerSample > 0 ? pcm.nBitsPerSample : 0);
    }
    const uint64_t product = rate * channels * bits;
    // The inverse in milliseconds: 320 * 8000 / 128000 = 20. A zero rate, channel count or sample
    // size gives 0 rather than a division by zero.
    const uint32_t duration = product ? uint32_t(pcmBytes * 8000 / product) : 0;
    // The first entry starts at 0 whatever its length; later ones add their own duration, so three
    // 20 ms frames get 0, 20 and 40.
    entry->nPlayTimeMs = m_records.empty() ? 0 : m_records.back().nPlayTimeMs + duration;
    try {
        m_records.push_back(CFrameQueue::Compact(*entry));
    } catch (...) {
        SF_LOG(2, "not enough memory\n");
    }
}

int CRawAudioManager::GetNext(SF_INDEX_INFO* out)
{
    CSFAutoMutexLock guard(m_lock);
    if (out == nullptr || m_readIndex < 0 || m_readIndex >= int(m_records.size())) {
        return 0;
    }
    CFrameQueue::Expand(m_records[size_t(m_readIndex++)], out);
    return 1;
}

int CRawAudioManager::Count()
{
    CSFAutoMutexLock guard(m_lock);
    return int(m_records.size());
}

uint32_t CRawAudioManager::GetTotalTime()
{
    CSFAutoMutexLock guard(m_lock);
    return m_bActive && !m_records.empty() ? m_records.back().nPlayTimeMs : 0;
}

uint32_t CRawAudioManager::GetTime(int index)
{
    CSFAutoMutexLock guard(m_lock);
    if (m_records.empty()) {
        return 0;
    }
    if (m_bActive) {
        if (index < 0) {
            index = 0;
        }
        return index >= int(m_records.size()) ? m_records.back().nPlayTimeMs : m_records[size_t(index)].nPlayTimeMs;
    }
    // Once inactive, the index argument is ignored and the read position decides.
    return m_readIndex >= 0 && m_readIndex < int(m_records.size()) ? m_records[size_t(m_readIndex)].nPlayTimeMs : 0;
}

int CRawAudioManager::SeekTime(uint32_t ms, IFileSeek* notice)
{
    CSFAutoMutexLock guard(m_lock);
    if (!m_bActive) {
        return 0;
    }
    // The first entry at or after ms wins: with 0, 20, 40 a seek to 25 lands on 40. Past the last
    // entry the read position stays unchanged.
    for (size_t i = 0; i < m_records.size(); ++i) {
        if (m_records[i].nPlayTimeMs >= ms) {
            m_readIndex = int(i);
            if (notice) {
                notice->OnSeekDone();
            }
            return 1;
        }
    }
    return 0;
}

bool CRawAudioManager::IsActive()
{
    CSFAutoMutexLock guard(m_lock);
    return m_bActive;
}

void CRawAudioManager::SwitchOff(int flag)
{
    CSFAutoMutexLock guard(m_lock);
    if (flag == 1) {
        m_bActive = false;
    }
}

void CRawAudioManager::Rewind()
{
    CSFAutoMutexLock guard(m_lock);
    m_readIndex = 0;
}

} // namespace klplay
