// The tables through which the stream parser's additions check signed streams and decrypt
// protected payloads: a general table, an asymmetric table and per-stream symmetric
// session objects. Every operation takes its table (or object) first; 0 is success.
#pragma once

#include "CKeyServerClient.h"

#include <cstdint>

namespace klplay {

struct GmBuffer {
    uint8_t* data;
    uint32_t length;
};
// Borrowed read-only view: it holds the caller's pointer, so the bytes must stay alive for the
// length of the call.
struct GmItem {
    const uint8_t* data;
    uint32_t length;
};
struct GmDigest {
    uint8_t digest[32];
    // HashWithId takes the digest only when this is exactly 1; with another value it reports
    // failure even after a zero result code.
    uint32_t valid;
};
struct GmKeyAndId {
    uint8_t x[32];
    uint8_t y[32];
    // Not owned: the id bytes stay with the caller, while x and y hold their own copies of the two
    // 32-byte halves of the public key.
    const uint8_t* id;
    uint32_t idLength;
};

// A flat record without padding: the uint32_t flags sit at offsets 32, 52 and 104, each a multiple
// of 4, and the last one ends at 108. A new or resized field moves those behind it and trips the
// assertion below.
struct gm_envelope {
    uint8_t iv[16];
    uint8_t iv2[16];
    uint32_t ivPresent;
    uint8_t wrappedKey[16];
    uint32_t wrappedPresent;
    // Moved as 32 raw bytes, so a full-length id leaves no room for a terminator.
    char keyId[32];
    uint8_t kek[16];
    uint32_t kekPresent;
};
static_assert(sizeof(gm_envelope) == 108, "envelope layout");

struct gm_symmetric_state {
    uint8_t contentKey[16];
    uint8_t iv[16];
    uint32_t serial;
    uint32_t refs;
    uint32_t valid;
    uint32_t contentMode;
    uint32_t wrapMode;
};

struct GM_GENERAL_CRYPTO {
    void* reserved;
    int (*control)(GM_GENERAL_CRYPTO* table, const uint32_t* mode);
    int (*status)(GM_GENERAL_CRYPTO* table, uint32_t* result);
    int (*capabilities)(GM_GENERAL_CRYPTO* table, uint8_t* output);
    int (*getStoredValue)(GM_GENERAL_CRYPTO* table, uint8_t* output, uint32_t* length);
    int (*moduleInfo)(GM_GENERAL_CRYPTO* table, GmItem* name, GmItem* version);
    int (*setStoredValue)(GM_GENERAL_CRYPTO* table, const uint8_t* data, uint32_t length);
    int (*configure)(GM_GENERAL_CRYPTO* table, const gm_config* config, const char* serial);
    void* empty;
    int (*keyLoaded)(GM_GENERAL_CRYPTO* table, uint32_t* result);
    int (*installKey)(GM_GENERAL_CRYPTO* table, const gm_key_record* record);
};

struct GM_ASYMMETRIC_CRYPTO {
    void* reserved;
    int (*getPublicKey)(GM_ASYMMETRIC_CRYPTO* table, uint8_t* output);
    int (*randomText)(GM_ASYMMETRIC_CRYPTO* table, uint8_t* output, const uint32_t* length);
    int (*digest)(GM_ASYMMETRIC_CRYPTO* table, const GmItem* items, uint32_t count, GmDigest* result);
    int (*digestWithId)(GM_ASYMMETRIC_CRYPTO* table, const GmItem* items, uint32_t count, const GmKeyAndId* key,
                        GmDigest* result);
    int (*sign)(GM_ASYMMETRIC_CRYPTO* table, const GmItem* input, GmBuffer* output);
    int (*verify)(GM_ASYMMETRIC_CRYPTO* table, const uint8_t* publicKey, const GmItem* signature, const GmItem* digest);
    int (*encrypt)(GM_ASYMMETRIC_CRYPTO* table, const uint8_t* publicKey, const GmItem* plain, GmBuffer* output);
    int (*decrypt)(GM_ASYMMETRIC_CRYPTO* table, const GmItem* cipher, GmBuffer* output);
};

// Session object that carries its own functions: a call goes through the object and passes it
// again as the first argument, as in object->decrypt(object, ...).
struct GM_SYMMETRIC_CRYPTO {
    gm_symmetric_state* state;
    int (*addRef)(GM_SYMMETRIC_CRYPTO* object);
    int (*release)(GM_SYMMETRIC_CRYPTO* object);
    int (*encrypt)(GM_SYMMETRIC_CRYPTO* object, const GmItem* input, uint8_t** output, const uint32_t* renew,
                   gm_envelope* envelope);
    int (*decrypt)(GM_SYMMETRIC_CRYPTO* object, const GmItem* input, uint8_t** output, const gm_envelope* envelope);
};

int getGMGeneralCrypto(void* unused, GM_GENERAL_CRYPTO** table);
int getGMAsymmetricCrypto2(void* unused, GM_ASYMMETRIC_CRYPTO** table);
// Both modes are uint8_t, so swapping them still compiles: the wrap mode comes first, the content
// mode second. The object is given back through its own release member.
int getGMSymmetricCrypto(uint8_t wrapMode, uint8_t contentMode, GM_SYMMETRIC_CRYPTO** object);
// Objects alive in the registry (tests).
size_t GmSymmetricObjectCount();

// SM4 output feedback with the key-server session's transport key.
void sm4_transport_crypt(size_t length, const uint8_t* input, uint8_t* output);

} // namespace klplay
