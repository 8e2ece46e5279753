/*
 * Decrypts frame bodies in place, either with an AES key held here or through a hook decryptor
 * made on first use. SetAesKey prepares a schedule and the key's MD5 text outside the lock, then
 * swaps both in together, so DecryptAes, which holds that lock throughout, sees a matching pair.
 * DecryptAes can compare a frame's check value before it touches the data. DecryptHook works
 * without the AES key and may change the body length.
 */
#include "PlayGraph/CPlayGraphKeys.h"

#include "Aes.h"
#include "Common/SFLog.h"
#include "PlayGraph/CPlayFrontFactory.h"
#include "framewrap/KeyCheckTag.h"

#include <openssl/evp.h>

#include <cstring>

namespace klplay {

CPlayGraphKeys::CPlayGraphKeys(int port) : m_nPort(port) {}

CPlayGraphKeys::~CPlayGraphKeys()
{
    m_pDecrypt.reset();
    aes_free(m_pAes);
}

int CPlayGraphKeys::SetAesKey(const uint8_t* key, int length)
{
    if (key == nullptr || (length != 16 && length != 24 && length != 32)) {
        return 1;
    }
    uint8_t digest[16];
    unsigned int digestLength = 0;
    if (EVP_Digest(key, size_t(length), digest, &digestLength, EVP_md5(), nullptr) != 1 || digestLength != 16) {
        return 0;
    }
    static const char kHex[] = "0123456789ABCDEF";
    char text[32];
    for (int i = 0; i < 16; ++i) {
        // High nibble first: a digest byte of 0xA7 becomes 'A' then '7'. The 16 bytes fill text
        // exactly, with no terminator.
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 15];
    }
    aes_init_tables();
    aes_context* schedule = aes_set_key(key, length);
    if (schedule == nullptr) {
        return 0;
    }
    aes_context* old = nullptr;
    {
        CSFAutoMutexLock lock(m_lock);
        std::memset(m_keyCheck, 0, sizeof(m_keyCheck));
        std::memcpy(m_keyCheck, text, 32);
        m_nKeyCheckLength = 32;
        old = m_pAes;
        m_pAes = schedule;
    }
    // The old schedule is freed after the swap, when DecryptAes can no longer pick it up.
    aes_free(old);
    return 1;
}

bool CPlayGraphKeys::HasAesKey()
{
    CSFAutoMutexLock lock(m_lock);
    return m_pAes != nullptr;
}

std::string CPlayGraphKeys::KeyCheckText()
{
    CSFAutoMutexLock lock(m_lock);
    return std::string(reinterpret_cast<const char*>(m_keyCheck), size_t(m_nKeyCheckLength));
}

int CPlayGraphKeys::DecryptAes(SF_FRAME_INFO* f)
{
    if (f->nEncryptType != 1 || f->nFrameValid != 0) {
        return 0;
    }
    CSFAutoMutexLock lock(m_lock);
    if (m_pAes == nullptr) {
        return -1;
    }
    // A check value of 0 skips the comparison. Otherwise the tag goes to bytes 32 to 35 and the
    // frame's two bytes to 36 and 37, behind the 32 characters from SetAesKey.
    if (f->nKeyCheckValue != 0) {
        std::memcpy(m_keyCheck + 32, Tarvo::KeyCheck::kKeyCheckTag, 4);
        m_keyCheck[36] = f->nKeyCheckByte0;
        m_keyCheck[37] = f->nKeyCheckByte1;
        const uint32_t value = Tarvo::KeyCheck::KeyCheckValue(reinterpret_cast<const char*>(m_keyCheck),
                                                              f->nKeyCheckByte0, f->nKeyCheckByte1);
        if (value != f->nKeyCheckValue) {
            return -2;
        }
    }
    if (f->pFrameBodyData == nullptr || uint64_t(f->nEncryptOffset) + f->nEncryptLen > f->nFrameBodyLen) {
        return -1;
    }
    aes_decrypt_span(m_pAes, f->pFrameBodyData + f->nEncryptOffset, int(f->nEncryptLen));
    return 1;
}

int CPlayGraphKeys::DecryptHook(SF_FRAME_INFO* f)
{
    if (!m_pDecrypt) {
        m_pDecrypt.reset(CPlayFrontFactory::Create3rdDecrypt(m_nPort));
        if (!m_pDecrypt) {
            return -1;
        }
    }
    if (f->pFrameBodyData == nullptr || f->nFrameBodyLen > 0x7FFFFFFFu) {
        return -1;
    }
    // The body lies in the frame's buffer: the plain text may use the room up to its end.
    int64_t capacity = f->nFrameBodyLen;
    // With a body of 100 bytes that starts 40 bytes into a 160-byte frame, the capacity is 120. A
    // body outside the frame buffer gets only its own length.
    if (f->pFrameData != nullptr && f->pFrameBodyData >= f->pFrameData &&
        f->pFrameBodyData + f->nFrameBodyLen <= f->pFrameData + f->nFrameLen) {
        capacity = (f->pFrameData + f->nFrameLen) - f->pFrameBodyData;
    }
    if (capacity > 0x7FFFFFFF) {
        capacity = 0x7FFFFFFF;
    }
    int length = int(f->nFrameBodyLen);
    const int r = m_pDecrypt->Decrypt(f->nEncryptType, f->pFrameBodyData, &length, int(capacity), f->nEncryptOffset,
                                      int(f->nEncryptLen));
    if (r <= 0) {
        return -1;
    }
    f->nFrameBodyLen = uint32_t(length);
    return 1;
}

} // namespace klplay
