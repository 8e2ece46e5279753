// IMA ADPCM (encode type 9): one block per frame, mono or stereo (the WAVE layout of
// 4-byte groups per channel).
#pragma once

#include "AudioDecode/ISFAudioDecode.h"

namespace klplay {

class CIMA : public ISFAudioDecode {
public:
    static constexpr int kScratchSize = 10240;

    ~CIMA() override;
    int Open() override;
    int Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm) override;
    int Close() override;

private:
    bool MakeBuffers(int channels);
    // Decodes one block of `length` bytes into `out`: the bytes produced, -1 on failure.
    int DecodeBlock(const uint8_t* data, int length, uint8_t* out);
    void FreeBuffers();

    void* m_hDecoder = nullptr;
    int m_nBlockSize = 0; // the block size the instance was started with
    uint8_t* m_pOut = nullptr;
    uint8_t* m_pOutSecond = nullptr;
    uint8_t* m_pInFirst = nullptr;
    uint8_t* m_pInSecond = nullptr;
};

} // namespace klplay
