// MPEG-4 encoding for the re-encoding recorders through the companion library
// libvisualcoder.so: a process-wide binder and a per-recorder encoder object.
#pragma once

#include "Common/PlaySingleton.h"

#include <cstdint>

// The library's records, at global scope as the library declares them, so the bound
// entry points have the very types of its exports.
struct MPEG4_INPUT_PARAM {
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
};

struct MPEG4_OUTPUT_PARAM {
    uint8_t* data;   // set to the encoder object's buffer
    int32_t length;  // written by the library
    int32_t reserved;
};

// bit rate, width, height, Y stride, width, height, frame rate x 3, key interval.
struct MPEG4_OPEN_PARAM {
    int32_t value[10];
};

namespace klplay {

using ::MPEG4_INPUT_PARAM;
using ::MPEG4_OUTPUT_PARAM;
using ::MPEG4_OPEN_PARAM;

class CVisualCoderSymbol : public PlaySingleton<CVisualCoderSymbol> {
public:
    CVisualCoderSymbol();
    virtual ~CVisualCoderSymbol();

    // Binds the library on the first call that finds it (retried, and logged, until then).
    int IsOK();

    void (*m_init)();
    void* (*m_open)(const int32_t*);
    int (*m_encode)(void*, const MPEG4_INPUT_PARAM*, MPEG4_OUTPUT_PARAM*);
    void (*m_close)(void*);

private:
    int m_ready;
    void* m_library;
};

class CVisualCoder {
public:
    CVisualCoder();
    virtual ~CVisualCoder();

    // 1, or -1 when the library refuses; the same record keeps the encoder.
    int Open(const MPEG4_OPEN_PARAM* param);
    // 0 with the bytes in the output record, -1 on failure.
    int Encode(const MPEG4_OPEN_PARAM* param, const MPEG4_INPUT_PARAM* in, MPEG4_OUTPUT_PARAM* out);
    int Close();
    void* GetHandle() const { return m_handle; }

private:
    MPEG4_OPEN_PARAM m_param;
    void* m_handle;
    uint8_t* m_pOutput;
};

} // namespace klplay
