// The built-in collaborative-scheme provider: no key share, zero-filled fields.
#pragma once

#include "ICollabProvider.h"

namespace klplay {

class CZeroCollabProvider : public ICollabProvider {
public:
    void DeviceKeyPoint(uint8_t p1[128]) override;
    void FirstStep(const uint8_t* input, size_t inputLength, uint8_t hash[32], uint8_t sign1[128]) override;
    void ThirdStep(const uint8_t sign2[96], uint8_t sign[128]) override;
    bool FinishSign(const uint8_t sign2[96], uint8_t r[32], uint8_t s[32]) override;
    void DecryptPoint(uint8_t t1[128]) override;
};

} // namespace klplay
