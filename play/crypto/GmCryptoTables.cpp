/*
 * Implements the function tables through which callers reach the GM cryptography: a general table,
 * an asymmetric table and reference-counted symmetric objects. The first two are created once and
 * shared, while each symmetric object has its own state and ends with its last Release. Work that
 * needs the device key or the server goes through the single key-server client; hashing, verifying
 * and public-key encryption run locally. Symmetric encryption takes its wrapping key from the
 * client's key record, whereas decryption takes it from the envelope the caller passes in.
 * Functions return 0 for success and a non-zero code otherwise.
 */
#include "GmCryptoTables.h"

#include "CRandomSource.h"
#include "GmPrint.h"
#include "Sm4.h"
#include "klplay/klplay_gm.h"

#include <cstring>
#include <list>
#include <mutex>
#include <new>
#include <shared_mutex>

namespace klplay {

namespace {

CKeyServerClient& Client() { return CKeyServerClient::Instance(); }

const uint8_t kCapabilities[10] = {0, 0, 1, 1, 1, 1, 1, 1, 1, 1};

std::shared_mutex g_storedLock;
uint8_t g_stored[32];

// ---- general table ----

int Control(GM_GENERAL_CRYPTO* table, const uint32_t* mode)
{
    if (!table || !mode) return -1;
    // Modes 0 and 1 are accepted and do nothing; only mode 2 goes on to delete the keys.
    if (*mode == 0 || *mode == 1) return 0;
    if (*mode != 2) return -1;
    if (!Client().deviceKeyValid) return -217;
    // The mutual check is skipped on a link that is already authenticated; here any non-zero
    // result stops the deletion.
    if (!Client().Link().authenticated) {
        int rc = Client().mutualCheck();
        if (rc) return rc;
    }
    return Client().deleteKeys();
}

int Status(GM_GENERAL_CRYPTO*, uint32_t* result)
{
    if (result) *result = 0;
    return 0;
}

int Capabilities(GM_GENERAL_CRYPTO*, uint8_t* output)
{
    if (!output) return -1;
    std::memcpy(output, kCapabilities, 10);
    return 0;
}

int GetStoredValue(GM_GENERAL_CRYPTO*, uint8_t* output, uint32_t* length)
{
    // On entry length is the room in output; fewer than 32 bytes is refused, as the value is
    // always copied whole.
    if (!output || !length || *length < 32) return -1;
    // Readers may run side by side but exclude SetStoredValue, so a half-written value is not
    // returned.
    std::shared_lock<std::shared_mutex> lock(g_storedLock);
    std::memcpy(output, g_stored, 32);
    *length = 32;
    return 0;
}

int ModuleInfo(GM_GENERAL_CRYPTO*, GmItem* name, GmItem* version)
{
    if (!name || !version) return -1;
    static const char kName[] = "ZEZ";
    static const char kVersion[] = "ZEZ.version.01.001";
    // The items point at static text, so they stay valid and the caller must not free them. The
    // lengths 3 and 18 leave out the terminating zero.
    name->data = reinterpret_cast<const uint8_t*>(kName);
    name->length = 3;
    version->data = reinterpret_cast<const uint8_t*>(kVersion);
    version->length = 18;
    return 0;
}

int SetStoredValue(GM_GENERAL_CRYPTO*, const uint8_t* data, uint32_t length)
{
    if (length > 32 || (!data && length)) return -1;
    std::unique_lock<std::shared_mutex> lock(g_storedLock);
    // Only the given bytes are replaced: setting 4 bytes keeps the other 28 as they were, and
    // length 0 changes nothing.
    if (length) std::memcpy(g_stored, data, length);
    return 0;
}

int Configure(GM_GENERAL_CRYPTO*, const gm_config* config, const char* serial)
{
    return Client().configureServer(config, serial);
}

int KeyLoaded(GM_GENERAL_CRYPTO* table, uint32_t* result)
{
    if (!table || !result) return -1;
    *result = Client().KeyRecord().loaded;
    return 0;
}

int InstallKey(GM_GENERAL_CRYPTO* table, const gm_key_record* record)
{
    // A record not marked as loaded is refused, so this call cannot be used to clear the key.
    if (!table || !record || record->loaded != 1) return -1;
    Client().InstallKeyRecord(*record);
    return 0;
}

// ---- asymmetric table ----

int GetPublicKey(GM_ASYMMETRIC_CRYPTO* table, uint8_t* output)
{
    if (!table || !output || !Client().configured) return -1;
    if (!Client().deviceKeyValid) {
        std::lock_guard<std::mutex> lock(Client().getPublicKeyLock);
        // Tested again under the lock, because another thread may have fetched the key while this
        // one waited; without it the server would be asked twice.
        if (!Client().deviceKeyValid) {
            int rc = Client().fetchDeviceKey();
            if (rc) return rc;
        }
    }
    ECCrefPublicKey key = Client().DeviceKey();
    // A 256-bit coordinate sits in the last 32 bytes of its field, hence the offset; the output is
    // x followed by y, 64 bytes in all.
    std::memcpy(output, key.x + 32, 32);
    std::memcpy(output + 32, key.y + 32, 32);
    return 0;
}

int RandomText(GM_ASYMMETRIC_CRYPTO*, uint8_t* output, const uint32_t* lengthIn)
{
    if (!output || !lengthIn) return -1;
    uint32_t length = *lengthIn;
    uint8_t* raw = new (std::nothrow) uint8_t[length ? length : 1];
    if (!raw) return -401;
    if (!CRandomSource::Fill(raw, length)) {
        delete[] raw;
        return -1;
    }
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve(size_t(length) * 4 / 3 + length / 48 + 8);
    int column = 0;
    auto put = [&](char c) {
        text += c;
        if (++column == 64) {
            text += '\n';
            column = 0;
        }
    };
    // The length counts output characters, so encoding stops once there are enough. For 100, 24
    // groups give 96 characters and one line break, 97 in all; the 25th brings it to 101, and the
    // first 100 are copied.
    for (uint32_t i = 0; i < length && text.size() < length; i += 3) {
        uint32_t v = uint32_t(raw[i]) << 16;
        if (i + 1 < length) v |= uint32_t(raw[i + 1]) << 8;
        if (i + 2 < length) v |= raw[i + 2];
        put(alphabet[(v >> 18) & 63]);
        put(alphabet[(v >> 12) & 63]);
        put(i + 1 < length ? alphabet[(v >> 6) & 63] : '=');
        put(i + 2 < length ? alphabet[v & 63] : '=');
    }
    // Each group of up to three raw bytes gives four characters, so text is never shorter than
    // length. No terminating zero is written.
    std::memcpy(output, text.data(), length);
    delete[] raw;
    return 0;
}

int Digest(GM_ASYMMETRIC_CRYPTO* table, const GmItem* items, uint32_t count, GmDigest* result)
{
    // Cleared before the checks, so a refused call does not leave an earlier digest marked valid.
    if (result) result->valid = 0;
    if (!table || !result || (!items && count)) return -1;
    sm3_context ctx;
    sm3_starts(&ctx);
    // The items are hashed as one run without separators: "ab" and "c" give the same digest as
    // "abc".
    for (uint32_t i = 0; i < count; ++i) sm3_update(&ctx, items[i].data, int(items[i].length));
    sm3_finish(&ctx, result->digest);
    result->valid = 1;
    return 0;
}

int DigestWithId(GM_ASYMMETRIC_CRYPTO* table, const GmItem* items, uint32_t count, const GmKeyAndId* key,
                 GmDigest* result)
{
    if (result) result->valid = 0;
    // SM2 hashes the identifier's length in bits as a 16-bit number: 8191 bytes are 65528 bits and
    // fit, 8192 would be 65536 and would not.
    if (!table || !result || !key || !key->id || !key->idLength || key->idLength > 8191 || (!items && count))
        return -1;
    ECCrefPublicKey pub{};
    pub.bits = 256;
    std::memcpy(pub.x + 32, key->x, 32);
    std::memcpy(pub.y + 32, key->y, 32);
    uint8_t z[32];
    Sm2Z(key->id, key->idLength, key->x, key->y, z);
    sm3_context ctx;
    sm3_starts(&ctx);
    // The value derived from the identifier and public key must come before the message; another
    // order gives a digest that other SM2 implementations would not match.
    sm3_update(&ctx, z, 32);
    for (uint32_t i = 0; i < count; ++i) sm3_update(&ctx, items[i].data, int(items[i].length));
    sm3_finish(&ctx, result->digest);
    result->valid = 1;
    return 0;
}

int Sign(GM_ASYMMETRIC_CRYPTO*, const GmItem* input, GmBuffer* output)
{
    if (!Client().configured) return -1;
    if (!Client().deviceKeyValid) return -202;
    if (!input || !input->data || !output || !output->data) return -1;
    int rc = Client().mutualCheck();
    // Only a negative result ends the call, unlike in Control, where a positive one does so too.
    if (rc < 0) return rc;
    ECCSignature sig;
    rc = Client().signExchange(input->data, input->length, &sig);
    if (rc) return rc;
    // Two DER integers of at most 33 bytes with their headers, plus the sequence header, take at
    // most 72 bytes.
    uint8_t der[80];
    int length = 0;
    EncodeECCSignature(&sig, der, &length);
    if (output->length && output->length < uint32_t(length)) return -213;
    std::memcpy(output->data, der, size_t(length));
    output->length = uint32_t(length);
    return 0;
}

int Verify(GM_ASYMMETRIC_CRYPTO* table, const uint8_t* publicKey, const GmItem* signature, const GmItem* digest)
{
    if (!table || !publicKey || !signature || !signature->data || !digest || !digest->data) return -1;
    ECCSignature sig;
    if (DecodeECCSignature(&sig, signature->data, int(signature->length)) != 0) return -1;
    ECCrefPublicKey pub{};
    pub.bits = 256;
    std::memcpy(pub.x + 32, publicKey, 32);
    std::memcpy(pub.y + 32, publicKey + 32, 32);
    int rc = SM2_Verify(1, &pub, digest->data, int(digest->length), &sig);
    // A failure code is shifted into this table's own range: 1 becomes 3695 and -1 becomes 3697.
    return rc ? 3696 - rc : 0;
}

int Encrypt(GM_ASYMMETRIC_CRYPTO* table, const uint8_t* publicKey, const GmItem* plain, GmBuffer* output)
{
    if (!table || !publicKey || !plain || !plain->data || !plain->length || !output || !output->data) return -1;
    // An early estimate that refuses a small buffer before any curve work: 16 bytes of plain text
    // need 122, 24 bytes need 132.
    uint32_t need = plain->length + (plain->length < 24 ? 106 : 108);
    if (output->length < need) return -213;
    if (plain->length > kSm2MaxCipherText) return -1;
    ECCrefPublicKey pub{};
    pub.bits = 256;
    std::memcpy(pub.x + 32, publicKey, 32);
    std::memcpy(pub.y + 32, publicKey + 32, 32);
    ECCCipher cipher;
    int rc = SM2_Encrypt(&pub, plain->data, int(plain->length), &cipher);
    if (rc) return 3696 - rc;
    uint8_t der[260];
    int length = 0;
    EncodeECCCipher(&cipher, der, &length);
    // The encoded length can differ from the estimate, since a DER integer with its top bit set
    // takes an extra zero byte, so the real length is tested before the copy.
    if (uint32_t(length) > output->length) return -213;
    std::memcpy(output->data, der, size_t(length));
    output->length = uint32_t(length);
    return 0;
}

int Decrypt(GM_ASYMMETRIC_CRYPTO*, const GmItem* cipherItem, GmBuffer* output)
{
    if (!Client().configured) return -1;
    if (!Client().deviceKeyValid) return -202;
    if (!cipherItem || !cipherItem->data || !output || !output->data) return -1;
    int rc = Client().mutualCheck();
    if (rc < 0) return rc;
    ECCCipher cipher;
    if (DecodeECCCipher(&cipher, cipherItem->data, int(cipherItem->length)) != 0) return -1;
    // The plain text is as long as the cipher's L bytes, so the room can be judged before any
    // decryption.
    if (output->length < cipher.L) return -214;
    // The collaborative decryption needs the client key share the library does not hold.
    GmPrintf("Dec first step failed!\n");
    return -215;
}

// ---- symmetric objects ----

std::mutex g_registryLock;
// Holds plain pointers without counting as a reference: an object enters at creation and leaves in
// its last Release.
std::list<GM_SYMMETRIC_CRYPTO*>* g_registry = nullptr;
uint32_t g_serial = 0;

int AddRef(GM_SYMMETRIC_CRYPTO* object)
{
    if (!object || !object->state) return -1;
    object->state->refs++;
    return 0;
}

int Release(GM_SYMMETRIC_CRYPTO* object)
{
    if (!object || !object->state) return -1;
    // Only the call that drops the count to zero goes on to destroy the object; the pointer must
    // not be used after that.
    if (--object->state->refs > 0) return 0;
    {
        std::lock_guard<std::mutex> lock(g_registryLock);
        if (g_registry) {
            uint32_t serial = object->state->serial;
            // The test reads the state of the listed objects, so this entry has to go before its
            // state is wiped and deleted.
            g_registry->remove_if([serial](GM_SYMMETRIC_CRYPTO* o) { return o->state->serial == serial; });
        }
    }
    // The content key does not outlive the object.
    std::memset(object->state, 0, sizeof(*object->state));
    delete object->state;
    delete object;
    return 0;
}

// Recovers the content key from its wrapped form. Mode 2 is OFB, which needs the encryption key
// schedule in both directions; mode 3 deciphers a single block and ignores iv. Other modes return
// false and leave key unwritten.
bool Unwrap(uint32_t wrapMode, const uint8_t kek[16], const uint8_t iv[16], const uint8_t wrapped[16], uint8_t key[16])
{
    sm4_context ctx;
    if (wrapMode == 2) {
        sm4_set_encrypt_key(kek, &ctx);
        sm4_ofb(16, &ctx, iv, wrapped, key);
        return true;
    }
    if (wrapMode == 3) {
        sm4_set_decrypt_key(kek, &ctx);
        sm4_crypt_block(&ctx, wrapped, key);
        return true;
    }
    return false;
}

int SymDecrypt(GM_SYMMETRIC_CRYPTO* object, const GmItem* input, uint8_t** output, const gm_envelope* env)
{
    if (!object || !object->state || !object->state->valid || !input || !output || !*output || !env) return -1;
    // All three parts must be marked present. SymEncrypt does not fill in kek or its flag, so the
    // caller has to supply them before passing its envelope here.
    if (env->ivPresent != 1 || env->wrappedPresent != 1 || env->kekPresent != 1) return -1;
    if (!input->data && input->length) return -1;
    uint8_t key[16];
    // The key comes from the envelope, not from the object's contentKey, so an object can open
    // what another one with the same modes has sealed.
    if (!Unwrap(object->state->wrapMode, env->kek, env->iv, env->wrappedKey, key)) return -1;
    if (object->state->contentMode != 2) return -1;
    sm4_context ctx;
    sm4_set_encrypt_key(key, &ctx);
    // OFB combines the data with a key stream, so the same call encrypts and decrypts, and the
    // output is exactly as long as the input.
    sm4_ofb(input->length, &ctx, env->iv, input->data, *output);
    std::memset(key, 0, sizeof(key));
    return 0;
}

int SymEncrypt(GM_SYMMETRIC_CRYPTO* object, const GmItem* input, uint8_t** output, const uint32_t* renew,
               gm_envelope* env)
{
    if (!object || !object->state || !object->state->valid || !input || !output || !*output || !renew || !env)
        return -1;
    if (!input->data && input->length) return -1;
    gm_symmetric_state* st = object->state;
    // renew[0] asks for a new IV and renew[1] for a new content key. With neither set, the stored
    // pair is used again and gives the same OFB key stream, so the caller must choose them per
    // message.
    if (renew[0] == 1 && !CRandomSource::Fill(st->iv, 16)) return -1;
    if (renew[1] == 1 && !CRandomSource::Fill(st->contentKey, 16)) return -1;
    gm_key_record session = Client().KeyRecord();
    std::memcpy(env->keyId, session.keyId, 32);
    const uint8_t one[4] = {1, 0, 0, 0};
    // Bytes 20 to 23 of the copied key id are overwritten with 1, lowest byte first; the client's
    // record itself is unchanged.
    std::memcpy(env->keyId + 20, one, 4);
    env->ivPresent = 0;
    // The IV is published when either layer uses OFB; with wrap mode 3 and content mode 2 only the
    // content needs it.
    if (st->wrapMode == 2 || st->contentMode == 2) {
        std::memcpy(env->iv, st->iv, 16);
        env->ivPresent = 1;
    }
    sm4_context ctx;
    if (st->wrapMode == 3) {
        sm4_set_encrypt_key(session.kek, &ctx);
        sm4_crypt_block(&ctx, st->contentKey, env->wrappedKey);
    } else if (st->wrapMode == 2) {
        sm4_set_encrypt_key(session.kek, &ctx);
        sm4_ofb(16, &ctx, env->iv, st->contentKey, env->wrappedKey);
    } else {
        return -1;
    }
    env->wrappedPresent = 1;
    // The content mode is tested late, so on this failure the envelope is already partly filled
    // and must be ignored.
    if (st->contentMode != 2) return -1;
    sm4_set_encrypt_key(st->contentKey, &ctx);
    sm4_ofb(input->length, &ctx, env->iv, input->data, *output);
    return 0;
}

} // namespace

int getGMGeneralCrypto(void*, GM_GENERAL_CRYPTO** table)
{
    static std::mutex lock;
    static GM_GENERAL_CRYPTO* instance = nullptr;
    if (!table) return -1;
    // Held over test and creation, so two first callers cannot build two tables; the one instance
    // is shared and not for the caller to free.
    std::lock_guard<std::mutex> hold(lock);
    if (!instance) {
        instance = new (std::nothrow) GM_GENERAL_CRYPTO{nullptr,    Control, Status,  Capabilities,
                                                        GetStoredValue, ModuleInfo, SetStoredValue, Configure,
                                                        nullptr,    KeyLoaded, InstallKey};
        if (!instance) return -401;
    }
    *table = instance;
    return 0;
}

int getGMAsymmetricCrypto2(void*, GM_ASYMMETRIC_CRYPTO** table)
{
    static std::mutex lock;
    static GM_ASYMMETRIC_CRYPTO* instance = nullptr;
    if (!table) return -1;
    std::lock_guard<std::mutex> hold(lock);
    if (!instance) {
        instance = new (std::nothrow)
            GM_ASYMMETRIC_CRYPTO{nullptr, GetPublicKey, RandomText, Digest, DigestWithId, Sign, Verify, Encrypt, Decrypt};
        if (!instance) return -401;
        // Runs once, still under the lock, so no caller holds the table before the curve
        // parameters are set up.
        SM2_Init_ECCParameter();
    }
    *table = instance;
    return 0;
}

int getGMSymmetricCrypto(uint8_t wrapMode, uint8_t contentMode, GM_SYMMETRIC_CRYPTO** object)
{
    if (!object) return -1;
    auto* state = new (std::nothrow) gm_symmetric_state{};
    auto* obj = new (std::nothrow) GM_SYMMETRIC_CRYPTO{state, AddRef, Release, SymEncrypt, SymDecrypt};
    // Either allocation may have failed; deleting a null pointer does nothing, so both can be
    // released without asking which.
    if (!state || !obj) {
        delete state;
        delete obj;
        return -401;
    }
    // An IV is drawn only if one of the modes uses it, otherwise it keeps the zeros from
    // initialisation. The modes themselves are not checked here; unsupported ones fail at
    // encryption or decryption.
    if (!CRandomSource::Fill(state->contentKey, 16) ||
        ((wrapMode == 2 || contentMode == 2) && !CRandomSource::Fill(state->iv, 16))) {
        delete state;
        delete obj;
        return -1;
    }
    // The caller starts with this one reference and gives it back through Release.
    state->refs = 1;
    state->valid = 1;
    state->wrapMode = wrapMode;
    state->contentMode = contentMode;
    {
        std::lock_guard<std::mutex> lock(g_registryLock);
        if (!g_registry) g_registry = new (std::nothrow) std::list<GM_SYMMETRIC_CRYPTO*>;
        if (!g_registry) {
            delete state;
            delete obj;
            return -401;
        }
        // Numbered under the registry lock, so simultaneous creations get different serials, by
        // which Release finds its entry.
        state->serial = ++g_serial;
        g_registry->push_back(obj);
    }
    *object = obj;
    return 0;
}

size_t GmSymmetricObjectCount()
{
    std::lock_guard<std::mutex> lock(g_registryLock);
    // The list is made with the first object, so before that the count is 0.
    return g_registry ? g_registry->size() : 0;
}

void sm4_transport_crypt(size_t length, const uint8_t* input, uint8_t* output)
{
    CKeyServerClient::Instance().TransportCrypt(length, input, output);
}

} // namespace klplay
