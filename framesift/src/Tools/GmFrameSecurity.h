// Decryption and signature checks of GM-protected frames: collects the key material of a
// stream (decryption items, a ring of known keys, the SM2 public key), decrypts through a
// symmetric session and verifies chained SM3 digests of signed parts against an SM2
// signature. One per KLAV analyzer, used on its parsing thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "Tools/FSGmOperations.h"

struct DECRYPT_PARAM;

namespace Tarvo {
namespace FrameSift {

class CGmFrameSecurity {
public:
    enum Item { kWrappedKey = 0, kKeyEncryptionKey = 1, kKeyId = 2, kIv = 3, kKeyAlgorithm = 4, kDataAlgorithm = 5 };
    static constexpr int kRingSize = 10;
    // The SM2 default user identity.
    static constexpr char kUserId[] = "0527841340120717";

    CGmFrameSecurity();
    ~CGmFrameSecurity();
    CGmFrameSecurity(const CGmFrameSecurity&) = delete;
    CGmFrameSecurity& operator=(const CGmFrameSecurity&) = delete;

    // Stores a key and its id in the ring (and the public key when the record has one).
    bool SetKeyPair(const DECRYPT_PARAM* record);
    // Items 0..3: `value` points at `size` bytes; items 4 and 5: `value` is the code itself
    // (size 4, code 0..3).
    bool SetItem(int item, const void* value, int size);
    bool SetItemCode(int item, uint32_t code) { return SetItem(item, reinterpret_cast<const void*>(uintptr_t(code)), 4); }
    // Decrypts `length` bytes into `output` (in place allowed); `outputLength` gets the count.
    bool Decrypt(const uint8_t* input, int length, uint8_t* output, int* outputLength);
    bool AppendSignedData(int32_t index, const uint8_t* data, int length);
    bool FinishPart();
    bool VerifySignature(const uint8_t* signature, int length, uint8_t ignored = 0);

    // For a reader that reads a recording out of order (seeks, backward play): the frames
    // handed in next do not follow the ones before, so the signed parts gathered so far are
    // dropped. `whole`: a signed run begins with the next frame; otherwise the run began
    // earlier and lacks its first parts until its authentication unit.
    void RestartChain(bool whole);
    // An authentication unit: verifies the run's signature as VerifySignature does, except
    // for a run that lacks its first parts (see RestartChain), whose signature cannot be
    // checked: its parts are dropped, `*checked` is false and the result true. Either way
    // the next run starts whole.
    bool Authenticate(const uint8_t* signature, int length, bool* checked);
    // Authentication units met so far (by Authenticate).
    uint32_t AuthenticationUnits() const { return m_authenticationUnits; }

    uint32_t Mask() const { return m_mask; }
    const FS_GM_PARAMS& Params() const { return m_params; }
    size_t DigestCount() const { return m_digests.size(); }

private:
    bool FetchTables();
    bool HashPart(int32_t index, const uint8_t* data, uint32_t length);

    FS_GM_PARAMS m_params;
    uint32_t m_mask = 0;
    bool m_keyChanged = true;
    bool m_sessionNeeded = true;
    bool m_tablesNeeded = true;
    struct RingEntry {
        uint8_t id[20];
        uint8_t key[16];
    };
    RingEntry m_ring[kRingSize];
    int m_ringPos = 0;
    uint8_t m_publicKey[64];
    std::map<int32_t, std::vector<uint8_t>> m_digests;
    std::vector<uint8_t> m_pending;
    int32_t m_pendingIndex = -1;
    bool m_chainWhole = true;
    uint32_t m_authenticationUnits = 0;
    const FS_GM_OPERATIONS* m_tables = nullptr;
    void* m_session = nullptr;
    const FS_GM_OPERATIONS* m_sessionTables = nullptr;
};

} // namespace FrameSift
} // namespace Tarvo
