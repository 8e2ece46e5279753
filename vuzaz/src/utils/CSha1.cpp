#include "utils/CSha1.h"

#include <cstring>

#include <openssl/evp.h>

#include "utils/InternalLog.h"

namespace Tarvo {
namespace Utils {

// The compression function is libcrypto's (with its SHA extensions and vector paths); the
// class keeps its own rules: a finished message keeps its digest until new bytes start
// the next one.
namespace {
struct HashState {
    EVP_MD_CTX* md = nullptr;
    unsigned char digest[20] = {};
    bool finished = false;
    bool started = false;
};
} // namespace

struct CSha1::Context : HashState {};

namespace {

const EVP_MD* sha1Method()
{
    // Fetched once and kept for the life of the process.
    static const EVP_MD* const md = [] {
        const EVP_MD* m = EVP_MD_fetch(nullptr, "SHA1", nullptr);
        return m ? m : EVP_sha1();
    }();
    return md;
}

bool start(HashState* c)
{
    c->finished = false;
    c->started = c->md && EVP_DigestInit_ex(c->md, sha1Method(), nullptr) == 1;
    if (!c->started)
        Tarvo::Vuzaz::logError("SHA-1 cannot start!\n");
    return c->started;
}

void finish(HashState* c)
{
    if (c->finished)
        return;
    unsigned int n = 0;
    if (!c->started || EVP_DigestFinal_ex(c->md, c->digest, &n) != 1 || n != 20) {
        Tarvo::Vuzaz::logError("SHA-1 cannot finish!\n");
        std::memset(c->digest, 0, sizeof(c->digest));
    }
    c->started = false;
    c->finished = true;
}

} // namespace

CSha1::CSha1() : m_context(new Context)
{
    m_context->md = EVP_MD_CTX_new();
    start(m_context);
}

CSha1::~CSha1()
{
    EVP_MD_CTX_free(m_context->md);
    delete m_context;
}

void CSha1::update(const void* data, unsigned int length)
{
    if (!data || length == 0)
        return;
    if (m_context->finished || !m_context->started)
        start(m_context);
    if (m_context->started && EVP_DigestUpdate(m_context->md, data, length) != 1)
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
    finish(m_context);
    std::memcpy(digest, m_context->digest, 20);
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
    finish(m_context);
    for (int i = 0; i < 20; ++i) {
        text[2 * i] = digits[m_context->digest[i] >> 4];
        text[2 * i + 1] = digits[m_context->digest[i] & 15];
    }
    if (length > 40)
        text[40] = '\0';
    return true;
}

} // namespace Utils
} // namespace Tarvo
