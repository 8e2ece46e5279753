// Stream security: cipher, hash and signature objects made from the type tables, and the
// security parameter set.
#pragma once

#include <cstdint>

struct SVAC_Context;

// Cipher descriptor: one per encryption type.
struct SVAC_CipherDesc {
    int32_t schedule_size;  // bytes of key schedule
    int32_t block_size;     // bytes
    int32_t min_key;        // smallest key length in bytes
    int32_t max_key;        // largest key length in bytes
    void (*set_key)(void* schedule, const uint8_t* key, int32_t length);
    void (*encrypt)(const void* schedule, uint8_t* out, const uint8_t* in);
    void (*decrypt)(const void* schedule, uint8_t* out, const uint8_t* in);
    // Decrypts `blocks` whole blocks, each alone (electronic codebook); out may equal in.
    void (*decrypt_blocks)(const void* schedule, uint8_t* out, const uint8_t* in, int32_t blocks);
    // Releases what set_key acquired; the schedule memory itself belongs to the object.
    void (*release)(void* schedule);
};

// Hash descriptor: one per hash type.
struct SVAC_HashDesc {
    int32_t context_size;
    int32_t digest_size;
    void (*init)(void* context);
    void (*update)(void* context, const uint8_t* data, uint32_t length);
    void (*final)(void* context, uint8_t* digest);
    void (*release)(void* context);
};

struct SVAC_Cipher {
    const SVAC_CipherDesc* desc;
    uint8_t* in_block;
    uint8_t* out_block;
    void* schedule;
    int32_t keyed; // 1 once a key schedule was set
};

struct SVAC_Hash {
    const SVAC_HashDesc* desc;
    void* context;
};

// Type tables (3 cipher entries, 7 hash entries; zero entries are not implemented).
extern const SVAC_CipherDesc svac_cipher_table[3];
extern const SVAC_HashDesc svac_hash_table[7];

// An object for the type, or null (unknown or unimplemented types; out of memory).
SVAC_Cipher* svac_cipher_make(int type);
// Sets the key schedule; a refused length leaves the cipher unkeyed.
void svac_cipher_set_key(SVAC_Cipher* c, const uint8_t* key, int32_t length);
// Decrypts length bytes (ECB, each block alone; a short last block is decrypted from a
// zero-padded block). dst may equal src. Does nothing when the cipher has no key.
void svac_cipher_decrypt(SVAC_Cipher* c, uint8_t* dst, const uint8_t* src, int32_t length);
SVAC_Hash* svac_hash_make(int type);
void* svac_signer_make(int type); // always null
void svac_cipher_free(SVAC_Cipher** c);
void svac_hash_free(SVAC_Hash** h);

// Parses a security parameter set from the context's reader: 0, -9 or -11.
int svac_parse_security(SVAC_Context* ctx);
