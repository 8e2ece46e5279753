// SHA-1 (FIPS 180-4).
#pragma once

#include "infracore_export.h"

namespace Tarvo {
namespace Utils {

class INFRACORE_EXPORT CSha1 {
public:
    CSha1();
    ~CSha1();

    // Hashes the bytes (null or 0 is ignored); after a finished digest a new message starts.
    void update(const void* data, unsigned int length);
    // Finishes the message (once) and copies the 20 digest bytes; length must be >= 20.
    bool final(unsigned char* digest, unsigned int length);
    // 40 lowercase hexadecimal characters; a NUL only when length is above 40.
    bool hex(char* text, unsigned int length);

private:
    CSha1(const CSha1&) = delete;
    CSha1& operator=(const CSha1&) = delete;
    // The running hash state lives in the object: no allocation per message. Its layout is
    // libcrypto's; the source file checks that it fits.
    alignas(8) unsigned char m_state[96];
    unsigned char m_digest[20];
    bool m_finished;
    bool m_started;
};

} // namespace Utils
} // namespace Tarvo
