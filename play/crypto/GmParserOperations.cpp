/*
 * Adapts the module's GM tables to the operations record that the stream parser calls. Key
 * records, digests and signature checks fetch the shared table on each call, while a session is an
 * opaque pointer to a symmetric object that CreateSession hands out and Decrypt and ReleaseSession
 * cast back. Flat parser arguments are repacked into the tables' own structures on the way in.
 * Zero means success, and a missing table or function gives -1.
 */
#include "GmParserOperations.h"

#include "GmCryptoTables.h"

#include <cstring>

namespace klplay {

namespace {

using Tarvo::FrameSift::FS_GM_OPERATIONS;
using Tarvo::FrameSift::FS_GM_PARAMS;

// The record is 52 bytes: a 32-byte key id, a 16-byte kek and a 4-byte loaded value at offset 48.
// Copying by memcpy lets it start at an unaligned address.
int SetKeyRecord(const uint8_t* record)
{
    GM_GENERAL_CRYPTO* table = nullptr;
    if (!record || getGMGeneralCrypto(nullptr, &table) != 0 || !table || !table->installKey) return -1;
    gm_key_record r;
    std::memcpy(r.keyId, record, 32);
    std::memcpy(r.kek, record + 32, 16);
    std::memcpy(&r.loaded, record + 48, 4);
    return table->installKey(table, &r);
}

int CreateSession(uint8_t keyAlgorithm, uint8_t dataAlgorithm, void** session)
{
    GM_SYMMETRIC_CRYPTO* object = nullptr;
    // The parser's key algorithm goes in as the wrap mode and its data algorithm as the content
    // mode. Each session created needs a matching ReleaseSession.
    if (!session || getGMSymmetricCrypto(keyAlgorithm, dataAlgorithm, &object) != 0 || !object) return -1;
    *session = object;
    return 0;
}

int Decrypt(void* session, const uint8_t* input, uint32_t length, uint8_t* output, const FS_GM_PARAMS* params)
{
    auto* object = static_cast<GM_SYMMETRIC_CRYPTO*>(session);
    if (!object || !object->decrypt || !params) return -1;
    // Copied field by field, so the parser's parameters and the envelope need not share a layout.
    // There is no initializer: a field added to gm_envelope must be filled here too.
    gm_envelope envelope;
    std::memcpy(envelope.iv, params->iv, 16);
    std::memcpy(envelope.iv2, params->iv2, 16);
    envelope.ivPresent = params->ivPresent;
    std::memcpy(envelope.wrappedKey, params->wrappedKey, 16);
    envelope.wrappedPresent = params->wrappedPresent;
    std::memcpy(envelope.keyId, params->keyId, 32);
    std::memcpy(envelope.kek, params->kek, 16);
    envelope.kekPresent = params->kekPresent;
    const GmItem in{input, length};
    uint8_t* out = output;
    const int r = object->decrypt(object, &in, &out, &envelope);
    std::memset(&envelope, 0, sizeof envelope);
    return r;
}

int ReleaseSession(void* session)
{
    auto* object = static_cast<GM_SYMMETRIC_CRYPTO*>(session);
    return object && object->release ? object->release(object) : -1;
}

int HashWithId(const uint8_t* data, uint32_t length, const uint8_t* publicKey, const uint8_t* id, uint32_t idLength,
               uint8_t* digest)
{
    GM_ASYMMETRIC_CRYPTO* table = nullptr;
    if (!publicKey || !digest || getGMAsymmetricCrypto2(nullptr, &table) != 0 || !table || !table->digestWithId)
        return -1;
    GmKeyAndId key;
    // publicKey is 64 bytes, x followed by y, without the 04 prefix of the encoded form.
    std::memcpy(key.x, publicKey, 32);
    std::memcpy(key.y, publicKey + 32, 32);
    key.id = id;
    key.idLength = idLength;
    const GmItem piece{data, length};
    GmDigest result{};
    const int r = table->digestWithId(table, &piece, 1, &key, &result);
    // A zero result code alone is not enough; the valid mark must be 1 as well. The caller's
    // digest is written only after both tests.
    if (r != 0 || result.valid != 1) return r != 0 ? r : -1;
    std::memcpy(digest, result.digest, 32);
    return 0;
}

int Verify(const uint8_t* publicKey, const uint8_t* signature, uint32_t signatureLength, const uint8_t* digest,
           uint32_t digestLength)
{
    GM_ASYMMETRIC_CRYPTO* table = nullptr;
    if (getGMAsymmetricCrypto2(nullptr, &table) != 0 || !table || !table->verify) return -1;
    const GmItem sig{signature, signatureLength};
    const GmItem dig{digest, digestLength};
    return table->verify(table, publicKey, &sig, &dig);
}

// Filled by position, so the functions must stay in the member order of FS_GM_OPERATIONS.
const FS_GM_OPERATIONS kOperations{SetKeyRecord, CreateSession, Decrypt, ReleaseSession, HashWithId, Verify};

} // namespace

const FS_GM_OPERATIONS* GmParserOperations() { return &kOperations; }

} // namespace klplay
