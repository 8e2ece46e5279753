/*
 * Gathers key material piece by piece and uses it on two separate paths. For decryption, SetItem
 * fills m_params, SetKeyPair fills a ring of keys looked up by id, and Decrypt refuses to run
 * until m_mask is complete, opening a session on first use. For signatures, AppendSignedData
 * collects the bytes of one part, HashPart turns them into a digest under the part's index, and
 * VerifySignature folds the digests in index order and checks the result with the public key from
 * SetKeyPair. The cryptography itself is done by the function table that GmOperations returns.
 */
#include "Tools/GmFrameSecurity.h"

#include <cstring>
#include <new>

#include "framesift/FSDecryptParam.h"

namespace Tarvo {
namespace FrameSift {

namespace {
constexpr int kItemSizes[4] = {16, 16, 32, 16};
constexpr uint32_t kItemMasks[6] = {0x01, 0x02, 0x04, 0x08, 0x16, 0x20};
constexpr uint32_t kComplete = 0x3F;
} // namespace

// Passing kUserId to hashWithId uses the array's address, so before C++17 the constexpr member
// needs this definition outside the class.
constexpr char CGmFrameSecurity::kUserId[];

CGmFrameSecurity::CGmFrameSecurity()
{
    std::memset(&m_params, 0, sizeof m_params);
    m_params.keyAlgorithm = 3;
    m_params.dataAlgorithm = 2;
    std::memset(m_ring, 0, sizeof m_ring);
    std::memset(m_publicKey, 0, sizeof m_publicKey);
}

CGmFrameSecurity::~CGmFrameSecurity()
{
    // m_sessionTables is the table that created the session, so the release goes through the same
    // implementation. Both are null when Decrypt never got a session.
    if (m_session && m_sessionTables && m_sessionTables->releaseSession) m_sessionTables->releaseSession(m_session);
    // Key bytes do not outlive the component.
    std::memset(&m_params, 0, sizeof m_params);
    std::memset(m_ring, 0, sizeof m_ring);
}

bool CGmFrameSecurity::SetKeyPair(const DECRYPT_PARAM* record)
{
    // The signed casts refuse a length of zero and also one above 0x7FFFFFFF, which turns
    // negative.
    if (!record || !record->pKey || !record->pKey2 || static_cast<int32_t>(record->nKeyLen) <= 0 ||
        static_cast<int32_t>(record->nKey2Len) <= 0)
        return false;
    RingEntry& e = m_ring[m_ringPos];
    // Clearing the slot first pads a short id or key with zeros. Decrypt compares all 20 id bytes,
    // so leftovers of the pair held here before would break the match. Longer ids are cut to 20
    // bytes and longer keys to 16.
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.id, record->pKey2, record->nKey2Len < 20 ? record->nKey2Len : 20);
    std::memcpy(e.key, record->pKey, record->nKeyLen < 16 ? record->nKeyLen : 16);
    // Slots are reused in a circle: after ten pairs m_ringPos is 0 again, and the eleventh
    // replaces the first.
    m_ringPos = (m_ringPos + 1) % kRingSize;
    // The public key is not part of the ring: a record that brings one replaces the last, and
    // pBlock64 must then point at 64 readable bytes.
    if (record->nFlag != 0 && record->pBlock64) std::memcpy(m_publicKey, record->pBlock64, 64);
    return true;
}

bool CGmFrameSecurity::SetItem(int item, const void* value, int size)
{
    if (item >= kWrappedKey && item <= kIv) {
        // A shorter value is accepted and padded with zeros: a 10-byte IV is stored as those 10
        // bytes and 6 zeros.
        if (!value || size < 0 || size > kItemSizes[item]) return false;
        const uint8_t* bytes = static_cast<const uint8_t*>(value);
        switch (item) {
        case kWrappedKey:
            std::memset(m_params.wrappedKey, 0, 16);
            std::memcpy(m_params.wrappedKey, bytes, static_cast<size_t>(size));
            m_params.wrappedPresent = 1;
            break;
        case kKeyEncryptionKey: {
            // m_params.kek holds the padded form, so the new key is padded before the two are
            // compared.
            uint8_t padded[16] = {};
            std::memcpy(padded, bytes, static_cast<size_t>(size));
            if (std::memcmp(padded, m_params.kek, 16) == 0) {
                m_keyChanged = false;
                return true;
            }
            std::memcpy(m_params.kek, padded, 16);
            m_params.kekPresent = 1;
            m_keyChanged = true;
            break;
        }
        case kKeyId:
            std::memset(m_params.keyId, 0, 32);
            std::memcpy(m_params.keyId, bytes, static_cast<size_t>(size));
            break;
        default:
            std::memset(m_params.iv, 0, 16);
            std::memcpy(m_params.iv, bytes, static_cast<size_t>(size));
            std::memcpy(m_params.iv2, m_params.iv, 16);
            m_params.ivPresent = 1;
            break;
        }
        m_mask |= kItemMasks[item];
        return true;
    }
    if (item == kKeyAlgorithm || item == kDataAlgorithm) {
        // For these two items the pointer carries the number itself and is never read through:
        // SetItemCode(kDataAlgorithm, 2) arrives as the pointer value 2 with size 4.
        const uintptr_t code = reinterpret_cast<uintptr_t>(value);
        if (size != 4 || code > 3) return false;
        if (item == kKeyAlgorithm)
            m_params.keyAlgorithm = static_cast<uint32_t>(code);
        else
            m_params.dataAlgorithm = static_cast<uint32_t>(code);
        m_mask |= kItemMasks[item];
        return true;
    }
    return false;
}

bool CGmFrameSecurity::Decrypt(const uint8_t* input, int length, uint8_t* output, int* outputLength)
{
    if (m_mask != kComplete) return false;
    if (!input || !output || length < 0) return false;
    static const uint8_t kZero[32] = {};
    // A key id other than all zeros selects the key from the ring by its first 20 bytes, and an
    // unknown id fails the call. With a zero id the ring is skipped and the key already in
    // m_params stays in use.
    if (std::memcmp(m_params.keyId, kZero, 32) != 0) {
        int found = -1;
        for (int i = 0; i < kRingSize && found < 0; ++i)
            if (std::memcmp(m_ring[i].id, m_params.keyId, 20) == 0) found = i;
        if (found < 0) return false;
        SetItem(kKeyEncryptionKey, m_ring[found].key, 16);
    }
    // The session is made once, with the algorithm codes held at that moment. m_sessionNeeded is
    // cleared only after createSession succeeds, so a failed attempt is repeated by the next
    // Decrypt.
    if (m_sessionNeeded) {
        const FS_GM_OPERATIONS* ops = GmOperations();
        if (!ops || !ops->setKeyRecord || !ops->createSession || !ops->decrypt) return false;
        ops->setKeyRecord(m_params.keyId);
        void* session = nullptr;
        if (ops->createSession(static_cast<uint8_t>(m_params.keyAlgorithm), static_cast<uint8_t>(m_params.dataAlgorithm),
                               &session) != 0 ||
            !session)
            return false;
        m_session = session;
        m_sessionTables = ops;
        m_sessionNeeded = false;
        // setKeyRecord was called just before createSession, so the branch below need not repeat
        // it for this key.
        m_keyChanged = false;
    } else if (m_keyChanged) {
        const FS_GM_OPERATIONS* ops = GmOperations();
        if (!ops || !ops->setKeyRecord) return false;
        ops->setKeyRecord(m_params.keyId);
        m_keyChanged = false;
    }
    if (m_sessionTables->decrypt(m_session, input, static_cast<uint32_t>(length), output, &m_params) != 0) return false;
    // The output is as long as the input, and the count is written only on success.
    if (outputLength) *outputLength = length;
    return true;
}

bool CGmFrameSecurity::FetchTables()
{
    if (m_tablesNeeded) {
        const FS_GM_OPERATIONS* ops = GmOperations();
        if (!ops || !ops->setKeyRecord || !ops->hashWithId || !ops->verify) return false;
        m_tables = ops;
        m_tablesNeeded = false;
    }
    return true;
}

bool CGmFrameSecurity::HashPart(int32_t index, const uint8_t* data, uint32_t length)
{
    if (!FetchTables()) return false;
    uint8_t digest[32];
    if (m_tables->hashWithId(data, length, m_publicKey, reinterpret_cast<const uint8_t*>(kUserId), 16, digest) != 0)
        return false;
    try {
        // A part hashed again under the same index replaces its earlier digest.
        m_digests[index].assign(digest, digest + 32);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// A part may arrive in several pieces; a change of index is what closes it. Pieces of 100 and 50
// bytes for index 0, followed by one for index 1, give a single digest of 150 bytes under 0, while
// the bytes for index 1 wait in m_pending.
bool CGmFrameSecurity::AppendSignedData(int32_t index, const uint8_t* data, int length)
{
    if (m_pendingIndex != -1 && m_pendingIndex != index) {
        if (!m_pending.empty()) HashPart(m_pendingIndex, m_pending.data(), static_cast<uint32_t>(m_pending.size()));
        m_pending.clear();
    }
    if (index >= 0) m_pendingIndex = index;
    if (data && length > 0) {
        try {
            m_pending.insert(m_pending.end(), data, data + length);
        } catch (const std::bad_alloc&) {
            m_pending.clear();
        }
    }
    return true;
}

// Closes the last part of a run, which no later change of index would do.
bool CGmFrameSecurity::FinishPart()
{
    if (!m_pending.empty()) {
        HashPart(m_pendingIndex, m_pending.data(), static_cast<uint32_t>(m_pending.size()));
        m_pendingIndex = -1;
    }
    m_pending.clear();
    return true;
}

bool CGmFrameSecurity::VerifySignature(const uint8_t* signature, int length, uint8_t)
{
    if (!FetchTables()) return false;
    // Must come before the test for empty digests: a run of one part still has it waiting in
    // m_pending.
    FinishPart();
    if (m_digests.empty()) return false;
    uint8_t chain[64];
    auto it = m_digests.begin();
    // The map is sorted by index, so parts are chained in that order however they arrived. For
    // parts 0, 1 and 2 the chain is D0, then H(D0 D1), then H(H(D0 D1) D2); a single part's digest
    // is verified as it is.
    std::memcpy(chain, it->second.data(), 32);
    it = m_digests.erase(it);
    while (it != m_digests.end()) {
        std::memcpy(chain + 32, it->second.data(), 32);
        uint8_t next[32];
        if (m_tables->hashWithId(chain, 64, m_publicKey, reinterpret_cast<const uint8_t*>(kUserId), 16, next) != 0)
            return false;
        std::memcpy(chain, next, 32);
        it = m_digests.erase(it);
    }
    // Tested after the loop, so that a missing signature still uses up the digests and the next
    // run does not begin with them.
    if (!signature || length <= 0) return false;
    return m_tables->verify(m_publicKey, signature, static_cast<uint32_t>(length), chain, 32) == 0;
}

// Pending bytes are dropped unhashed, because a digest of them would land in the new run. Index -1
// tells AppendSignedData that no part is open.
void CGmFrameSecurity::RestartChain(bool whole)
{
    m_digests.clear();
    m_pending.clear();
    m_pendingIndex = -1;
    m_chainWhole = whole;
}

bool CGmFrameSecurity::Authenticate(const uint8_t* signature, int length, bool* checked)
{
    // Counted before the checks, so skipped and failed units are included.
    ++m_authenticationUnits;
    if (!m_chainWhole) {
        // This unit ends the incomplete run; marking the chain whole lets the next unit be
        // verified.
        RestartChain(true);
        if (checked) *checked = false;
        return true;
    }
    if (checked) *checked = true;
    return VerifySignature(signature, length, 0);
}

} // namespace FrameSift
} // namespace Tarvo
