// Per-thread last error, error texts and assertions.
#include "vuzaz3/Error.h"

#include "vuzaz3/CMutex.h"
#include "vuzaz3/CThreadSpecific.h"
#include "vuzaz3/LogFilter.h"
#include "vuzaz3/TGuard.h"
#include "KeepForProcess.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace Tarvo {
namespace Vuzaz {

namespace {

CThreadSpecific& lastErrorSlot()
{
    static CThreadSpecific* slot = KeepForProcess(new CThreadSpecific);
    return *slot;
}
// The comma expression calls lastErrorSlot() during static initialization, so the slot is created
// then unless an earlier call already did it.
const bool g_lastErrorReady = (lastErrorSlot(), true);

// The table of error texts. Each text lives in its own heap block so that the pointer
// handed out stays valid until that code's text is replaced.
class CErrorMessageManager {
public:
    void set(int code, const char* text)
    {
        TGuard<CMutex> guard(m_lock);
        // Assigning a new block frees the previous one, so a pointer get() returned earlier for
        // this code dangles, while those for other codes stay valid. A null text is stored as
        // empty.
        m_texts[code] = std::make_unique<std::string>(text ? text : "");
    }
    const char* get(int code)
    {
        TGuard<CMutex> guard(m_lock);
        auto it = m_texts.find(code);
        // An unknown code yields a static empty string, so the result is not null. The guard
        // covers the lookup, not later reads through the returned pointer.
        return it == m_texts.end() ? "" : it->second->c_str();
    }

private:
    CMutex m_lock;
    std::map<int32_t, std::unique_ptr<std::string>> m_texts;
};

CErrorMessageManager& messages()
{
    // Lives until the process ends: texts may be asked for from exit handlers.
    static CErrorMessageManager* manager = new CErrorMessageManager;
    return *manager;
}

// The line is that of the calling assertion handler in this source; the failed assertion's own
// line goes to stderr beforehand.
[[noreturn]] void customAbort(int line)
{
#ifdef VUZAZ_PLAY_BUILD
    (void)line;
    logInfo("custom_abort");
#else
    logInfo("custom_abort, line : %d\n", line);
#endif
    // abort() need not flush stdio buffers, so pending output is pushed out first.
    std::fflush(stdout);
    std::fflush(stderr);
    std::abort();
}

} // namespace

void setLastError(int code)
{
    // The code itself is packed into the pointer value, so no block is allocated here to hold it.
    lastErrorSlot().setValue(reinterpret_cast<void const*>(intptr_t(code)));
}

int getLastError()
{
    void* value = nullptr;
    // A failed read gives the same result as a stored code of 0.
    if (!lastErrorSlot().getValue(&value)) {
        return 0;
    }
    return int(intptr_t(value));
}

void setErrMsg(int code, char const* text)
{
    messages().set(code, text);
}

char const* getErrMsg(int code)
{
    return messages().get(code);
}

void setErrorMessage(int code, flex_string const& text)
{
    setErrMsg(code, text.c_str());
}

flex_string getErrorMessage(int code)
{
    return flex_string(getErrMsg(code));
}

namespace Detail {

void assertionFailed(char const* expression, char const* function, char const* file, long line)
{
    // Null arguments become empty strings because passing null to %s is undefined.
    std::fprintf(stderr, "***** Internal Program Error - assertion (%s) failed in %s: %s(%ld)\n",
                 expression ? expression : "", function ? function : "", file ? file : "", line);
    customAbort(__LINE__);
}

void assertionFailedMsg(char const* expression, char const* message, char const* function,
                        char const* file, long line)
{
    std::fprintf(stderr, "***** Internal Program Error - assertion (%s) failed in %s: %s(%ld): %s\n",
                 expression ? expression : "", function ? function : "", file ? file : "", line,
                 message ? message : "");
    customAbort(__LINE__);
}

} // namespace Detail

} // namespace Vuzaz
} // namespace Tarvo
