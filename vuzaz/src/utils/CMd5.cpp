#include "utils/CMd5.h"

#include <cstring>

#include <openssl/evp.h>

#include "utils/InternalLog.h"

namespace Tarvo {
namespace Utils {

// The compression function is libcrypto's; the class keeps its own rules: a finished
// message keeps its digest until init() or new bytes start the next one.
namespace {
struct HashState {
    EVP_MD_CTX* md = nullptr;
    unsigned char digest[16] = {};
    bool finished = false;
    bool started = false;
};
} // namespace

struct CMd5::Context : HashState {};

namespace {

const EVP_MD* md5Method()
{
    // Fetched once and kept for the life of the process.
    static const EVP_MD* const md = [] {
        const EVP_MD* m = EVP_MD_fetch(nullptr, "MD5", nullptr);
        return m ? m : EVP_md5();
    }();
    return md;
}

bool start(HashState* c)
{
    c->finished = false;
    c->started = c->md && EVP_DigestInit_ex(c->md, md5Method(), nullptr) == 1;
    if (!c->started)
        Tarvo::Vuzaz::logError("MD5 cannot start\n");
    return c->started;
}

void finish(HashState* c)
{
    if (c->finished)
        return;
    unsigned int n = 0;
    if (!c->started || EVP_DigestFinal_ex(c->md, c->digest, &n) != 1 || n != 16) {
        Tarvo::Vuzaz::logError("MD5 cannot finish\n");
        std::memset(c->digest, 0, sizeof(c->digest));
    }
    c->started = false;
    c->finished = true;
}

} // namespace

CMd5::CMd5() : m_context(new Context)
{
    m_context->md = EVP_MD_CTX_new();
    start(m_context);
}

CMd5::~CMd5()
{
    EVP_MD_CTX_free(m_context->md);
    delete m_context;
}

void CMd5::init()
{
    start(m_context);
}

void CMd5::update(const void* data, unsigned int length)
{
    if (!data || length == 0)
        return;
    if (m_context->finished || !m_context->started)
        start(m_context);
    if (m_context->started && EVP_DigestUpdate(m_context->md, data, length) != 1)
        Tarvo::Vuzaz::logError("MD5 cannot hash\n");
}

void CMd5::final(unsigned char digest[16])
{
    if (!digest) {
        Tarvo::Vuzaz::logError("digest is NULL\n");
        return;
    }
    finish(m_context);
    std::memcpy(digest, m_context->digest, 16);
}

void CMd5::hex(char* text)
{
    if (!text) {
        Tarvo::Vuzaz::logError("hash is NULL\n");
        return;
    }
    static const char digits[] = "0123456789abcdef";
    finish(m_context);
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = digits[m_context->digest[i] >> 4];
        text[2 * i + 1] = digits[m_context->digest[i] & 15];
    }
}

} // namespace Utils
} // namespace Tarvo
