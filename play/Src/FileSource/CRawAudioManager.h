// Gives an audio-only file a time axis: each audio frame is decoded once while the file is
// indexed to learn how long it plays; the frames are then served in order with their
// running play times. The first non-audio frame switches it off for the file.
#pragma once

#include "Common/SFFrameInfo.h"
#include "FileSource/IFileSeek.h"
#include "SF_Platform/CSFMutex.h"

#include <vector>

namespace klplay {

class IAudioDecodeFront;

class CRawAudioManager {
public:
    explicit CRawAudioManager(int port = -1);
    ~CRawAudioManager();
    CRawAudioManager(const CRawAudioManager&) = delete;
    CRawAudioManager& operator=(const CRawAudioManager&) = delete;

    void PushBack(SF_INDEX_INFO* entry);
    int GetNext(SF_INDEX_INFO* out);
    int Count();
    uint32_t GetTotalTime();
    uint32_t GetTime(int index);
    int SeekTime(uint32_t ms, IFileSeek* notice);
    bool IsActive();
    void SwitchOff(int flag);
    // Back to the first record.
    void Rewind();

private:
    CSFMutex m_lock;
    std::vector<SF_COMPACT_INDEX> m_records;
    IAudioDecodeFront* m_pDecoder = nullptr;
    bool m_bActive = true;
    int m_readIndex = 0;
};

} // namespace klplay
