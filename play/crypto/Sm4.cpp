/*
 * Implements the SM4 block cipher and its output feedback (OFB) mode. A key setter expands 16 key
 * bytes into 32 round keys in the context, and their order alone decides whether sm4_crypt_block
 * encrypts or decrypts. The OFB functions encrypt the IV again and again to make a keystream and
 * XOR it over the data. Lookup tables built once at start-up serve both the key schedule and the
 * rounds.
 */
#include "Sm4.h"

#include <cstring>

namespace klplay {

namespace {

const uint8_t kSbox[256] = {
    0xd6, 0x90, 0xe9, 0xfe, 0xcc, 0xe1, 0x3d, 0xb7, 0x16, 0xb6, 0x14, 0xc2, 0x28, 0xfb, 0x2c, 0x05,
    0x2b, 0x67, 0x9a, 0x76, 0x2a, 0xbe, 0x04, 0xc3, 0xaa, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9c, 0x42, 0x50, 0xf4, 0x91, 0xef, 0x98, 0x7a, 0x33, 0x54, 0x0b, 0x43, 0xed, 0xcf, 0xac, 0x62,
    0xe4, 0xb3, 0x1c, 0xa9, 0xc9, 0x08, 0xe8, 0x95, 0x80, 0xdf, 0x94, 0xfa, 0x75, 0x8f, 0x3f, 0xa6,
    0x47, 0x07, 0xa7, 0xfc, 0xf3, 0x73, 0x17, 0xba, 0x83, 0x59, 0x3c, 0x19, 0xe6, 0x85, 0x4f, 0xa8,
    0x68, 0x6b, 0x81, 0xb2, 0x71, 0x64, 0xda, 0x8b, 0xf8, 0xeb, 0x0f, 0x4b, 0x70, 0x56, 0x9d, 0x35,
    0x1e, 0x24, 0x0e, 0x5e, 0x63, 0x58, 0xd1, 0xa2, 0x25, 0x22, 0x7c, 0x3b, 0x01, 0x21, 0x78, 0x87,
    0xd4, 0x00, 0x46, 0x57, 0x9f, 0xd3, 0x27, 0x52, 0x4c, 0x36, 0x02, 0xe7, 0xa0, 0xc4, 0xc8, 0x9e,
    0xea, 0xbf, 0x8a, 0xd2, 0x40, 0xc7, 0x38, 0xb5, 0xa3, 0xf7, 0xf2, 0xce, 0xf9, 0x61, 0x15, 0xa1,
    0xe0, 0xae, 0x5d, 0xa4, 0x9b, 0x34, 0x1a, 0x55, 0xad, 0x93, 0x32, 0x30, 0xf5, 0x8c, 0xb1, 0xe3,
    0x1d, 0xf6, 0xe2, 0x2e, 0x82, 0x66, 0xca, 0x60, 0xc0, 0x29, 0x23, 0xab, 0x0d, 0x53, 0x4e, 0x6f,
    0xd5, 0xdb, 0x37, 0x45, 0xde, 0xfd, 0x8e, 0x2f, 0x03, 0xff, 0x6a, 0x72, 0x6d, 0x6c, 0x5b, 0x51,
    0x8d, 0x1b, 0xaf, 0x92, 0xbb, 0xdd, 0xbc, 0x7f, 0x11, 0xd9, 0x5c, 0x41, 0x1f, 0x10, 0x5a, 0xd8,
    0x0a, 0xc1, 0x31, 0x88, 0xa5, 0xcd, 0x7b, 0xbd, 0x2d, 0x74, 0xd0, 0x12, 0xb8, 0xe5, 0xb4, 0xb0,
    0x89, 0x69, 0x97, 0x4a, 0x0c, 0x96, 0x77, 0x7e, 0x65, 0xb9, 0xf1, 0x09, 0xc5, 0x6e, 0xc6, 0x84,
    0x18, 0xf0, 0x7d, 0xec, 0x3a, 0xdc, 0x4d, 0x20, 0x79, 0xee, 0x5f, 0x3e, 0xd7, 0xcb, 0x39, 0x48
};

const uint32_t kFk[4] = {0xa3b1bac6, 0x56aa3350, 0x677d9197, 0xb27022dc};

struct Tables {
    uint32_t ck[32];
    // S-box and L fused: four byte lanes of T(x) = L(tau(x)).
    uint32_t t[4][256];
    Tables()
    {
        for (int i = 0; i < 32; ++i) {
            uint32_t v = 0;
            // Each byte is (4i + j) * 7 modulo 256, packed high byte first: i = 0 gives
            // 0x00070e15, and i = 9 wraps to 0xfc030a11.
            for (int j = 0; j < 4; ++j) v = (v << 8) | uint32_t(((4 * i + j) * 7) & 0xff);
            ck[i] = v;
        }
        for (int lane = 0; lane < 4; ++lane)
            for (int x = 0; x < 256; ++x) {
                // L is made of rotations and XORs, so it can be applied to each byte in its own
                // position and the four results XORed, which is what T does.
                uint32_t b = uint32_t(kSbox[x]) << (24 - 8 * lane);
                t[lane][x] = b ^ ((b << 2) | (b >> 30)) ^ ((b << 10) | (b >> 22)) ^ ((b << 18) | (b >> 14)) ^
                             ((b << 24) | (b >> 8));
            }
    }
};
const Tables kTables;

inline uint32_t Load32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline void Store32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
// n must stay within 1 to 31, as n = 0 would shift right by 32; Schedule passes 13 and 23.
inline uint32_t Rol(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t Tau(uint32_t a)
{
    return (uint32_t(kSbox[a >> 24]) << 24) | (uint32_t(kSbox[(a >> 16) & 0xff]) << 16) |
           (uint32_t(kSbox[(a >> 8) & 0xff]) << 8) | kSbox[a & 0xff];
}

inline uint32_t T(uint32_t a)
{
    return kTables.t[0][a >> 24] ^ kTables.t[1][(a >> 16) & 0xff] ^ kTables.t[2][(a >> 8) & 0xff] ^
           kTables.t[3][a & 0xff];
}

void Schedule(const uint8_t key[16], uint32_t rk[32])
{
    uint32_t k[4];
    for (int i = 0; i < 4; ++i) k[i] = Load32(key + 4 * i) ^ kFk[i];
    for (int i = 0; i < 32; ++i) {
        // The key schedule has its own linear step, with rotations 13 and 23, so it uses Tau and
        // cannot share the fused tables.
        uint32_t b = Tau(k[1] ^ k[2] ^ k[3] ^ kTables.ck[i]);
        uint32_t v = k[0] ^ b ^ Rol(b, 13) ^ Rol(b, 23);
        rk[i] = v;
        k[0] = k[1]; k[1] = k[2]; k[2] = k[3]; k[3] = v;
    }
}

} // namespace

void sm4_set_encrypt_key(const uint8_t key[16], sm4_context* ctx)
{
    ctx->mode = 1;
    Schedule(key, ctx->sk);
}

void sm4_set_decrypt_key(const uint8_t key[16], sm4_context* ctx)
{
    ctx->mode = 0;
    uint32_t rk[32];
    Schedule(key, rk);
    // Decryption is the same round function with the round keys taken last to first.
    for (int i = 0; i < 32; ++i) ctx->sk[i] = rk[31 - i];
}

// Updates the four words in place, four rounds per pass, instead of shifting them. The input is
// fully loaded before output is written, so both may be the same buffer, as the OFB loops rely on.
void sm4_crypt_block(const sm4_context* ctx, const uint8_t input[16], uint8_t output[16])
{
    uint32_t x0 = Load32(input), x1 = Load32(input + 4), x2 = Load32(input + 8), x3 = Load32(input + 12);
    const uint32_t* rk = ctx->sk;
    for (int i = 0; i < 32; i += 4) {
        x0 ^= T(x1 ^ x2 ^ x3 ^ rk[i]);
        x1 ^= T(x2 ^ x3 ^ x0 ^ rk[i + 1]);
        x2 ^= T(x3 ^ x0 ^ x1 ^ rk[i + 2]);
        x3 ^= T(x0 ^ x1 ^ x2 ^ rk[i + 3]);
    }
    Store32(output, x3);
    Store32(output + 4, x2);
    Store32(output + 8, x1);
    Store32(output + 12, x0);
}

// Handles whole blocks: with length 40, 32 bytes are processed and the last 8 output bytes stay
// untouched. The advanced keystream block is not handed back, so a second call with the same iv
// repeats the keystream.
void sm4_ofb_blocks(size_t length, const uint8_t* input, const sm4_context* ctx, const uint8_t iv[16],
                    uint8_t* output)
{
    uint8_t ks[16];
    std::memcpy(ks, iv, 16);
    for (size_t off = 0; off + 16 <= length; off += 16) {
        sm4_crypt_block(ctx, ks, ks);
        for (int i = 0; i < 16; ++i) output[off + i] = uint8_t(input[off + i] ^ ks[i]);
    }
}

// Encrypts and decrypts alike, provided both sides use the same round key order. The arguments are
// ordered differently from sm4_ofb_blocks, and swapping iv and input would still compile.
void sm4_ofb(size_t length, const sm4_context* ctx, const uint8_t iv[16], const uint8_t* input, uint8_t* output)
{
    uint8_t ks[16];
    std::memcpy(ks, iv, 16);
    size_t off = 0;
    for (; off + 16 <= length; off += 16) {
        sm4_crypt_block(ctx, ks, ks);
        for (int i = 0; i < 16; ++i) output[off + i] = uint8_t(input[off + i] ^ ks[i]);
    }
    // A short tail takes one more keystream block and drops what it does not need: length 20 uses
    // 4 bytes of the second block.
    if (off < length) {
        sm4_crypt_block(ctx, ks, ks);
        for (size_t i = 0; off + i < length; ++i) output[off + i] = uint8_t(input[off + i] ^ ks[i]);
    }
}

} // namespace klplay
