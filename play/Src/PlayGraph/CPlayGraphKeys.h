// The play graph's own decryption of frames that reach it still encrypted: the AES key
// with its key check block (guarded by the key lock), and the hook decryptor of
// protection types 4 and up.
#pragma once

#include "Common/SFFrameInfo.h"
#include "PlayGraph/PlayFronts.h"
#include "SF_Platform/CSFMutex.h"

#include <cstdint>
#include <memory>
#include <string>

namespace klplay {

struct aes_context;

class CPlayGraphKeys {
public:
    // The frame status the parser gives a frame it could not decrypt or verify.
    static constexpr uint32_t kParserDecryptFailed = 13;

    explicit CPlayGraphKeys(int port);
    ~CPlayGraphKeys();
    CPlayGraphKeys(const CPlayGraphKeys&) = delete;
    CPlayGraphKeys& operator=(const CPlayGraphKeys&) = delete;

    // For a 16-, 24- or 32-byte key: keeps its check value and a new AES schedule. 1; 0
    // when no schedule can be built (the previous key stays). Other lengths: 1, nothing kept.
    int SetAesKey(const uint8_t* key, int length);

    // The AES step of the frame path: 0 the frame is not for it, 1 decrypted in place,
    // -1 no key or the span lies outside the body, -2 the key check does not match.
    int DecryptAes(SF_FRAME_INFO* frame);
    // The hook step for protection types 4 and up: 1 decrypted in place, -1 failed.
    int DecryptHook(SF_FRAME_INFO* frame);

    bool HasAesKey();
    // The 32 upper-case hexadecimal characters of the key check block ("" without a key).
    std::string KeyCheckText();

private:
    int m_nPort;
    CSFMutex m_lock;
    uint8_t m_keyCheck[64] = {};
    int m_nKeyCheckLength = 0;
    aes_context* m_pAes = nullptr;
    std::unique_ptr<I3rdDecryptFront> m_pDecrypt;
};

} // namespace klplay
