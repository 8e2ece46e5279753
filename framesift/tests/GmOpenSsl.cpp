/*
 * Implements a table of SM2, SM3 and SM4 operations on OpenSSL, and gives tests the helpers that
 * produce matching encrypted data, signatures and digests. GmOperationsScope installs a table, or
 * none, and puts the former one back when it ends. Both the table and the helpers run SM4 through
 * Cipher and hash with Sm3WithId, while Sign leaves the id hashing to OpenSSL, so a verified
 * signature also confirms Sm3WithId. Table functions return 0 for success. The last functions
 * build the bytes of SVAC units.
 */
#include "GmOpenSsl.h"

#include "TestSupport.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <cstring>

using Tarvo::FrameSift::FS_GM_OPERATIONS;
using Tarvo::FrameSift::FS_GM_PARAMS;

namespace fstest {

namespace {

// Runs one whole SM4 operation in either direction. An empty result means failure, so callers
// compare the size with what they expect.
Bytes Cipher(const char* name, bool encrypt, const Bytes& key, const Bytes* iv, const uint8_t* data, size_t length)
{
    Bytes out(length + 32);
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, m = 0;
    bool ok = cipher && ctx && EVP_CipherInit_ex2(ctx, cipher, key.data(), iv ? iv->data() : nullptr, encrypt ? 1 : 0, nullptr);
    // Without this, encrypting a 16-byte key in ECB would give 32 bytes, and decrypting would look
    // for padding that is not there. In exchange, ECB input must be a multiple of 16 bytes.
    if (ok) EVP_CIPHER_CTX_set_padding(ctx, 0);
    ok = ok && EVP_CipherUpdate(ctx, out.data(), &n, data, static_cast<int>(length)) &&
         EVP_CipherFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    if (!ok) return {};
    out.resize(static_cast<size_t>(n + m));
    return out;
}

Bytes Sm3(const Bytes& data)
{
    Bytes out(32);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sm3(), nullptr);
    return out;
}

// Always 32 bytes, big-endian with leading zeros kept, since the id hash needs fixed-width
// numbers.
Bytes BnBytes(const BIGNUM* v)
{
    Bytes out(32);
    BN_bn2binpad(v, out.data(), 32);
    return out;
}

struct Session {
    uint8_t keyAlgorithm;
    uint8_t dataAlgorithm;
};

// Accepts a record only if the 32-bit flag at offset 48 is 1, so the record must have at least 52
// bytes. Nothing is stored: Decrypt takes its keys from the parameters of each call.
int SetKeyRecord(const uint8_t* record)
{
    uint32_t flag = 0;
    std::memcpy(&flag, record + 48, 4);
    return flag == 1 ? 0 : -1;
}

// The session holds just the two algorithm codes. The caller owns it and must hand it to
// ReleaseSession.
int CreateSession(uint8_t keyAlgorithm, uint8_t dataAlgorithm, void** session)
{
    *session = new Session{keyAlgorithm, dataAlgorithm};
    return 0;
}

// Unwraps the content key with the key-encryption key, then decrypts the data with it. An
// unsupported key algorithm leaves the key empty and is caught by the size check. The result is
// built apart and copied at the end, so input and output may be the same buffer, and a failure
// leaves the output untouched.
int Decrypt(void* session, const uint8_t* input, uint32_t length, uint8_t* output, const FS_GM_PARAMS* p)
{
    const Session* s = static_cast<Session*>(session);
    if (p->ivPresent != 1 || p->wrappedPresent != 1 || p->kekPresent != 1) return -1;
    const Bytes kek(p->kek, p->kek + 16);
    const Bytes iv(p->iv, p->iv + 16);
    Bytes key;
    if (s->keyAlgorithm == 3) key = Cipher("SM4-ECB", false, kek, nullptr, p->wrappedKey, 16);
    else if (s->keyAlgorithm == 2) key = Cipher("SM4-OFB", false, kek, &iv, p->wrappedKey, 16);
    if (key.size() != 16 || s->dataAlgorithm != 2) return -1;
    const Bytes plain = Cipher("SM4-OFB", false, key, &iv, input, length);
    if (plain.size() != length) return -1;
    std::memcpy(output, plain.data(), length);
    return 0;
}

int ReleaseSession(void* session)
{
    delete static_cast<Session*>(session);
    return 0;
}

int HashWithId(const uint8_t* data, uint32_t length, const uint8_t* publicKey, const uint8_t* id, uint32_t idLength,
               uint8_t* digest)
{
    const Bytes d = Sm3WithId(Bytes(data, data + length), Bytes(publicKey, publicKey + 64),
                              std::string(reinterpret_cast<const char*>(id), idLength));
    std::memcpy(digest, d.data(), 32);
    return 0;
}

// Puts the byte 4, the mark of an uncompressed point, before the 64 raw bytes, as OpenSSL expects.
// Returns null if the key cannot be made; otherwise the caller frees it.
EVP_PKEY* PublicKeyOf(const uint8_t* publicKey)
{
    uint8_t point[65];
    point[0] = 4;
    std::memcpy(point + 1, publicKey, 64);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* key = nullptr;
    if (ctx && EVP_PKEY_fromdata_init(ctx) > 0) EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return key;
}

// The digest already includes the id hash, so it is verified as it is; a digest-verify call would
// hash it once more. Gives 0 for a good signature, 1 for a bad one or an OpenSSL error, and -1 if
// the public key cannot be used.
int Verify(const uint8_t* publicKey, const uint8_t* signature, uint32_t length, const uint8_t* digest,
           uint32_t digestLength)
{
    EVP_PKEY* key = PublicKeyOf(publicKey);
    if (!key) return -1;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    int r = -1;
    if (ctx && EVP_PKEY_verify_init(ctx) > 0) r = EVP_PKEY_verify(ctx, signature, length, digest, digestLength);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    return r == 1 ? 0 : 1;
}

// Filled by position, so the order must follow the fields of FS_GM_OPERATIONS.
const FS_GM_OPERATIONS kOperations{SetKeyRecord, CreateSession, Decrypt, ReleaseSession, HashWithId, Verify};

} // namespace

const FS_GM_OPERATIONS* OpenSslGmOperations() { return &kOperations; }

// The former table is read before the new one is set, so nested scopes restore correctly as they
// end in reverse order.
GmOperationsScope::GmOperationsScope(const FS_GM_OPERATIONS* ops) : m_old(Tarvo::FrameSift::GmOperations())
{
    Tarvo::FrameSift::SetGmOperations(ops);
}

GmOperationsScope::~GmOperationsScope() { Tarvo::FrameSift::SetGmOperations(m_old); }

// OFB only XORs a key stream onto the data, so the same call also decrypts, and the length stays
// the same.
Bytes Sm4Ofb(const Bytes& key, const Bytes& iv, const Bytes& data)
{
    return Cipher("SM4-OFB", true, key, &iv, data.data(), data.size());
}

Bytes Sm4EcbEncrypt(const Bytes& key, const Bytes& data)
{
    return Cipher("SM4-ECB", true, key, nullptr, data.data(), data.size());
}

Sm2Key::Sm2Key() : m_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2")) {}

Sm2Key::~Sm2Key() { EVP_PKEY_free(static_cast<EVP_PKEY*>(m_key)); }

// Drops the leading format byte of the 65-byte point and returns the two 32-byte coordinates, or
// nothing if the length is not 65.
Bytes Sm2Key::PublicKey() const
{
    uint8_t point[65] = {};
    size_t n = 0;
    EVP_PKEY_get_octet_string_param(static_cast<EVP_PKEY*>(m_key), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &n);
    return n == 65 ? Bytes(point + 1, point + 65) : Bytes();
}

Bytes Sm2Key::Sign(const Bytes& message, const std::string& id) const
{
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(static_cast<EVP_PKEY*>(m_key), nullptr);
    Bytes sig(128);
    size_t n = sig.size();
    // The id has to be set before the signing starts, because it goes into the hash ahead of the
    // message.
    bool ok = md && pctx && EVP_PKEY_CTX_set1_id(pctx, id.data(), id.size()) > 0;
    if (ok) {
        EVP_MD_CTX_set_pkey_ctx(md, pctx);
        ok = EVP_DigestSignInit(md, nullptr, EVP_sm3(), nullptr, static_cast<EVP_PKEY*>(m_key)) > 0 &&
             EVP_DigestSign(md, sig.data(), &n, message.data(), message.size()) > 0;
    }
    // The digest context does not own a key context that was set on it, so both are freed here.
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(pctx);
    if (!ok) return {};
    // The encoded signature varies in length, so the buffer is cut to what was written.
    sig.resize(n);
    return sig;
}

// Computes SM3(Z + data), where Z is the SM3 of the id's length in bits, the id, the curve's a, b
// and generator, and the public key. For a 16-character id the length is 128, written as 0x00
// 0x80, and Z is taken over 2 + 16 + 128 + 64 = 210 bytes.
Bytes Sm3WithId(const Bytes& data, const Bytes& publicKey, const std::string& id)
{
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *gx = BN_new(), *gy = BN_new();
    EC_GROUP_get_curve(group, p, a, b, nullptr);
    EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), gx, gy, nullptr);
    Bytes z;
    const uint16_t bits = static_cast<uint16_t>(id.size() * 8);
    z.push_back(static_cast<uint8_t>(bits >> 8));
    z.push_back(static_cast<uint8_t>(bits));
    z.insert(z.end(), id.begin(), id.end());
    for (const BIGNUM* v : {a, b, gx, gy}) {
        const Bytes part = BnBytes(v);
        z.insert(z.end(), part.begin(), part.end());
    }
    z.insert(z.end(), publicKey.begin(), publicKey.end());
    Bytes m = Sm3(z);
    m.insert(m.end(), data.begin(), data.end());
    BN_free(p);
    BN_free(a);
    BN_free(b);
    BN_free(gx);
    BN_free(gy);
    EC_GROUP_free(group);
    return Sm3(m);
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The type sits above two flag bits: type 9 gives 0x24 with no flags and 0x26 when encrypted.
uint8_t SvacHeader(int type, bool encrypted, bool signedUnit)
{
    return static_cast<uint8_t>((type << 2) | (encrypted ? 2 : 0) | (signedUnit ? 1 : 0));
}

// The fields after the header byte take 12 bits, so everything from the first length on lies half
// a byte off alignment and has to go through the bit writer. Lengths are stored less one (16 as
// 15, 20 as 19), so each part must have 1 to 256 bytes.
Bytes SvacSecurityUnit(const Bytes& wrapped, const Bytes& id, const Bytes& iv)
{
    BitWriter w;
    w.Put(SvacHeader(9, false, false), 8);
    w.Put(1, 1);
    w.Put(0, 1);
    w.Put(1, 4);
    w.Put(1, 1);
    w.Put(1, 1);
    w.Put(1, 4);
    w.Put(static_cast<uint32_t>(wrapped.size() - 1), 8);
    for (uint8_t b : wrapped) w.Put(b, 8);
    w.Put(static_cast<uint32_t>(id.size() - 1), 8);
    for (uint8_t b : id) w.Put(b, 8);
    w.Put(static_cast<uint32_t>(iv.size() - 1), 8);
    for (uint8_t b : iv) w.Put(b, 8);
    return Cat({{0, 0, 0, 1}, w.b});
}

} // namespace fstest
