// Scripted companion libraries built beside the test binary, and capture of log lines.
#pragma once

#include "Common/CLoadDependLibrary.h"
#include "Common/SFFrameInfo.h"
#include "vuzaz3/LogFilter.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <mutex>
#include <string>
#include <vector>

namespace imgtest {

// Opens folder/name ("good" or "noentry") and makes its folder the playback library's, so
// that the code under test loads it by name. Answers the handle for the fake's own state.
inline void* UseFakeFolder(const std::string& folder, const std::string& name, const char* anySymbol)
{
    void* handle = dlopen((std::string(KLPLAY_FAKE_DIR) + folder + "/" + name).c_str(), RTLD_NOW);
    EXPECT_NE(nullptr, handle) << dlerror();
    if (handle)
        klplay::CLoadDependLibrary::SetModuleHandle(dlsym(handle, anySymbol));
    return handle;
}

// A folder without companions (the test binary's folder holds the real ones).
inline void UseEmptyFolder()
{
    void* handle = dlopen(KLPLAY_FAKE_DIR "none/libplaceholder.so", RTLD_NOW);
    ASSERT_NE(nullptr, handle) << dlerror();
    klplay::CLoadDependLibrary::SetModuleHandle(dlsym(handle, "FakeEffect_State"));
}

template <typename T>
T* FakeState(void* handle, const char* getter)
{
    auto get = reinterpret_cast<T* (*)()>(dlsym(handle, getter));
    EXPECT_NE(nullptr, get) << getter;
    return get ? get() : nullptr;
}

// A picture record over a packed 4:2:0 buffer of w x h.
inline klplay::SF_YUV_FRAME PackedPicture(std::vector<uint8_t>& buf, int w, int h)
{
    klplay::SF_YUV_FRAME f{};
    f.pPlane[0] = buf.data();
    f.pPlane[1] = buf.data() + w * h;
    f.pPlane[2] = buf.data() + w * h * 5 / 4;
    const int32_t widths[3] = {w, w / 2, w / 2}, heights[3] = {h, h / 2, h / 2};
    for (int i = 0; i < 3; ++i) {
        f.nWidth[i] = f.nStride[i] = widths[i];
        f.nHeight[i] = heights[i];
    }
    return f;
}

// Collects log lines down to level 6 for the life of the object.
class LogCapture {
public:
    LogCapture()
    {
        m_previous = Tarvo::Vuzaz::getPrintLogLevel();
        Tarvo::Vuzaz::setPrintLogLevel(6);
        Tarvo::Vuzaz::attachPrint(Tarvo::Vuzaz::TFunction1<bool, char const*>(&LogCapture::Take, this));
    }
    ~LogCapture()
    {
        Tarvo::Vuzaz::detachPrint(Tarvo::Vuzaz::TFunction1<bool, char const*>(&LogCapture::Take, this));
        Tarvo::Vuzaz::setPrintLogLevel(m_previous);
    }
    bool Take(char const* line)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_text += line;
        return true;
    }
    bool Has(const std::string& part)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_text.find(part) != std::string::npos;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_text.clear();
    }

private:
    std::mutex m_lock;
    std::string m_text;
    int m_previous = 0;
};

} // namespace imgtest
