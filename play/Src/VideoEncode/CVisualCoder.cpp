/*
 * Binds the MPEG-4 encoder library at run time and runs one encoder per CVisualCoder. Encode is
 * the way in: it makes sure the library is bound, lets Open keep or create the encoder for the
 * given record, and then has the library write into a buffer the object owns. Open calls through
 * the bound pointers, so IsOK must have succeeded before it.
 */
#include "CVisualCoder.h"

#include "Common/CLoadDependLibrary.h"
#include "Common/SFLog.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace klplay {

CVisualCoderSymbol::CVisualCoderSymbol()
    : m_init(nullptr), m_open(nullptr), m_encode(nullptr), m_close(nullptr), m_ready(0), m_library(nullptr)
{
}

CVisualCoderSymbol::~CVisualCoderSymbol()
{
    if (m_library)
        dlclose(m_library);
}

int CVisualCoderSymbol::IsOK()
{
    if (m_ready)
        return m_ready;
    void* library = CLoadDependLibrary::LoadLibrary("libvisualcoder.so");
    if (!library) {
        SF_LOG(2, "Load visualcoder library failed.\n");
        return 0;
    }
    auto init = reinterpret_cast<void (*)()>(dlsym(library, "Mpeg4_Enc_Init"));
    auto open = reinterpret_cast<void* (*)(const int32_t*)>(dlsym(library, "Mpeg4_Enc_Open"));
    auto encode = reinterpret_cast<int (*)(void*, const MPEG4_INPUT_PARAM*, MPEG4_OUTPUT_PARAM*)>(
        dlsym(library, "Mpeg4_Enc_Encode"));
    auto close = reinterpret_cast<void (*)(void*)>(dlsym(library, "Mpeg4_Enc_Close"));
    // The members are filled in after all four entries are found, so a failed attempt leaves the
    // object unbound and the next call starts over.
    if (!init || !open || !encode || !close) {
        SF_LOG(2, "Load visualcoder symbol failed.\n");
        dlclose(library);
        return 0;
    }
    m_library = library;
    m_init = init;
    m_open = open;
    m_encode = encode;
    m_close = close;
    m_init();
    m_ready = 1;
    return m_ready;
}

CVisualCoder::CVisualCoder() : m_param{}, m_handle(nullptr), m_pOutput(nullptr) {}

CVisualCoder::~CVisualCoder()
{
    Close();
}

int CVisualCoder::Open(const MPEG4_OPEN_PARAM* param)
{
    if (m_handle && memcmp(param, &m_param, sizeof(m_param)) == 0)
        return 1;
    Close();
    CVisualCoderSymbol* symbol = CVisualCoderSymbol::Instance();
    // Room for one raw 4:2:0 picture: 1280 x 720 x 3 / 2 = 1382400 bytes. The 64-bit product
    // cannot wrap before the 1 GiB limit is tested.
    const int64_t bytes = int64_t(param->value[4]) * param->value[2] * 3 / 2;
    if (bytes <= 0 || bytes > (int64_t(1) << 30))
        return -1;
    m_handle = symbol->m_open(param->value);
    if (!m_handle)
        return -1;
    m_pOutput = static_cast<uint8_t*>(malloc(size_t(bytes)));
    if (!m_pOutput) {
        Close();
        return -1;
    }
    m_param = *param;
    return 1;
}

int CVisualCoder::Encode(const MPEG4_OPEN_PARAM* param, const MPEG4_INPUT_PARAM* in, MPEG4_OUTPUT_PARAM* out)
{
    if (!param || !in || !out || !CVisualCoderSymbol::Instance()->IsOK() || Open(param) == -1)
        return -1;
    // The caller gets a view of this object's buffer: the next Encode overwrites it, and Close or
    // a changed record frees it.
    out->data = m_pOutput;
    return CVisualCoderSymbol::Instance()->m_encode(m_handle, in, out) < 0 ? -1 : 0;
}

int CVisualCoder::Close()
{
    if (m_handle)
        CVisualCoderSymbol::Instance()->m_close(m_handle);
    m_handle = nullptr;
    free(m_pOutput);
    m_pOutput = nullptr;
    m_param = MPEG4_OPEN_PARAM{};
    return 1;
}

} // namespace klplay
