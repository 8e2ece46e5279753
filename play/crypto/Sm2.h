// SM2 (GB/T 32918) over a process-wide curve: key pairs, signatures, encryption, the
// signer-identity digest Z, and the fixed-layout records that cross the library boundary.
#pragma once

#include <cstddef>
#include <cstdint>

#include "klplay/klplay_gm.h"

namespace klplay {

using ::ECCrefPublicKey;
using ::ECCrefPrivateKey;
using ::ECCSignature;
using ::ECCCipher;
static_assert(sizeof(ECCrefPublicKey) == 132, "record size");
static_assert(sizeof(ECCrefPrivateKey) == 68, "record size");
static_assert(sizeof(ECCSignature) == 128, "record size");
static_assert(sizeof(ECCCipher) == 300, "record size");

// The default signer identity of every caller in the library.
extern const char kSm2DefaultId[];
constexpr size_t kSm2DefaultIdLength = 16;
constexpr uint32_t kSm2MaxCipherText = 136;

// Loads the recommended curve of GB/T 32918.5.
void Sm2LoadDefaultCurve();
// Loads a caller's curve (six 32-byte big-endian values). False when it is unusable
// (p or n even or below 3, or G not on the curve); the previous curve then stays.
bool Sm2LoadCurve(const uint8_t p[32], const uint8_t a[32], const uint8_t b[32], const uint8_t gx[32],
                  const uint8_t gy[32], const uint8_t n[32]);
// The curve's a, b, Gx, Gy (32 bytes each), for Z.
void Sm2CurveParams(uint8_t a[32], uint8_t b[32], uint8_t gx[32], uint8_t gy[32]);

// d uniform in [1, n-2] from the random source, P = d.G. False when no randomness.
bool Sm2KeyPair(uint8_t d[32], uint8_t px[32], uint8_t py[32]);
// P = d.G for a given d (tests and key checks).
bool Sm2PublicFromPrivate(const uint8_t d[32], uint8_t px[32], uint8_t py[32]);
// Signature of a 32-byte digest e. False when no randomness could be had or d is out of range.
bool Sm2SignDigest(const uint8_t e[32], const uint8_t d[32], uint8_t r[32], uint8_t s[32]);
bool Sm2VerifyDigest(const uint8_t e[32], const uint8_t px[32], const uint8_t py[32], const uint8_t r[32],
                     const uint8_t s[32]);
bool Sm2OnCurve(const uint8_t x[32], const uint8_t y[32]);
// Encrypt: c1x, c1y, c3 (32) and c2 (length bytes). False when P is off the curve or no
// randomness.
bool Sm2EncryptRaw(const uint8_t px[32], const uint8_t py[32], const uint8_t* message, size_t length,
                   uint8_t c1x[32], uint8_t c1y[32], uint8_t c3[32], uint8_t* c2);
// Decrypt: false when C1 is off the curve, the keystream is zero or C3 does not match.
bool Sm2DecryptRaw(const uint8_t d[32], const uint8_t c1x[32], const uint8_t c1y[32], const uint8_t c3[32],
                   const uint8_t* c2, size_t length, uint8_t* message);
// Z = SM3(ENTL || ID || a || b || Gx || Gy || xA || yA).
void Sm2Z(const uint8_t* id, size_t idLength, const uint8_t px[32], const uint8_t py[32], uint8_t z[32]);

} // namespace klplay
