// AES (FIPS-197) in electronic-codebook use over libcrypto: each whole 16-byte block on
// its own, no padding. The one AES-ECB core under the parser's and the packager's ciphers
// (each keeps its own rules for which keys it takes and what a short input does).
#pragma once

#include <cstddef>
#include <cstdint>

#include "infracore_export.h"

namespace Tarvo {
namespace Utils {

class INFRACORE_EXPORT CAesEcb {
public:
    CAesEcb() = default;
    ~CAesEcb();
    CAesEcb(const CAesEcb&) = delete;
    CAesEcb& operator=(const CAesEcb&) = delete;

    // Drops the key held, then takes a key of 16, 24 or 32 bytes; false (and no key) for
    // any other length or when libcrypto fails.
    bool SetKey(const uint8_t* key, size_t length);
    bool HasKey() const { return m_encrypt != nullptr; }
    void Clear();

    // BYTES (a multiple of 16) from SRC into DST, which may be SRC; false without a key.
    bool Encrypt(const uint8_t* src, size_t bytes, uint8_t* dst);
    bool Decrypt(const uint8_t* src, size_t bytes, uint8_t* dst);

private:
    bool Run(void* ctx, const uint8_t* src, size_t bytes, uint8_t* dst);

    void* m_encrypt = nullptr; // EVP_CIPHER_CTX
    void* m_decrypt = nullptr;
};

} // namespace Utils
} // namespace Tarvo
