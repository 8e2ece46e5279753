// The audio decode front: creates the codec object for each frame's encode type and
// decodes into one output buffer; a second codec object serves the second audio channel
// of a two-channel stream.
#pragma once

#include "AudioDecode/ISFAudioDecode.h"
#include "PlayGraph/PlayFronts.h"

namespace klplay {

class CAudioDecode : public IAudioDecodeFront {
public:
    static constexpr int kPcmBufSize = 524288;

    CAudioDecode() = default;
    ~CAudioDecode() override;
    CAudioDecode(const CAudioDecode&) = delete;
    CAudioDecode& operator=(const CAudioDecode&) = delete;

    // 1 when the slot holds an opened codec object for nType, 0 otherwise.
    int CreateDecode(int nType, ISFAudioDecode** slot);
    // 0 decoded; -1 null argument, no codec or a fault; -2 the codec failed.
    int Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm) override;
    int Close() override;

private:
    int m_nEncodeType = -1;
    ISFAudioDecode* m_pDecode = nullptr;
    uint8_t* m_pPcmBuf = nullptr;
    int m_nSecondEncodeType = -1;
    ISFAudioDecode* m_pSecondDecode = nullptr;
};

} // namespace klplay
