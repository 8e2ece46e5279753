/*
 * Implements the collaborative-scheme interface without a key share: outputs are zeroed so callers
 * get defined bytes, and finishing a signature reports failure.
 */
#include "CZeroCollabProvider.h"

#include <cstring>

namespace klplay {

void CZeroCollabProvider::DeviceKeyPoint(uint8_t p1[128]) { std::memset(p1, 0, 128); }

void CZeroCollabProvider::FirstStep(const uint8_t*, size_t, uint8_t hash[32], uint8_t sign1[128])
{
    std::memset(hash, 0, 32);
    std::memset(sign1, 0, 128);
}

void CZeroCollabProvider::ThirdStep(const uint8_t*, uint8_t sign[128]) { std::memset(sign, 0, 128); }

bool CZeroCollabProvider::FinishSign(const uint8_t*, uint8_t r[32], uint8_t s[32])
{
    // Without a key share no signature can be completed.
    std::memset(r, 0, 32);
    std::memset(s, 0, 32);
    return false;
}

void CZeroCollabProvider::DecryptPoint(uint8_t t1[128]) { std::memset(t1, 0, 128); }

ICollabProvider* DefaultCollabProvider()
{
    // Created on first call and shared afterwards; it has no fields, so sharing it needs no lock.
    static CZeroCollabProvider provider;
    return &provider;
}

} // namespace klplay
