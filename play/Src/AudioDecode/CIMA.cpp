/*
 * Decodes one IMA ADPCM block per frame, giving 16-bit samples, interleaved for stereo. Mono goes
 * straight through DecodeBlock, while stereo is split into one block per channel, decoded in two
 * calls on the same instance and merged again. The scratch buffers are allocated on first use and
 * kept until Close. Unlike codecs that return a byte count, Decode returns 1 and reports the size
 * through nDataLen.
 */
#include "AudioDecode/CIMA.h"

#include "AudioDecode/AudioCodecBinders.h"
#include "Common/SFLog.h"

#include <cstring>
#include <new>

namespace klplay {

namespace {

uint8_t* Scratch()
{
    return new (std::nothrow) uint8_t[CIMA::kScratchSize]();
}

} // namespace

CIMA::~CIMA()
{
    Close();
}

int CIMA::Open()
{
    if (!LoadIMALibrary()) {
        SF_LOG(2, "load adpcm dll failed.\n\n");
        return -1;
    }
    if (m_hDecoder == nullptr && ImaApi().open(&m_hDecoder) != ADPCM_OK) {
        m_hDecoder = nullptr;
        return -1;
    }
    return 1;
}

// Buffers already present are reused, and those obtained before a failed allocation stay in their
// members for a later call or FreeBuffers. Mono needs only the first output buffer.
bool CIMA::MakeBuffers(int channels)
{
    if (m_pOut == nullptr && (m_pOut = Scratch()) == nullptr) {
        return false;
    }
    if (channels == 2) {
        if (m_pInFirst == nullptr && (m_pInFirst = Scratch()) == nullptr) {
            return false;
        }
        if (m_pInSecond == nullptr && (m_pInSecond = Scratch()) == nullptr) {
            return false;
        }
        if (m_pOutSecond == nullptr && (m_pOutSecond = Scratch()) == nullptr) {
            return false;
        }
    }
    return true;
}

int CIMA::DecodeBlock(const uint8_t* data, int length, uint8_t* out)
{
    // The library keeps one block size per instance: a frame of another size starts a
    // fresh instance.
    if (length != m_nBlockSize && m_nBlockSize != 0) {
        ImaApi().close(m_hDecoder);
        m_hDecoder = nullptr;
        m_nBlockSize = 0;
        if (ImaApi().open(&m_hDecoder) != ADPCM_OK) {
            // Without an instance, Decode refuses all further frames until Open creates one.
            m_hDecoder = nullptr;
            return -1;
        }
    }
    ADPCM_DEC_INPUT in{data, length, length, 0};
    ADPCM_DEC_OUTPUT o{out, 0, 0, kScratchSize, 0};
    const int rc = ImaApi().decode(m_hDecoder, &in, &o);
    // After these two errors the block size is not recorded, so the remembered size still
    // describes the last accepted block.
    if (rc == ADPCM_ERR_BLOCK || rc == ADPCM_ERR_FORMAT) {
        return -1;
    }
    m_nBlockSize = length;
    // A block that did not fit the scratch buffer was refused before the call.
    if (rc != ADPCM_OK || o.nUsed != length) {
        return -1;
    }
    return o.nPcmBytes;
}

int CIMA::Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm)
{
    if (ImaApi().decode == nullptr || m_hDecoder == nullptr) {
        return -1;
    }
    // Bounding the length first keeps the int conversion and the multiplication by 4 below from
    // overflowing.
    if (frame->pFrameBodyData == nullptr || pcm->pData == nullptr || frame->nFrameBodyLen > uint32_t(2 * kScratchSize)) {
        return -1;
    }
    const int channels = frame->nChannels;
    const int length = int(frame->nFrameBodyLen);
    if (channels != 1 && channels != 2) {
        return 1;
    }
    if (!MakeBuffers(channels)) {
        return -1;
    }
    // A block of n bytes gives 4n - 14 bytes of samples.
    const int half = channels == 2 ? length / 2 : length;
    // A 4-byte header holds one sample and each later byte two: 256 bytes give 1 + 2 * 252 = 505
    // samples, or 1010 bytes. The scratch size thus allows blocks of up to 2563 bytes.
    const int blockBytes = 4 * half - 14;
    if (half < 4 || blockBytes > kScratchSize || blockBytes * channels > pcm->nBufSize) {
        return -1;
    }
    if (channels == 1) {
        const int produced = DecodeBlock(frame->pFrameBodyData, length, m_pOut);
        if (produced < 0) {
            return -1;
        }
        std::memcpy(pcm->pData, m_pOut, size_t(produced));
        pcm->nDataLen = uint32_t(produced);
        return 1;
    }
    // Stereo: 8-byte groups, the first 4 bytes of the first channel, the next 4 of the
    // second; a short last group is taken as far as it goes.
    std::memset(m_pInFirst, 0, kScratchSize);
    // Zeroing clears the previous frame's data, so a short last group is followed by zeros and not
    // by old codes.
    std::memset(m_pInSecond, 0, kScratchSize);
    const uint8_t* p = frame->pFrameBodyData;
    int k = 0;
    // With 14 bytes, the second group starts at 8 and gives the first channel 4 bytes and the
    // second only the remaining 2.
    for (int g = 0; g + 4 < length; g += 8, k += 4) {
        std::memcpy(m_pInFirst + k, p + g, 4);
        std::memcpy(m_pInSecond + k, p + g + 4, size_t(std::min(4, length - g - 4)));
    }
    const int first = DecodeBlock(m_pInFirst, half, m_pOut);
    // Both halves have the same size, so the second call does not restart the instance.
    const int second = first > 0 ? DecodeBlock(m_pInSecond, half, m_pOutSecond) : -1;
    if (first <= 0 || second != first) {
        return -1;
    }
    const auto* a = reinterpret_cast<const int16_t*>(m_pOut);
    const auto* b = reinterpret_cast<const int16_t*>(m_pOutSecond);
    auto* out = reinterpret_cast<int16_t*>(pcm->pData);
    // The count is in bytes, so first / 2 is the samples per channel: 1010 bytes each make 505
    // pairs and 2020 bytes of output.
    for (int i = 0; i < first / 2; ++i) {
        out[2 * i] = a[i];
        out[2 * i + 1] = b[i];
    }
    pcm->nDataLen = uint32_t(2 * first);
    return 1;
}

void CIMA::FreeBuffers()
{
    delete[] m_pOut;
    delete[] m_pOutSecond;
    delete[] m_pInFirst;
    delete[] m_pInSecond;
    // Nulling the pointers lets Close run again from the destructor without a second delete, and
    // makes MakeBuffers allocate anew after a reopen.
    m_pOut = m_pOutSecond = m_pInFirst = m_pInSecond = nullptr;
}

int CIMA::Close()
{
    if (ImaApi().close == nullptr) {
        return -1;
    }
    if (m_hDecoder != nullptr) {
        ImaApi().close(m_hDecoder);
        m_hDecoder = nullptr;
    }
    m_nBlockSize = 0;
    FreeBuffers();
    return 1;
}

} // namespace klplay
