// GM operations for the fuzz targets: cheap and deterministic (XOR "decryption", a sum as
// digest, verification by one digest bit), so that every GM path of the parser runs.
#pragma once

#include <cstdint>
#include <cstring>

#include "Tools/FSGmOperations.h"

namespace fuzzgm {

inline int SetKeyRecord(const uint8_t*) { return 0; }
inline int CreateSession(uint8_t, uint8_t, void** session)
{
    static int token;
    *session = &token;
    return 0;
}
inline int Decrypt(void*, const uint8_t* in, uint32_t length, uint8_t* out, const Tarvo::FrameSift::FS_GM_PARAMS* p)
{
    for (uint32_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(in[i] ^ p->iv[i & 15] ^ p->kek[i & 15]);
    return p->kek[0] == 0xEE ? -1 : 0;
}
inline int ReleaseSession(void*) { return 0; }
inline int HashWithId(const uint8_t* data, uint32_t length, const uint8_t* publicKey, const uint8_t*, uint32_t,
                      uint8_t* digest)
{
    std::memset(digest, 0, 32);
    for (uint32_t i = 0; i < length; ++i) digest[i & 31] = static_cast<uint8_t>(digest[i & 31] + data[i]);
    digest[0] ^= publicKey[0];
    return 0;
}
inline int Verify(const uint8_t*, const uint8_t* signature, uint32_t length, const uint8_t* digest, uint32_t)
{
    return length > 0 && (signature[length - 1] & 1) == (digest[0] & 1) ? 0 : 1;
}

inline const Tarvo::FrameSift::FS_GM_OPERATIONS* Operations()
{
    static const Tarvo::FrameSift::FS_GM_OPERATIONS ops{SetKeyRecord, CreateSession, Decrypt, ReleaseSession,
                                                        HashWithId, Verify};
    return &ops;
}

} // namespace fuzzgm
