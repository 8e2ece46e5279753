// Stream security: cipher and hash objects of the type tables, and the security
// parameter set. DES comes from the foundation's implementation, AES and the digests
// from OpenSSL's libcrypto.
#include "security.h"

#include <openssl/evp.h>

#include <cstring>
#include <new>

#include "bitstream.h"
#include "context.h"
#include "mem.h"
#include "svac/SvacDec.h"
#include "utils/CAesEcb.h"
#include "utils/CTripleDes.h"

namespace {

// ---- DES ---------------------------------------------------------------------------

struct DesSchedule {
    Tarvo::Utils::CTripleDes* des;
};

// Tells whether k matches a listed key in all eight bytes. The lowest bit of a DES key byte is
// parity and does not enter the cipher, so both sides are masked with 0xFE: 0x1E and 0x1F count as
// the same byte.
bool des_weak(const uint8_t k[8])
{
    static const uint8_t weak[16][8] = {
        {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01},
        {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
        {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1},
        {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E},
        {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E},
        {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
        {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1},
        {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
        {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE},
        {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
        {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1},
        {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
        {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE},
        {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
        {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE},
        {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1},
    };
    for (const auto& w : weak) {
        bool same = true;
        for (int i = 0; i < 8 && same; ++i)
            same = (w[i] & 0xFE) == (k[i] & 0xFE);
        if (same)
            return true;
    }
    return false;
}

void des_release(void* schedule)
{
    auto* s = static_cast<DesSchedule*>(schedule);
    delete s->des;
    s->des = nullptr;
}

// A wrong length is reported, then the key is cut to 8 bytes or filled up with zeros: 5 bytes land
// in k[0] to k[4], and k[5] to k[7] stay 0. A weak key is reported too, and still installed.
void des_set_key(void* schedule, const uint8_t* key, int32_t length)
{
    if (length != 8)
        svac_print("DES: key len %d error\n", length);
    uint8_t k[8] = {};
    std::memcpy(k, key, size_t(length < 8 ? (length < 0 ? 0 : length) : 8));
    if (des_weak(k))
        svac_print("DES: weak key was set\n");
    // The old object goes first, since the assignment below would lose its only pointer. When the
    // nothrow allocation fails, des is null, which svac_cipher_set_key reads as not keyed.
    des_release(schedule);
    static_cast<DesSchedule*>(schedule)->des =
        new (std::nothrow) Tarvo::Utils::CTripleDes(k, 8, Tarvo::Utils::CTripleDes::blockSingle);
}

void des_encrypt(const void* schedule, uint8_t* out, const uint8_t* in)
{
    auto* s = static_cast<const DesSchedule*>(schedule);
    if (s->des)
        s->des->encrypt(out, in, 8);
}

void des_decrypt_blocks(const void* schedule, uint8_t* out, const uint8_t* in, int32_t blocks)
{
    auto* s = static_cast<const DesSchedule*>(schedule);
    // Without a key object the output stays untouched. The test on blocks keeps a negative count
    // from turning into a huge size_t.
    if (s->des && blocks > 0)
        s->des->decrypt(out, in, size_t(blocks) * 8);
}

void des_decrypt(const void* schedule, uint8_t* out, const uint8_t* in)
{
    des_decrypt_blocks(schedule, out, in, 1);
}

// ---- AES ---------------------------------------------------------------------------

// The schedule holds the suite's one AES-ECB core; zeroed storage means no key.
struct AesSchedule {
    Tarvo::Utils::CAesEcb* aes;
};

void aes_release(void* schedule)
{
    auto* s = static_cast<AesSchedule*>(schedule);
    delete s->aes;
    s->aes = nullptr;
}

void aes_set_key(void* schedule, const uint8_t* key, int32_t length)
{
    // Dropping the old object before the length test means that a refused key leaves aes null
    // instead of keeping the previous key in force.
    aes_release(schedule);
    if (length != 16 && length != 24 && length != 32) {
        svac_print("AES: key len %d error, must 16, 24 or 32 bytes\n", length);
        return;
    }
    auto* s = static_cast<AesSchedule*>(schedule);
    s->aes = new (std::nothrow) Tarvo::Utils::CAesEcb;
    if (!s->aes || !s->aes->SetKey(key, size_t(length)))
        aes_release(schedule);
}

void aes_encrypt(const void* schedule, uint8_t* out, const uint8_t* in)
{
    auto* s = static_cast<const AesSchedule*>(schedule);
    if (s->aes)
        s->aes->Encrypt(in, 16, out);
}

void aes_decrypt_blocks(const void* schedule, uint8_t* out, const uint8_t* in, int32_t blocks)
{
    auto* s = static_cast<const AesSchedule*>(schedule);
    // CAesEcb takes the input first and the output last, while CTripleDes takes the output first;
    // both lengths count bytes.
    if (s->aes && blocks > 0)
        s->aes->Decrypt(in, size_t(blocks) * 16, out);
}

void aes_decrypt(const void* schedule, uint8_t* out, const uint8_t* in)
{
    aes_decrypt_blocks(schedule, out, in, 1);
}

// ---- Digests -------------------------------------------------------------------------

struct DigestContext {
    EVP_MD_CTX* md;
};

// The digest getter is a template argument, so each one yields a plain function whose pointer fits
// the hash table. The EVP context is made on the first call and reused afterwards; if it cannot be
// made, update and final do nothing.
template <const EVP_MD* (*Md)()>
void digest_init(void* context)
{
    auto* c = static_cast<DigestContext*>(context);
    if (!c->md)
        c->md = EVP_MD_CTX_new();
    if (c->md)
        EVP_DigestInit_ex(c->md, Md(), nullptr);
}

void digest_update(void* context, const uint8_t* data, uint32_t length)
{
    auto* c = static_cast<DigestContext*>(context);
    if (c->md)
        EVP_DigestUpdate(c->md, data, length);
}

// The buffer needs room for the full digest, from 16 bytes for MD5 to 64 for SHA-512; len is not
// handed on. The context must be initialised again before it takes another message.
void digest_final(void* context, uint8_t* digest)
{
    auto* c = static_cast<DigestContext*>(context);
    unsigned len = 0;
    if (c->md)
        EVP_DigestFinal_ex(c->md, digest, &len);
}

void digest_release(void* context)
{
    auto* c = static_cast<DigestContext*>(context);
    EVP_MD_CTX_free(c->md);
    c->md = nullptr;
}

constexpr int32_t kDigestCtx = int32_t(sizeof(DigestContext));

} // namespace

// Indexed by the stream's encryption type. The empty entry 0 has a block size of 0, by which
// svac_cipher_make recognises a type without an implementation.
const SVAC_CipherDesc svac_cipher_table[3] = {
    {},
    {int32_t(sizeof(DesSchedule)), 8, 8, 8, des_set_key, des_encrypt, des_decrypt,
     des_decrypt_blocks, des_release},
    {int32_t(sizeof(AesSchedule)), 16, 16, 32, aes_set_key, aes_encrypt, aes_decrypt,
     aes_decrypt_blocks, aes_release},
};

// Indexed by the stream's hash type; svac_hash_make refuses the empty last entry through its
// digest size of 0.
const SVAC_HashDesc svac_hash_table[7] = {
    {kDigestCtx, 16, digest_init<EVP_md5>, digest_update, digest_final, digest_release},
    {kDigestCtx, 20, digest_init<EVP_sha1>, digest_update, digest_final, digest_release},
    {kDigestCtx, 28, digest_init<EVP_sha224>, digest_update, digest_final, digest_release},
    {kDigestCtx, 32, digest_init<EVP_sha256>, digest_update, digest_final, digest_release},
    {kDigestCtx, 48, digest_init<EVP_sha384>, digest_update, digest_final, digest_release},
    {kDigestCtx, 64, digest_init<EVP_sha512>, digest_update, digest_final, digest_release},
    {},
};

SVAC_Cipher* svac_cipher_make(int type)
{
    if (type < 0 || type > 2)
        return nullptr;
    const SVAC_CipherDesc* d = &svac_cipher_table[type];
    if (d->block_size == 0) {
        svac_print("unimplemented encryption type: %d\n", type);
        return nullptr;
    }
    // Zeroed memory matters here: set_key deletes the old key object first, so the schedule must
    // start with a null pointer, and svac_cipher_free tests the schedule pointer when it cleans up
    // a partly built cipher.
    auto* c = static_cast<SVAC_Cipher*>(svac_mallocz(sizeof(SVAC_Cipher)));
    if (!c)
        return nullptr;
    c->desc = d;
    c->in_block = static_cast<uint8_t*>(svac_mallocz(uint32_t(d->block_size)));
    c->out_block = static_cast<uint8_t*>(svac_mallocz(uint32_t(d->block_size)));
    c->schedule = svac_mallocz(uint32_t(d->schedule_size));
    if (!c->in_block || !c->out_block || !c->schedule) {
        svac_cipher_free(&c);
        return nullptr;
    }
    return c;
}

void svac_cipher_set_key(SVAC_Cipher* c, const uint8_t* key, int32_t length)
{
    if (!c)
        return;
    c->desc->set_key(c->schedule, key, length);
    // A refused key leaves no schedule behind.
    c->keyed = length >= c->desc->min_key && length <= c->desc->max_key;
    // For both implemented ciphers the key object's existence overrides the range test above. A
    // 20-byte AES key lies within 16 to 32 but makes no object, so keyed ends up false; a 5-byte
    // DES key fails the range but is padded, so keyed ends up true.
    if (c->desc == &svac_cipher_table[1])
        c->keyed = static_cast<DesSchedule*>(c->schedule)->des != nullptr;
    else if (c->desc == &svac_cipher_table[2])
        c->keyed = static_cast<AesSchedule*>(c->schedule)->aes != nullptr;
}

void svac_cipher_decrypt(SVAC_Cipher* c, uint8_t* dst, const uint8_t* src, int32_t length)
{
    if (!c || length <= 0)
        return;
    // Without a key the payload passes through unchanged; memmove allows the two buffers to
    // overlap.
    if (!c->keyed) {
        if (dst != src)
            std::memmove(dst, src, size_t(length));
        return;
    }
    const int32_t b = c->desc->block_size;
    const int32_t whole = length / b;
    c->desc->decrypt_blocks(c->schedule, dst, src, whole);
    const int32_t r = length - whole * b;
    // A tail shorter than a block goes through the scratch blocks, so it neither reads past src
    // nor writes past dst. With AES and 20 bytes, whole is 1 and r is 4: the last 4 bytes are
    // filled up with 12 zeros, decrypted as one block, and the first 4 bytes of the result are
    // stored.
    if (r > 0) {
        std::memset(c->in_block, 0, size_t(b));
        std::memcpy(c->in_block, src + whole * b, size_t(r));
        c->desc->decrypt(c->schedule, c->out_block, c->in_block);
        std::memcpy(dst + whole * b, c->out_block, size_t(r));
    }
}

SVAC_Hash* svac_hash_make(int type)
{
    if (type < 0 || type > 6)
        return nullptr;
    const SVAC_HashDesc* d = &svac_hash_table[type];
    if (d->digest_size == 0) {
        svac_print("unimplemented hash type: %d\n", type);
        return nullptr;
    }
    auto* h = static_cast<SVAC_Hash*>(svac_mallocz(sizeof(SVAC_Hash)));
    if (!h)
        return nullptr;
    h->desc = d;
    h->context = svac_mallocz(uint32_t(d->context_size));
    if (!h->context)
        svac_freep(&h);
    return h;
}

void* svac_signer_make(int type)
{
    if (type >= 0 && type <= 2)
        svac_print("unimplemented sign type: %d\n", type);
    return nullptr;
}

void svac_cipher_free(SVAC_Cipher** c)
{
    if (!c || !*c)
        return;
    SVAC_Cipher* p = *c;
    if (p->schedule) {
        // The release must run while the schedule still holds the key object's pointer; clearing
        // the storage first would leak that object.
        p->desc->release(p->schedule);
        std::memset(p->schedule, 0, size_t(p->desc->schedule_size));
    }
    svac_free(p->schedule);
    svac_free(p->in_block);
    svac_free(p->out_block);
    svac_free(p);
    *c = nullptr;
}

void svac_hash_free(SVAC_Hash** h)
{
    if (!h || !*h)
        return;
    if ((*h)->context)
        (*h)->desc->release((*h)->context);
    svac_free((*h)->context);
    svac_freep(h);
}

// Reads one security parameter set into ctx->sec, then brings the cipher, hash and signer objects
// into line with it. Fields whose flag is off are not read and keep their earlier values. An
// object is rebuilt only when its type differs from the one in the matching made_for field, so a
// repeated set reuses it.
int svac_parse_security(SVAC_Context* ctx)
{
    SVAC_Bitstream* bs = &ctx->bs;
    SVAC_Security* sec = &ctx->sec;
    sec->encryption_flag = int32_t(svac_read_bits(bs, 1));
    sec->authentication_flag = int32_t(svac_read_bits(bs, 1));
    if (sec->encryption_flag) {
        // Returns before the type and the rest of the set are read, although both flags are
        // already stored.
        if (sec->key_length == 0)
            return SVAC_ERR_NO_KEY;
        sec->encryption_type = int32_t(svac_read_bits(bs, 4));
    }
    if (sec->authentication_flag) {
        sec->hash_type = int32_t(svac_read_bits(bs, 4));
        for (int i = 0; i < 4; ++i)
            sec->auth_flags[i] = int32_t(svac_read_bits(bs, 1));
        sec->sign_type = int32_t(svac_read_bits(bs, 4));
        if (sec->sign_type != 0) {
            // The stream holds these values minus one: 0 to 255 become 1 to 256.
            sec->sign_param_1 = int32_t(svac_read_bits(bs, 8)) + 1;
            sec->sign_param_2 = int32_t(svac_read_bits(bs, 8)) + 1;
        }
    }
    if (sec->encryption_flag && sec->encryption_type != sec->cipher_made_for) {
        svac_cipher_free(&sec->cipher);
        SVAC_Cipher* c = svac_cipher_make(sec->encryption_type);
        if (c) {
            svac_cipher_set_key(c, sec->key, sec->key_length);
            if (c->keyed) {
                sec->cipher = c;
                sec->cipher_made_for = sec->encryption_type;
            } else {
                // A key the cipher refused makes no object: payloads stay as they are,
                // and the next security set tries again with the key then in force.
                svac_cipher_free(&c);
                // The type is read from 4 bits and lies in 0 to 15, so -1 matches none of them and
                // forces the new attempt.
                sec->cipher_made_for = -1;
            }
        }
    }
    if (sec->authentication_flag) {
        bool made = true;
        if (sec->hash_type != sec->hash_made_for) {
            svac_hash_free(&sec->hash_b);
            sec->hash_b = svac_hash_make(sec->hash_type);
            if (!sec->hash_b) {
                made = false;
            } else {
                svac_hash_free(&sec->hash_a);
                sec->hash_a = svac_hash_make(sec->hash_type);
                sec->hash_made_for = sec->hash_type;
            }
        }
        if (made && sec->sign_type != sec->signer_made_for) {
            sec->signer = svac_signer_make(sec->sign_type);
            sec->signer_made_for = sec->sign_type;
        }
    }
    // Running out of data is checked once, after the reads, so on this error ctx->sec has already
    // been updated.
    return svac_bs_exhausted(bs) ? SVAC_ERR_OUT_OF_DATA : 0;
}
