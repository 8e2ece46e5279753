// AES block cipher (FIPS-197) in electronic codebook mode over whole blocks, on the
// foundation's AES-ECB core.
#pragma once

#include <cstdint>
#include <vector>

#include "utils/CAesEcb.h"

namespace Tarvo {
namespace FrameWrap {

class IEncrypt {
public:
    virtual ~IEncrypt() = default;
    virtual bool IsKeySet() = 0;
    virtual bool SetKey(const char* key, unsigned length) = 0;
    virtual bool Encrypt(const char* src, unsigned length, void* dst, unsigned* dst_length) = 0;
    virtual bool Decrypt(const char* src, unsigned length, void* dst, unsigned* dst_length) = 0;
};

class CAes : public IEncrypt {
public:
    CAes();
    ~CAes() override;
    CAes(const CAes&) = delete;
    CAes& operator=(const CAes&) = delete;

    bool IsKeySet() override;
    // 16, 24 or 32 bytes; anything else is refused and no key is set.
    bool SetKey(const char* key, unsigned length) override;
    // Every whole 16-byte block on its own; a partial last block is neither encrypted
    // nor copied; *dst_length gets the bytes written. Needs at least one block.
    bool Encrypt(const char* src, unsigned length, void* dst, unsigned* dst_length) override;
    bool Decrypt(const char* src, unsigned length, void* dst, unsigned* dst_length) override;

private:
    bool Run(bool encrypt, const char* src, unsigned length, void* dst, unsigned* dst_length);

    std::vector<uint8_t> m_key;
    Tarvo::Utils::CAesEcb m_aes;
};

}  // namespace FrameWrap
}  // namespace Tarvo
