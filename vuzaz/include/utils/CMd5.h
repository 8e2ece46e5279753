// MD5 (RFC 1321).
#pragma once

#include "infracore_export.h"

namespace Tarvo {
namespace Utils {

class INFRACORE_EXPORT CMd5 {
public:
    CMd5();
    ~CMd5();

    // Starts a new message.
    void init();
    // Hashes the bytes (null or 0 is ignored); after a finished digest a new message starts.
    void update(const void* data, unsigned int length);
    // Finishes the message (once) and copies the 16 digest bytes.
    void final(unsigned char digest[16]);
    // Finishes as final does and writes 32 lowercase hexadecimal characters, no NUL.
    void hex(char* text);

private:
    CMd5(const CMd5&) = delete;
    CMd5& operator=(const CMd5&) = delete;
    // The running hash state lives in the object: no allocation per message. Its layout is
    // libcrypto's; the source file checks that it fits.
    alignas(8) unsigned char m_state[96];
    unsigned char m_digest[16];
    bool m_finished;
    bool m_started;
};

} // namespace Utils
} // namespace Tarvo
