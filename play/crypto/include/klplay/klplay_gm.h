/* SM2, SM3 and the random source exported by the playback library (C interface). */
#ifndef KLPLAY_GM_H
#define KLPLAY_GM_H

#include <stdint.h>

#if defined(KLPLAY_BUILDING)
/* The library is expected to hide its other symbols, so only functions carrying this attribute
   reach the dynamic table; the Exports test looks for each of them there by name. */
#define KLPLAY_GM_EXPORT __attribute__((visibility("default")))
#else
#define KLPLAY_GM_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Values are 32 bytes, most significant first, in the last 32 bytes of each 64-byte field. */
typedef struct ECCrefPublicKey {
    /* Key size in bits. The 64-byte fields leave room for larger curves, so a 32-byte value starts
       at x + 32. */
    uint32_t bits;
    uint8_t x[64];
    uint8_t y[64];
} ECCrefPublicKey;

typedef struct ECCrefPrivateKey {
    uint32_t bits;
    uint8_t K[64];
} ECCrefPrivateKey;

/* FakeKeyServer sends both fields whole, front padding included: 64 + 64 bytes become 256 hex
   digits. */
typedef struct ECCSignature {
    uint8_t r[64];
    uint8_t s[64];
} ECCSignature;

/* Follows the three parts of an SM2 cipher text: the point (x, y), the 32-byte SM3 check value M,
   and the enciphered bytes C. */
typedef struct ECCCipher {
    uint8_t x[64];
    uint8_t y[64];
    uint8_t M[32];
    /* Count of bytes in use in C, so it must not exceed 136. */
    uint32_t L;
    uint8_t C[136];
} ECCCipher;

/* Running state of one hash. The bytes short of a full 64-byte block wait in buffer between
   updates, since SM3 compresses whole blocks only. */
typedef struct sm3_context {
    uint32_t state[8];
    uint32_t blocks;
    uint8_t buffer[64];
    uint32_t buffered;
} sm3_context;

/* Each pad is one SM3 block long. The outer pad has to last until the finish call, because HMAC's
   outer hash can start only when the inner digest is known. */
typedef struct sm3_hmac_context {
    sm3_context sm3;
    uint8_t ipad[64];
    uint8_t opad[64];
} sm3_hmac_context;

/* Result codes; 0 is success. */
#define SM2_ERR_DATA_TYPE 4097
#define SM2_ERR_DIGEST_LENGTH 4098
#define SM2_ERR_VERIFY 4099
#define SM2_ERR_PUBLIC_KEY 4100
/* Also the constant result the Exports test expects from SM2_KeyComponent1Dec. */
#define SM2_ERR_DECRYPT 4101
#define SM2_ERR_DER_LENGTH 4102
#define SM2_ERR_DER_FORMAT 4103

/* Call before the other SM2 functions; FakeKeyServer does so ahead of its first key pair. */
KLPLAY_GM_EXPORT int SM2_Init_ECCParameter(void);
KLPLAY_GM_EXPORT int SM2_Init_ECCParameter_ex(const uint8_t* p, const uint8_t* a, const uint8_t* b,
                                              const uint8_t* gx, const uint8_t* gy, const uint8_t* n);
KLPLAY_GM_EXPORT int SM2_GenerateKeyPair(ECCrefPublicKey* publicKey, ECCrefPrivateKey* privateKey);
/* With type 1, FakeKeyServer passes a 32-byte digest from SM2_Sm3Hash rather than the message
   itself. */
KLPLAY_GM_EXPORT int SM2_Sign(int type, const ECCrefPrivateKey* privateKey, const uint8_t* data, int length,
                              ECCSignature* signature);
KLPLAY_GM_EXPORT int SM2_Verify(int type, const ECCrefPublicKey* publicKey, const uint8_t* data, int length,
                                const ECCSignature* signature);
/* SM2 cipher text C is as long as the plain text, so at most 136 bytes fit. */
KLPLAY_GM_EXPORT int SM2_Encrypt(const ECCrefPublicKey* publicKey, const uint8_t* data, int length,
                                 ECCCipher* cipher);
KLPLAY_GM_EXPORT int SM2_Decrypt(const ECCrefPrivateKey* privateKey, const ECCCipher* cipher, uint8_t* output,
                                 int* outputLength);
KLPLAY_GM_EXPORT int EncodePublicKey(const ECCrefPublicKey* publicKey, uint8_t* output, int* length);
KLPLAY_GM_EXPORT int DecodePublicKey(ECCrefPublicKey* publicKey, const uint8_t* input, int length);
KLPLAY_GM_EXPORT int EncodeECCSignature(const ECCSignature* signature, uint8_t* output, int* length);
KLPLAY_GM_EXPORT int DecodeECCSignature(ECCSignature* signature, const uint8_t* input, int length);
KLPLAY_GM_EXPORT int EncodeECCCipher(const ECCCipher* cipher, uint8_t* output, int* length);
KLPLAY_GM_EXPORT int DecodeECCCipher(ECCCipher* cipher, const uint8_t* input, int length);
/* Hashes the identity and public key into a first digest, then that digest with the message, so a
   signature over the result is tied to the signer. digest needs 32 bytes. */
KLPLAY_GM_EXPORT uint8_t* SM2_Sm3Hash(const uint8_t* message, int length, const uint8_t* id, int idLength,
                                      const ECCrefPublicKey* publicKey, uint8_t* digest);
KLPLAY_GM_EXPORT void SM2_Sm3HashGall(const uint8_t* id, int idLength, const ECCrefPublicKey* publicKey,
                                      uint8_t* z);
KLPLAY_GM_EXPORT void sm3_starts(sm3_context* ctx);
KLPLAY_GM_EXPORT void sm3_update(sm3_context* ctx, const uint8_t* data, int length);
KLPLAY_GM_EXPORT uint8_t* sm3_finish(sm3_context* ctx, uint8_t* digest);
KLPLAY_GM_EXPORT void wc_sm3_compress_ex(sm3_context* ctx, const uint8_t* block);
KLPLAY_GM_EXPORT uint8_t* sm3(const uint8_t* data, int length, uint8_t* digest);
KLPLAY_GM_EXPORT void sm3_hmac_starts(sm3_hmac_context* ctx, const uint8_t* key, int keyLength);
KLPLAY_GM_EXPORT void sm3_hmac_update(sm3_hmac_context* ctx, const uint8_t* data, int length);
KLPLAY_GM_EXPORT uint8_t* sm3_hmac_finish(sm3_hmac_context* ctx, uint8_t* mac);
KLPLAY_GM_EXPORT uint8_t* sm3_hmac(const uint8_t* key, int keyLength, const uint8_t* data, int length,
                                   uint8_t* mac);
/* SM2's key derivation yields 32 bytes for each hash of z and a counter, so 40 bytes take two
   rounds and part of the second is dropped. */
KLPLAY_GM_EXPORT void sm3kdf(uint8_t* output, int length, const uint8_t* z, int zLength);
KLPLAY_GM_EXPORT int genrandom(uint8_t* output, int length);
/* Placeholders of the collaborative scheme: constant results, no effect. */
KLPLAY_GM_EXPORT int SM2_GenKeyComponent1(void);
KLPLAY_GM_EXPORT int SM2_GenKeyComponent2(void);
KLPLAY_GM_EXPORT int SM2_KeyComponent1Sign(void);
KLPLAY_GM_EXPORT int SM2_KeyComponent2Sign(void);
KLPLAY_GM_EXPORT int SM2_KeyComponent3Sign(void);
KLPLAY_GM_EXPORT int SM2_KeyComponent1Dec(void);
KLPLAY_GM_EXPORT int SM2_KeyComponent2Dec(void);
KLPLAY_GM_EXPORT int SM2_KeyComponent3Dec(void);
KLPLAY_GM_EXPORT int sm3_file(void);
KLPLAY_GM_EXPORT int SM2_Test(void);

#ifdef __cplusplus
}
#endif

#endif
