// The national-standard (GM) operations of the playback build: key hand-over, symmetric
// sessions, the SM3 hash with a user identity and SM2 verification. The playback library
// hands its cryptography module's tables over when it loads; the parsing library has none,
// and its GM frames then fail to decrypt and verify.
#pragma once

#include <cstdint>

namespace Tarvo {
namespace FrameSift {

// The block a session's decryption reads, in this order.
struct FS_GM_PARAMS {
    uint8_t iv[16];
    uint8_t iv2[16];
    uint32_t ivPresent;
    uint8_t wrappedKey[16];
    uint32_t wrappedPresent;
    // The key record: key id, key-encryption key, present flag (52 bytes).
    uint8_t keyId[32];
    uint8_t kek[16];
    uint32_t kekPresent;
    uint32_t keyAlgorithm;
    uint32_t dataAlgorithm;
};
static_assert(sizeof(FS_GM_PARAMS) == 116, "parameter block");

struct FS_GM_OPERATIONS {
    // Hands the 52-byte key record (key id, key-encryption key, flag) over; 0 on success.
    int (*setKeyRecord)(const uint8_t* record);
    // A new session for the two algorithm codes; 0 with the session.
    int (*createSession)(uint8_t keyAlgorithm, uint8_t dataAlgorithm, void** session);
    // Decrypts `length` bytes into `output` (which may be `input`); 0 on success.
    int (*decrypt)(void* session, const uint8_t* input, uint32_t length, uint8_t* output, const FS_GM_PARAMS* params);
    int (*releaseSession)(void* session);
    // SM3 over the SM2 user hash (identity, public key x then y) followed by the data; 0 on success.
    int (*hashWithId)(const uint8_t* data, uint32_t length, const uint8_t* publicKey, const uint8_t* id,
                      uint32_t idLength, uint8_t* digest);
    // SM2 verification of a DER signature over a digest; 0 when it verifies.
    int (*verify)(const uint8_t* publicKey, const uint8_t* signature, uint32_t signatureLength, const uint8_t* digest,
                  uint32_t digestLength);
};

// Set once by the playback library; null (the default) leaves GM frames undecryptable.
void SetGmOperations(const FS_GM_OPERATIONS* operations);
const FS_GM_OPERATIONS* GmOperations();

} // namespace FrameSift
} // namespace Tarvo
