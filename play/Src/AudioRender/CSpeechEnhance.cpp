/*
 * Runs PCM blocks through an enhancer instance that is built lazily: Enhance creates it on the
 * first block and again whenever the format or the level has changed. The lock covers the
 * instance, the cached format and the level, so SetLevel may be called from another thread than
 * Enhance. Enhanced sound lands in one buffer owned by the object.
 */
#include "AudioRender/CSpeechEnhance.h"

#include "AudioRender/SpeechEnhanceLib.h"
#include "Common/SFLog.h"

#include <mutex>
#include <new>

namespace klplay {

namespace {

// 1 when the WebRTC library is bound; 0 when it cannot be loaded, logged once.
int LoadSpeechEnhanceLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { SF_LOG(5, "SpeechEnhanceGetVersion:%s\n", SpeechEnhanceGetVersion()); });
    bool firstFailure = false;
    if (SpeechEnhanceBindLibrary(&firstFailure) == 0) {
        if (firstFailure) {
            SF_LOG(2, "load SpeechEnhance dll failed.\n");
        }
        return 0;
    }
    return 1;
}

} // namespace

CSpeechEnhance::CSpeechEnhance() : m_pOut(new (std::nothrow) uint8_t[kOutSize]) {}

CSpeechEnhance::~CSpeechEnhance()
{
    Release();
    delete[] m_pOut;
}

// Takes no lock itself: SetLevel and Enhance call it with m_lock held. Clearing the handle and the
// format makes the next Enhance build a new instance.
void CSpeechEnhance::Release()
{
    if (m_hEnhance != nullptr) {
        Speech_enhance_deinit(&m_hEnhance);
    }
    m_hEnhance = nullptr;
    m_nBits = m_nChannels = m_nSampleRate = 0;
}

int CSpeechEnhance::SetLevel(int level)
{
    CSFAutoMutexLock lock(m_lock);
    // The level reaches the library only through Init, so a changed level has to drop the
    // instance.
    if (level != m_nLevel) {
        Release();
    }
    m_nLevel = level;
    return 1;
}

int CSpeechEnhance::GetLevel()
{
    CSFAutoMutexLock lock(m_lock);
    return m_nLevel;
}

int CSpeechEnhance::Init(int bits, int sampleRate, int channels)
{
    if (!LoadSpeechEnhanceLibrary()) {
        return -1;
    }
    int rc = Speech_enhance_init(&m_hEnhance);
    if (rc != 0) {
        SF_LOG(2, "Speech_enhance_init Failed. %d\n\n", rc);
        return -1;
    }
    // A band from 0 to half the rate keeps the whole spectrum, so no band filter is set up.
    const SENHANCE_FORMAT format{sampleRate, 0, sampleRate / 2, bits * channels / 8, m_nLevel};
    // A failed set-format has released the instance itself (and cleared the handle).
    rc = Speech_enhance_setFormat(&m_hEnhance, &format);
    if (rc != 0) {
        SF_LOG(2, "Speech_enhance_setFormat Failed. %d\n\n", rc);
        return -1;
    }
    return 0;
}

int CSpeechEnhance::Enhance(uint8_t** data, uint32_t* length, int bits, int sampleRate, int channels)
{
    CSFAutoMutexLock lock(m_lock);
    if (m_nLevel == -1 || data == nullptr || length == nullptr || m_pOut == nullptr) {
        return -1;
    }
    if (bits != m_nBits || channels != m_nChannels || sampleRate != m_nSampleRate || m_hEnhance == nullptr) {
        Release();
        if (Init(bits, sampleRate, channels) != 0) {
            // Frees an instance that a refused format left alive; the next block then tries Init
            // again.
            Release();
            return -1;
        }
        m_nBits = bits;
        m_nChannels = channels;
        m_nSampleRate = sampleRate;
    }
    // The output (the samples gathered before plus this block's) must fit the buffer.
    const int stride = bits * channels / 8;
    // Up to 480 samples of 2 bytes are reserved for what was gathered earlier. A 16-bit mono block
    // of 64576 bytes just fits: 64576 + 960 = 65536.
    if (stride > 0 && int64_t(*length) / stride * 2 + 2 * 480 > kOutSize) {
        SF_LOG(2, "Speech_enhance Failed.%d\n", -11);
        return -1;
    }
    const SENHANCE_INPUT in{*data, sampleRate, int32_t(*length), bits, stride, channels};
    SENHANCE_OUTPUT out{m_pOut, 0, 0, 0, 0, 0};
    const int rc = Speech_enhance(m_hEnhance, &in, &out);
    if (rc != 0) {
        SF_LOG(2, "Speech_enhance Failed.%d\n", rc);
        return -1;
    }
    *data = m_pOut;
    *length = uint32_t(out.nLength);
    // *data now points into m_pOut, which the next enhanced block overwrites. *length can be 0
    // when the block did not complete a processing block.
    return 1;
}

} // namespace klplay
