// Error texts and the error holder of the engine objects.
#pragma once

#include <atomic>
#include <cstdint>

#include "framesift/FSError.h"

namespace Tarvo {
namespace FrameSift {

// English text of a library code; "Unknown error!" outside 0..17. Lives as long as the library.
const char* ErrorText(int code);
// The shorter numbering the component interfaces leave as the thread's last error.
int ComponentErrorCode(int libraryCode);
// GB2312 text registered for a component code 0..9; null for any other code.
const char* ComponentErrorText(int componentCode);

// Error holder of every engine object: the code of the last failure (successes keep it).
class CError {
public:
    CError() = default;
    virtual ~CError();
    int Get() const { return m_code.load(std::memory_order_relaxed); }
    void Set(int code) { m_code.store(code, std::memory_order_relaxed); }
    // Stores a failing code and passes any code through.
    int Keep(int code)
    {
        if (code != FS_OK) m_code.store(code, std::memory_order_relaxed);
        return code;
    }

private:
    // Read from other threads (the handle table's last-error call) while the owner works.
    std::atomic<int32_t> m_code{0};
};

// How the handle table reads an engine's last error.
class IGetError {
public:
    virtual ~IGetError();
    virtual int GetLastError() = 0;
};

} // namespace FrameSift
} // namespace Tarvo
