#include "utils/CSha1.h"

#include <cstring>
#include <new>

// The block functions of libcrypto's SHA-1 (with its SHA extensions and vector paths)
// without the EVP layer, whose context allocation and method dispatch cost more than
// hashing a short message. They are marked deprecated in OpenSSL 3 but remain part of its
// API.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "utils/InternalLog.h"

namespace Tarvo {
namespace Utils {

// The class keeps its own rules: a finished message keeps its digest until new bytes start
// the next one.
namespace {

SHA_CTX* hashState(unsigned char* storage)
{
    static_assert(sizeof(SHA_CTX) <= 96, "SHA-1 state does not fit the object");
    static_assert(alignof(SHA_CTX) <= 8, "SHA-1 state needs more alignment");
    return std::launder(reinterpret_cast<SHA_CTX*>(storage));
}

bool start(unsigned char* state, bool& started, bool& finished)
{
    finished = false;
    started = SHA1_Init(hashState(state)) == 1;
    if (!started)
        Tarvo::Vuzaz::logError("SHA-1 cannot start!\n");
    return started;
}

void finish(unsigned char* state, bool& started, bool& finished, unsigned char* digest)
{
    if (finished)
        return;
    if (!started || SHA1_Final(digest, hashState(state)) != 1) {
        Tarvo::Vuzaz::logError("SHA-1 cannot finish!\n");
        std::memset(digest, 0, 20);
    }
    started = false;
    finished = true;
}

} // namespace

CSha1::CSha1() : m_digest{}, m_finished(false), m_started(false)
{
    ::new (static_cast<void*>(m_state)) SHA_CTX;
    start(m_state, m_started, m_finished);
}

CSha1::~CSha1()
{
    OPENSSL_cleanse(m_state, sizeof(m_state));
}

void CSha1::update(const void* data, unsigned int length)
{
    if (!data || length == 0)
        return;
    if (m_finished || !m_started)
        start(m_state, m_started, m_finished);
    if (m_started && SHA1_Update(hashState(m_state), data, length) != 1)
        Tarvo::Vuzaz::logError("SHA-1 cannot hash!\n");
}

bool CSha1::final(unsigned char* digest, unsigned int length)
{
    if (!digest) {
        Tarvo::Vuzaz::logError("hash is NULL!\n");
        return false;
    }
    if (length < 20) {
        Tarvo::Vuzaz::logError("len(%u) is invalid!\n", length);
        return false;
    }
    finish(m_state, m_started, m_finished, m_digest);
    std::memcpy(digest, m_digest, 20);
    return true;
}

bool CSha1::hex(char* text, unsigned int length)
{
    if (!text) {
        Tarvo::Vuzaz::logError("str is NULL!\n");
        return false;
    }
    if (length < 40) {
        Tarvo::Vuzaz::logError("len(%u) is invalid!\n", length);
        return false;
    }
    static const char digits[] = "0123456789abcdef";
    finish(m_state, m_started, m_finished, m_digest);
    for (int i = 0; i < 20; ++i) {
        text[2 * i] = digits[m_digest[i] >> 4];
        text[2 * i + 1] = digits[m_digest[i] & 15];
    }
    if (length > 40)
        text[40] = '\0';
    return true;
}

} // namespace Utils
} // namespace Tarvo
