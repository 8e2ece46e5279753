// GM operations for the parser tests, written over OpenSSL's SM2, SM3 and SM4 (not the
// playback library's module): SM4 key unwrap and output-feedback decryption, the SM2 user
// hash Z, SM2 verification; and the writer's side for fixtures: SM4 encryption, SM2 keys
// and signatures.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "Tools/FSGmOperations.h"

namespace fstest {

using Bytes = std::vector<uint8_t>;

const Tarvo::FrameSift::FS_GM_OPERATIONS* OpenSslGmOperations();

// Installs the operations for one scope.
class GmOperationsScope {
public:
    explicit GmOperationsScope(const Tarvo::FrameSift::FS_GM_OPERATIONS* ops);
    ~GmOperationsScope();

private:
    const Tarvo::FrameSift::FS_GM_OPERATIONS* m_old;
};

// SM4 in output feedback (any length) and in electronic code book (whole blocks).
Bytes Sm4Ofb(const Bytes& key, const Bytes& iv, const Bytes& data);
Bytes Sm4EcbEncrypt(const Bytes& key, const Bytes& data);

// An SM2 key pair: the 64-byte public key (x then y) and signing.
class Sm2Key {
public:
    Sm2Key();
    ~Sm2Key();
    Sm2Key(const Sm2Key&) = delete;
    Sm2Key& operator=(const Sm2Key&) = delete;
    Bytes PublicKey() const;
    // DER signature of SM3(Z || message) with the given user identity.
    Bytes Sign(const Bytes& message, const std::string& id) const;

private:
    void* m_key;
};

// SM3(Z || data) for the public key and identity, Z computed from the curve's parameters.
Bytes Sm3WithId(const Bytes& data, const Bytes& publicKey, const std::string& id);

// SVAC 2.0 units as the protected stream carries them.
Bytes Cat(std::initializer_list<Bytes> parts);
uint8_t SvacHeader(int type, bool encrypted, bool signedUnit);
// The security parameter unit (4-byte start code): SM4 data encryption, key wrapped by one
// SM4 block, the wrapped key, key id and vector.
Bytes SvacSecurityUnit(const Bytes& wrapped, const Bytes& id, const Bytes& iv);

} // namespace fstest
