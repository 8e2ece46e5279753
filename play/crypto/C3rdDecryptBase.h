// Frame decryptors for protection types 4 and up: a process-wide registry of hooks and,
// per play graph, the open decryptor that replaces a frame's protected span by its plain
// text.
#pragma once

#include "PlayGraph/PlayFronts.h"

#include <cstdint>

namespace klplay {

struct DECRYPT_HOOK {
    uint32_t type;
    int (*Init)(void);
    int (*DeInit)(void);
    void* (*Open)(void);
    int (*Decrypt)(void* handle, const uint8_t* input, int inputLength, uint8_t* output, int* outputLength);
    int (*Close)(void* handle);
};

class C3rdDecryptBase : public I3rdDecryptFront {
public:
    static constexpr int kOutputSize = 524288;
    static constexpr int kMaxHooks = 8;

    C3rdDecryptBase();
    ~C3rdDecryptBase() override;

    // 1 when stored in the first free entry; 0 when that type is registered or all are taken.
    static int RegisterHook(const DECRYPT_HOOK* hook);
    int RegisterHook(const void* table) override { return RegisterHook(static_cast<const DECRYPT_HOOK*>(table)); }

    // Deciphers the protected span that starts at headerLength; the plain text replaces it
    // and the bytes after the span follow it. `capacity` is the size of the frame buffer.
    // 1 on success, 0 on any failure (the frame is then as it was).
    int Decrypt(int type, uint8_t* data, int* length, int capacity, int headerLength, int protectedLength) override;
    // The frame may not grow beyond its present length.
    int Decrypt(int type, uint8_t* data, int* length, int headerLength, int protectedLength);

    // Test seam: forgets every hook and initialisation.
    static void ResetRegistryForTests();

private:
    DECRYPT_HOOK m_hook;
    uint8_t* m_output;
    void* m_handle;
};

} // namespace klplay
