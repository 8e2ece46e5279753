/*
 * Encrypts and decrypts whole 16-byte blocks through m_aes, which must be given a key first. Both
 * directions share one routine that checks arguments, output room and key before any work.
 */
#include "kavpacket/Aes.h"

#include <cstring>

namespace Tarvo {
namespace FrameWrap {

CAes::CAes() = default;

CAes::~CAes() {
    // Wipes the copy of the key before its memory is given back.
    if (!m_key.empty()) std::memset(m_key.data(), 0, m_key.size());
}

bool CAes::IsKeySet() { return m_aes.HasKey(); }

bool CAes::SetKey(const char* key, unsigned length) {
    if (!key || (length != 16 && length != 24 && length != 32)) return false;
    // Setting the same key again keeps the state already in m_aes; m_key is held for this
    // comparison.
    if (m_aes.HasKey() && m_key.size() == length && std::memcmp(m_key.data(), key, length) == 0) return true;
    m_key.assign(key, key + length);
    if (!m_aes.SetKey(reinterpret_cast<const uint8_t*>(key), length)) {
        m_key.clear();
        return false;
    }
    return true;
}

bool CAes::Run(bool encrypt, const char* src, unsigned length, void* dst, unsigned* dst_length) {
    if (!src || !dst || !dst_length) return false;
    // Rounds down to whole blocks: 37 becomes 32. *dst_length is the room on entry and the bytes
    // written on return.
    unsigned whole = length & ~15u;
    if (*dst_length < whole || !m_aes.HasKey()) return false;
    const auto* in = reinterpret_cast<const uint8_t*>(src);
    auto* out = static_cast<uint8_t*>(dst);
    if (!(encrypt ? m_aes.Encrypt(in, whole, out) : m_aes.Decrypt(in, whole, out))) return false;
    *dst_length = whole;
    return true;
}

bool CAes::Encrypt(const char* src, unsigned length, void* dst, unsigned* dst_length) {
    if (length < 16) return false;
    return Run(true, src, length, dst, dst_length);
}

bool CAes::Decrypt(const char* src, unsigned length, void* dst, unsigned* dst_length) {
    return Run(false, src, length, dst, dst_length);
}

}  // namespace FrameWrap
}  // namespace Tarvo
