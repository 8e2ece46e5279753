// The exported SM2/SM3 functions: thin wrappers over the primitives with the boundary's
// argument order, result codes and DER forms.
#include "klplay/klplay_gm.h"

#include "CRandomSource.h"
#include "Sm2.h"
#include "Sm3.h"

#include <cstdio>
#include <cstring>

using namespace klplay;

namespace {

// Value of a 64-byte field: its last 32 bytes.
inline const uint8_t* Tail(const uint8_t field[64]) { return field + 32; }
inline uint8_t* Tail(uint8_t field[64]) { return field + 32; }

// Minimal DER INTEGER content of a 32-byte unsigned value: leading zeros dropped (one kept),
// 0x00 added before a set top bit. Returns the content length written to out (max 33).
int MinimalInteger(const uint8_t value[32], uint8_t out[33])
{
    // The scan stops at index 31, so an all-zero value still gives one byte, 00. A value of 0x80
    // gives 00 80 and returns 2: the extra zero keeps DER from reading the number as negative.
    int start = 0;
    while (start < 31 && value[start] == 0) ++start;
    int n = 0;
    if (value[start] & 0x80) out[n++] = 0;
    std::memcpy(out + n, value + start, size_t(32 - start));
    return n + 32 - start;
}

// Writes the shortest DER length form and returns the bytes used: 127 gives 7F, 200 gives 81 C8
// and 300 gives 82 01 2C. Two length bytes are the limit, so length must lie in 0 to 65535.
int PutLength(uint8_t* out, int length)
{
    if (length < 128) {
        out[0] = uint8_t(length);
        return 1;
    }
    if (length < 256) {
        out[0] = 0x81;
        out[1] = uint8_t(length);
        return 2;
    }
    out[0] = 0x82;
    out[1] = uint8_t(length >> 8);
    out[2] = uint8_t(length);
    return 3;
}

// Reads a DER length at in[pos]; short form or 0x81/0x82. -1 when malformed or past the end.
int GetLength(const uint8_t* in, int length, int& pos)
{
    if (pos >= length) return -1;
    uint8_t first = in[pos++];
    if (first < 0x80) return first;
    int count = first & 0x7F;
    // A count of 0 is the indefinite form, which DER does not allow; counts above 2 are refused
    // too. For 82 01 2C the loop builds 1 * 256 + 44 = 300. The value is not compared with the
    // bytes left, so callers must do that.
    if (count < 1 || count > 2 || pos + count > length) return -1;
    int value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | in[pos++];
    return value;
}

// An INTEGER of 1 to 33 content bytes into a right-aligned 32-byte value. 0 or a code.
int ReadInteger(const uint8_t* in, int length, int& pos, uint8_t value[32])
{
    if (pos >= length || in[pos] != 0x02) return SM2_ERR_DER_FORMAT;
    ++pos;
    if (pos >= length) return SM2_ERR_DER_LENGTH;
    // A single length byte is enough because 33 is the largest size taken; long-form markers, 0x81
    // and up, fail the same range test.
    int n = in[pos++];
    if (n < 1 || n > 33 || pos + n > length) return SM2_ERR_DER_LENGTH;
    const uint8_t* content = in + pos;
    pos += n;
    // A 32-byte number grows to 33 only through the sign byte in front, so that byte must be 0 and
    // is dropped.
    if (n == 33) {
        if (content[0] != 0) return SM2_ERR_DER_FORMAT;
        ++content;
        --n;
    }
    // Short numbers are padded on the left: content 05 lands in value[31] and the 31 bytes before
    // it are zero.
    std::memset(value, 0, 32);
    std::memcpy(value + 32 - n, content, size_t(n));
    return 0;
}

} // namespace

extern "C" {

// Replaces the curve shared by the whole process, including one set through
// SM2_Init_ECCParameter_ex.
int SM2_Init_ECCParameter(void)
{
    Sm2LoadDefaultCurve();
    return 0;
}

int SM2_Init_ECCParameter_ex(const uint8_t* p, const uint8_t* a, const uint8_t* b, const uint8_t* gx,
                             const uint8_t* gy, const uint8_t* n)
{
    // An unusable curve (null values, even modulus, G off the curve) keeps the previous one.
    return Sm2LoadCurve(p, a, b, gx, gy, n) ? 0 : SM2_ERR_DER_FORMAT;
}

int SM2_GenerateKeyPair(ECCrefPublicKey* publicKey, ECCrefPrivateKey* privateKey)
{
    if (!publicKey || !privateKey) return -1;
    // Clearing both records keeps the upper 32 bytes of each 64-byte field zero. If the key draw
    // fails, the records are left with bits set to 256 and zero key fields.
    std::memset(publicKey, 0, sizeof(*publicKey));
    std::memset(privateKey, 0, sizeof(*privateKey));
    publicKey->bits = 256;
    privateKey->bits = 256;
    if (!Sm2KeyPair(Tail(privateKey->K), Tail(publicKey->x), Tail(publicKey->y))) return -1;
    return 0;
}

// Type 0 signs SM3(data); type 1 takes data as a finished 32-byte digest. No identity value is
// mixed in here, so a caller who needs one in the digest gets it from SM2_Sm3Hash and signs with
// type 1.
int SM2_Sign(int type, const ECCrefPrivateKey* privateKey, const uint8_t* data, int length,
             ECCSignature* signature)
{
    if (type != 0 && type != 1) return SM2_ERR_DATA_TYPE;
    if (type == 1 && length != 32) return SM2_ERR_DIGEST_LENGTH;
    if (!privateKey || !signature || (!data && length > 0) || length < 0) return SM2_ERR_DATA_TYPE;
    uint8_t e[32];
    if (type == 0)
        Sm3(data, size_t(length), e);
    else
        std::memcpy(e, data, 32);
    // Built aside and copied on success, so a failed call leaves *signature as it was. A private
    // key outside 1 to n-2 is refused by Sm2SignDigest and comes back with the same code as a bad
    // type.
    ECCSignature out{};
    if (!Sm2SignDigest(e, Tail(privateKey->K), Tail(out.r), Tail(out.s))) return SM2_ERR_DATA_TYPE;
    *signature = out;
    return 0;
}

// Needs the same type and data as the signing call. Null arguments and a signature that does not
// match both give SM2_ERR_VERIFY, while a wrong type or digest size is tested first and has its
// own code.
int SM2_Verify(int type, const ECCrefPublicKey* publicKey, const uint8_t* data, int length,
               const ECCSignature* signature)
{
    if (type != 0 && type != 1) return SM2_ERR_DATA_TYPE;
    if (type == 1 && length != 32) return SM2_ERR_DIGEST_LENGTH;
    if (!publicKey || !signature || (!data && length > 0) || length < 0) return SM2_ERR_VERIFY;
    uint8_t e[32];
    if (type == 0)
        Sm3(data, size_t(length), e);
    else
        std::memcpy(e, data, 32);
    // A value whose field is not right-aligned (non-zero head) is not a valid 256-bit number.
    for (int i = 0; i < 32; ++i)
        if (signature->r[i] || signature->s[i]) return SM2_ERR_VERIFY;
    return Sm2VerifyDigest(e, Tail(publicKey->x), Tail(publicKey->y), Tail(signature->r), Tail(signature->s))
               ? 0
               : SM2_ERR_VERIFY;
}

int SM2_Encrypt(const ECCrefPublicKey* publicKey, const uint8_t* data, int length, ECCCipher* cipher)
{
    // The key is tested before the other arguments, so an off-curve key is what gets reported even
    // when the length is bad as well.
    if (!publicKey || !Sm2OnCurve(Tail(publicKey->x), Tail(publicKey->y))) return SM2_ERR_PUBLIC_KEY;
    // The record carries at most 136 bytes of message.
    if (!cipher || length < 0 || uint32_t(length) > kSm2MaxCipherText || (!data && length > 0))
        return SM2_ERR_DATA_TYPE;
    // Starting from zeros leaves the unused tail of C zero, which lets whole records be compared
    // after encoding and decoding. The caller's record is written only on success.
    ECCCipher out{};
    if (!Sm2EncryptRaw(Tail(publicKey->x), Tail(publicKey->y), data, size_t(length), Tail(out.x), Tail(out.y), out.M,
                       out.C))
        return SM2_ERR_PUBLIC_KEY;
    out.L = uint32_t(length);
    *cipher = out;
    return 0;
}

int SM2_Decrypt(const ECCrefPrivateKey* privateKey, const ECCCipher* cipher, uint8_t* output, int* outputLength)
{
    if (!privateKey || !cipher || !output || !outputLength) return SM2_ERR_DECRYPT;
    // L comes from the record and sets how many bytes are read from C, so it is bounded before
    // use. The output buffer must hold L bytes and is filled only once the hash in M matches.
    if (cipher->L > kSm2MaxCipherText) return SM2_ERR_DECRYPT;
    if (!Sm2DecryptRaw(Tail(privateKey->K), Tail(cipher->x), Tail(cipher->y), cipher->M, cipher->C, cipher->L,
                       output))
        return SM2_ERR_DECRYPT;
    *outputLength = int(cipher->L);
    return 0;
}

// Writes a fixed 68-byte DER BIT STRING: tag 03, length 0x42 = 66, a zero count of unused bits, 04
// for an uncompressed point, then both coordinates (1 + 1 + 64 = 66). The buffer must hold all 68
// bytes.
int EncodePublicKey(const ECCrefPublicKey* publicKey, uint8_t* output, int* length)
{
    if (!publicKey || !output || !length) return -1;
    output[0] = 0x03;
    output[1] = 0x42;
    output[2] = 0x00;
    output[3] = 0x04;
    std::memcpy(output + 4, Tail(publicKey->x), 32);
    std::memcpy(output + 36, Tail(publicKey->y), 32);
    *length = 68;
    return 0;
}

// Takes just the form EncodePublicKey writes and leaves the record untouched on refusal. Whether
// the point lies on the curve is not tested here; SM2_Encrypt and SM2_Verify test it when the key
// is used.
int DecodePublicKey(ECCrefPublicKey* publicKey, const uint8_t* input, int length)
{
    if (!publicKey || !input || length != 68 || input[1] != 0x42) return SM2_ERR_DER_LENGTH;
    if (input[0] != 0x03 || input[2] != 0x00 || input[3] != 0x04) return SM2_ERR_DER_FORMAT;
    std::memset(publicKey, 0, sizeof(*publicKey));
    publicKey->bits = 256;
    std::memcpy(Tail(publicKey->x), input + 4, 32);
    std::memcpy(Tail(publicKey->y), input + 36, 32);
    return 0;
}

// Needs up to 72 bytes of output: 2 for the sequence head and 2 + 33 for each number. The body is
// thus at most 70 bytes, which fits the one-byte length form.
int EncodeECCSignature(const ECCSignature* signature, uint8_t* output, int* length)
{
    if (!signature || !output || !length) return -1;
    uint8_t r[33], s[33];
    int rn = MinimalInteger(Tail(signature->r), r);
    int sn = MinimalInteger(Tail(signature->s), s);
    int pos = 0;
    output[pos++] = 0x30;
    output[pos++] = uint8_t(4 + rn + sn);
    output[pos++] = 0x02;
    output[pos++] = uint8_t(rn);
    std::memcpy(output + pos, r, size_t(rn));
    pos += rn;
    output[pos++] = 0x02;
    output[pos++] = uint8_t(sn);
    std::memcpy(output + pos, s, size_t(sn));
    pos += sn;
    *length = pos;
    return 0;
}

int DecodeECCSignature(ECCSignature* signature, const uint8_t* input, int length)
{
    if (!signature) return SM2_ERR_DER_FORMAT;
    // Cleared before the input is looked at, so a failure leaves zeros or the part decoded so far,
    // not numbers from an earlier use.
    std::memset(signature, 0, sizeof(*signature));
    if (!input || length < 2) return SM2_ERR_DER_LENGTH;
    if (input[0] != 0x30) return SM2_ERR_DER_FORMAT;
    if (input[1] >= 0x80) return SM2_ERR_DER_LENGTH;
    int pos = 2;
    int rc = ReadInteger(input, length, pos, Tail(signature->r));
    if (rc == 0) rc = ReadInteger(input, length, pos, Tail(signature->s));
    if (rc != 0) return rc;
    // The end of s must agree with both the sequence length and the buffer length. For a 70-byte
    // body, pos must be 72 and length must be 72; trailing bytes are refused.
    if (pos != input[1] + 2 || pos != length) return SM2_ERR_DER_LENGTH;
    return 0;
}

int EncodeECCCipher(const ECCCipher* cipher, uint8_t* output, int* length)
{
    if (!cipher || !output || !length || cipher->L > kSm2MaxCipherText) return -1;
    // With 136 message bytes and both coordinates at 33 bytes, the body takes 35 + 35 + 34 + 3 +
    // 136 = 243 bytes. The sequence head adds 3, so the caller's buffer needs 246 in that case.
    uint8_t body[260];
    int pos = 0;
    uint8_t v[33];
    int n = MinimalInteger(Tail(cipher->x), v);
    body[pos++] = 0x02;
    body[pos++] = uint8_t(n);
    std::memcpy(body + pos, v, size_t(n));
    pos += n;
    n = MinimalInteger(Tail(cipher->y), v);
    body[pos++] = 0x02;
    body[pos++] = uint8_t(n);
    std::memcpy(body + pos, v, size_t(n));
    pos += n;
    body[pos++] = 0x04;
    body[pos++] = 0x20;
    std::memcpy(body + pos, cipher->M, 32);
    pos += 32;
    body[pos++] = 0x04;
    if (cipher->L == 0) {
        body[pos++] = 1;
        body[pos++] = 0;
    } else {
        pos += PutLength(body + pos, int(cipher->L));
        std::memcpy(body + pos, cipher->C, cipher->L);
        pos += int(cipher->L);
    }
    // The body is finished first because the sequence length, and even the size of that length
    // field, depends on it.
    int out = 0;
    output[out++] = 0x30;
    out += PutLength(output + out, pos);
    std::memcpy(output + out, body, size_t(pos));
    *length = out + pos;
    return 0;
}

int DecodeECCCipher(ECCCipher* cipher, const uint8_t* input, int length)
{
    if (!cipher) return SM2_ERR_DER_FORMAT;
    std::memset(cipher, 0, sizeof(*cipher));
    if (!input || length < 2) return SM2_ERR_DER_LENGTH;
    if (input[0] != 0x30) return SM2_ERR_DER_FORMAT;
    int pos = 1;
    int seq = GetLength(input, length, pos);
    // The sequence must fill the input exactly. This also bounds the declared length, which
    // GetLength does not do.
    if (seq < 0 || pos + seq != length) return SM2_ERR_DER_LENGTH;
    for (int which = 0; which < 2; ++which) {
        uint8_t* value = Tail(which == 0 ? cipher->x : cipher->y);
        if (pos >= length || input[pos] != 0x02) return SM2_ERR_DER_FORMAT;
        ++pos;
        if (pos >= length) return SM2_ERR_DER_LENGTH;
        int n = input[pos++];
        if (n < 1 || n > 33 || pos + n > length) return SM2_ERR_DER_LENGTH;
        const uint8_t* c = input + pos;
        // DER reads 32 bytes with a set top bit as a negative number, and MinimalInteger writes
        // such a value as 33 bytes. The refusal code depends on the coordinate: length for x,
        // format for y.
        if (n == 32 && (c[0] & 0x80)) return which == 0 ? SM2_ERR_DER_LENGTH : SM2_ERR_DER_FORMAT;
        if (n == 33) {
            // The zero in front is valid only when the next byte has its top bit set; 00 followed
            // by 7F is not the shortest form.
            if (c[0] != 0x00 || !(c[1] & 0x80)) return SM2_ERR_DER_FORMAT;
            std::memcpy(value, c + 1, 32);
        } else {
            std::memcpy(value + 32 - n, c, size_t(n));
        }
        pos += n;
    }
    if (pos >= length || input[pos] != 0x04) return SM2_ERR_DER_FORMAT;
    ++pos;
    if (pos >= length || input[pos] != 0x20) return SM2_ERR_DER_LENGTH;
    ++pos;
    if (pos + 32 > length) return SM2_ERR_DER_LENGTH;
    std::memcpy(cipher->M, input + pos, 32);
    pos += 32;
    if (pos >= length || input[pos] != 0x04) return SM2_ERR_DER_FORMAT;
    ++pos;
    int l = GetLength(input, length, pos);
    if (l < 0 || uint32_t(l) > kSm2MaxCipherText || pos + l != length) return SM2_ERR_DER_LENGTH;
    std::memcpy(cipher->C, input + pos, size_t(l));
    cipher->L = uint32_t(l);
    // The encoder writes an empty message as one 0x00 byte.
    return 0;
}

// Returns SM3(Z || message) when id, its length and the key are all given, and plain SM3(message)
// when all three are absent; a partial set gives null. Z ties the digest to the signer's id, the
// curve and the key.
uint8_t* SM2_Sm3Hash(const uint8_t* message, int length, const uint8_t* id, int idLength,
                     const ECCrefPublicKey* publicKey, uint8_t* digest)
{
    if (!digest || length < 0 || (!message && length > 0)) return nullptr;
    bool withId = id && idLength > 0 && publicKey;
    bool none = !id && idLength == 0 && !publicKey;
    if (!withId && !none) return nullptr;
    // Bounds of the work area the callers rely on.
    if (withId && (idLength + 194 > 8192 || idLength > 8191)) return nullptr;
    // The longest message is 8160 bytes, which together with the 32-byte Z makes 8192. The limit
    // is the same without an id.
    if (length + 32 > 8192) return nullptr;
    sm3_context ctx;
    Sm3Starts(&ctx);
    if (withId) {
        uint8_t z[32];
        Sm2Z(id, size_t(idLength), Tail(publicKey->x), Tail(publicKey->y), z);
        Sm3Update(&ctx, z, 32);
    }
    Sm3Update(&ctx, message, size_t(length));
    Sm3Finish(&ctx, digest);
    return digest;
}

// Computes Z alone. Refused arguments leave z untouched and nothing tells the caller. The longest
// id is 3902 bytes (4096 - 194), shorter than the 7998 that SM2_Sm3Hash takes.
void SM2_Sm3HashGall(const uint8_t* id, int idLength, const ECCrefPublicKey* publicKey, uint8_t* z)
{
    if (!id || idLength <= 0 || !publicKey || !z || idLength + 194 > 4096) return;
    Sm2Z(id, size_t(idLength), Tail(publicKey->x), Tail(publicKey->y), z);
}

// Streaming order is sm3_starts, then sm3_update as often as needed, then sm3_finish. A null
// context is ignored in these three.
void sm3_starts(sm3_context* ctx)
{
    if (ctx) Sm3Starts(ctx);
}

void sm3_update(sm3_context* ctx, const uint8_t* data, int length)
{
    if (ctx && length > 0) Sm3Update(ctx, data, size_t(length));
}

uint8_t* sm3_finish(sm3_context* ctx, uint8_t* digest)
{
    if (!ctx || !digest) return digest;
    Sm3Finish(ctx, digest);
    return digest;
}

// Runs a single 64-byte block into the chaining state. Nothing else of the context is passed on,
// so this does not replace sm3_update in a streamed hash.
void wc_sm3_compress_ex(sm3_context* ctx, const uint8_t* block)
{
    if (ctx && block) Sm3Compress(ctx->state, block);
}

uint8_t* sm3(const uint8_t* data, int length, uint8_t* digest)
{
    if (!digest || length < 0) return digest;
    Sm3(data, size_t(length), digest);
    return digest;
}

void sm3_hmac_starts(sm3_hmac_context* ctx, const uint8_t* key, int keyLength)
{
    // A null key or a length of 0 or less counts as an empty key, not as an error. The one-call
    // sm3_hmac applies the same rule, so both give the same code for such a key.
    if (ctx) Sm3HmacStarts(ctx, key, keyLength > 0 && key ? size_t(keyLength) : 0);
}

void sm3_hmac_update(sm3_hmac_context* ctx, const uint8_t* data, int length)
{
    if (ctx && length > 0) Sm3HmacUpdate(ctx, data, size_t(length));
}

uint8_t* sm3_hmac_finish(sm3_hmac_context* ctx, uint8_t* mac)
{
    if (ctx && mac) Sm3HmacFinish(ctx, mac);
    return mac;
}

uint8_t* sm3_hmac(const uint8_t* key, int keyLength, const uint8_t* data, int length, uint8_t* mac)
{
    if (!mac) return mac;
    Sm3Hmac(key, keyLength > 0 && key ? size_t(keyLength) : 0, data, length > 0 ? size_t(length) : 0, mac);
    return mac;
}

void sm3kdf(uint8_t* output, int length, const uint8_t* z, int zLength)
{
    // Refused arguments leave output unfilled without telling the caller, so the lengths must be
    // checked beforehand.
    if (!output || length <= 0 || zLength < 0) return;
    Sm3Kdf(output, size_t(length), z, size_t(zLength));
}

int genrandom(uint8_t* output, int length)
{
    if (!output || length < 0) return -1;
    return CRandomSource::Fill(output, size_t(length)) ? 0 : -1;
}

int SM2_GenKeyComponent1(void) { return 0; }
int SM2_GenKeyComponent2(void) { return 0; }
int SM2_KeyComponent1Sign(void) { return 0; }
int SM2_KeyComponent2Sign(void) { return 0; }
int SM2_KeyComponent3Sign(void) { return 0; }
int SM2_KeyComponent1Dec(void) { return SM2_ERR_DECRYPT; }
int SM2_KeyComponent2Dec(void) { return 0; }
int SM2_KeyComponent3Dec(void) { return 0; }
int sm3_file(void) { return 0; }

// Runs key, signature and cipher through their exported functions and stops at the first failure.
// It loads the default curve for the whole process, so a custom curve must be loaded again
// afterwards.
int SM2_Test(void)
{
    int rc = SM2_Init_ECCParameter();
    if (rc) {
        std::printf("SM2_Init_ECCParameter Error\n");
        return rc;
    }
    ECCrefPublicKey pub;
    ECCrefPrivateKey priv;
    if ((rc = SM2_GenerateKeyPair(&pub, &priv)) != 0) {
        std::printf("SM2_GenerateKeyPair Error\n");
        return rc;
    }
    // Holds each encoding in turn: 68 bytes for the key, up to 72 for the signature and up to 246
    // for the cipher.
    uint8_t der[300];
    int derLength = 0;
    ECCrefPublicKey pub2;
    EncodePublicKey(&pub, der, &derLength);
    // Comparing whole records works because both the producer and the decoder zero the bytes they
    // do not use.
    if (DecodePublicKey(&pub2, der, derLength) != 0 || std::memcmp(&pub, &pub2, sizeof(pub)) != 0) {
        std::printf("encode decode public error\n");
        return SM2_ERR_DER_FORMAT;
    }
    uint8_t data[136];
    std::memset(data, '0', sizeof(data));
    ECCSignature sig, sig2;
    if ((rc = SM2_Sign(0, &priv, data, 136, &sig)) != 0) {
        std::printf("SM2_Sign Error\n");
        return rc;
    }
    EncodeECCSignature(&sig, der, &derLength);
    if (DecodeECCSignature(&sig2, der, derLength) != 0 || std::memcmp(&sig, &sig2, sizeof(sig)) != 0) {
        std::printf("encode decode signature error\n");
        return SM2_ERR_DER_FORMAT;
    }
    if ((rc = SM2_Verify(0, &pub, data, 136, &sig)) != 0) {
        std::printf("SM2_Verify Error\n");
        return rc;
    }
    std::memset(data, '1', sizeof(data));
    ECCCipher cipher, cipher2;
    if ((rc = SM2_Encrypt(&pub, data, 136, &cipher)) != 0) {
        std::printf("SM2_Encrytp Error\n");
        return rc;
    }
    EncodeECCCipher(&cipher, der, &derLength);
    if (DecodeECCCipher(&cipher2, der, derLength) != 0 || std::memcmp(&cipher, &cipher2, sizeof(cipher)) != 0) {
        std::printf("encode decode cipher error\n");
        return SM2_ERR_DER_FORMAT;
    }
    uint8_t plain[136];
    int plainLength = 0;
    if ((rc = SM2_Decrypt(&priv, &cipher, plain, &plainLength)) != 0) {
        std::printf("SM2_Decrypt Error\n");
        return rc;
    }
    if (plainLength != 136 || std::memcmp(plain, data, 136) != 0) {
        std::printf("SM2_Decrypt Data Error\n");
        return 1;
    }
    std::printf("test sm2 loop = %d\n", 0);
    return 0;
}

} // extern "C"
