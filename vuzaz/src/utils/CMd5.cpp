#include "utils/CMd5.h"

#include <cstring>
#include <new>

// The block functions of libcrypto's MD5 (its assembly kernel) without the EVP layer, whose
// context allocation and method dispatch cost more than hashing a short message. They are
// marked deprecated in OpenSSL 3 but remain part of its API.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/md5.h>

#include "utils/InternalLog.h"

namespace Tarvo {
namespace Utils {

// The class keeps its own rules: a finished message keeps its digest until init() or new
// bytes start the next one.
namespace {

MD5_CTX* hashState(unsigned char* storage)
{
    static_assert(sizeof(MD5_CTX) <= 96, "MD5 state does not fit the object");
    static_assert(alignof(MD5_CTX) <= 8, "MD5 state needs more alignment");
    return std::launder(reinterpret_cast<MD5_CTX*>(storage));
}

} // namespace

CMd5::CMd5() : m_digest{}, m_finished(false), m_started(false)
{
    ::new (static_cast<void*>(m_state)) MD5_CTX;
    init();
}

CMd5::~CMd5()
{
    OPENSSL_cleanse(m_state, sizeof(m_state));
}

void CMd5::init()
{
    m_finished = false;
    m_started = MD5_Init(hashState(m_state)) == 1;
    if (!m_started)
        Tarvo::Vuzaz::logError("MD5 cannot start\n");
}

void CMd5::update(const void* data, unsigned int length)
{
    if (!data || length == 0)
        return;
    if (m_finished || !m_started)
        init();
    if (m_started && MD5_Update(hashState(m_state), data, length) != 1)
        Tarvo::Vuzaz::logError("MD5 cannot hash\n");
}

namespace {
void finishMd5(unsigned char* state, bool& started, bool& finished, unsigned char* digest)
{
    if (finished)
        return;
    if (!started || MD5_Final(digest, hashState(state)) != 1) {
        Tarvo::Vuzaz::logError("MD5 cannot finish\n");
        std::memset(digest, 0, 16);
    }
    started = false;
    finished = true;
}
} // namespace

void CMd5::final(unsigned char digest[16])
{
    if (!digest) {
        Tarvo::Vuzaz::logError("digest is NULL\n");
        return;
    }
    finishMd5(m_state, m_started, m_finished, m_digest);
    std::memcpy(digest, m_digest, 16);
}

void CMd5::hex(char* text)
{
    if (!text) {
        Tarvo::Vuzaz::logError("hash is NULL\n");
        return;
    }
    static const char digits[] = "0123456789abcdef";
    finishMd5(m_state, m_started, m_finished, m_digest);
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = digits[m_digest[i] >> 4];
        text[2 * i + 1] = digits[m_digest[i] & 15];
    }
}

} // namespace Utils
} // namespace Tarvo
