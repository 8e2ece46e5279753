// The client's half of the collaborative SM2 scheme with the key server. The library holds
// no client key share: the built-in provider sends zero-filled fields (a real server then
// rejects the client); a deployment or a test plugs its own provider.
#pragma once

#include <cstddef>
#include <cstdint>

namespace klplay {

class ICollabProvider {
public:
    virtual ~ICollabProvider() = default;
    // "P1" of the device key request: a point as two 64-byte fields.
    virtual void DeviceKeyPoint(uint8_t p1[128]) = 0;
    // First step of check client and of sign: digest and the client's first component.
    // For check client `input` is null.
    virtual void FirstStep(const uint8_t* input, size_t inputLength, uint8_t hash[32], uint8_t sign1[128]) = 0;
    // Third step of check client: the full signature from the server's component.
    virtual void ThirdStep(const uint8_t sign2[96], uint8_t sign[128]) = 0;
    // The signature of a sign exchange from the server's component: r and s fields.
    virtual bool FinishSign(const uint8_t sign2[96], uint8_t r[32], uint8_t s[32]) = 0;
    // "T1" of the decrypt exchange.
    virtual void DecryptPoint(uint8_t t1[128]) = 0;
};

// The built-in provider (zero-filled fields).
ICollabProvider* DefaultCollabProvider();

} // namespace klplay
