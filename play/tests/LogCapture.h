// Collects the library's trace lines while alive, at the given print level.
#pragma once

#include "vuzaz3/LogFilter.h"

#include <mutex>
#include <string>

namespace klplay {
namespace test {

// The attached callback points at this object, so copying is deleted and the object must stay
// where it is until the destructor detaches it. One lock guards the text, as lines may arrive on
// another thread while a test reads.
class LogCapture {
public:
    explicit LogCapture(int level = 5)
    {
        m_previous = Tarvo::Vuzaz::getPrintLogLevel();
        Tarvo::Vuzaz::setPrintLogLevel(level);
        Tarvo::Vuzaz::attachPrint(Tarvo::Vuzaz::TFunction1<bool, char const*>(&LogCapture::Take, this));
    }
    ~LogCapture()
    {
        // Names the same method and object as the constructor did. It runs in the destructor body,
        // while m_lock and m_text still exist for a late line.
        Tarvo::Vuzaz::detachPrint(Tarvo::Vuzaz::TFunction1<bool, char const*>(&LogCapture::Take, this));
        Tarvo::Vuzaz::setPrintLogLevel(m_previous);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool Take(char const* line)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_text += line;
        return true;
    }
    std::string Text()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_text;
    }
    bool Has(const std::string& part)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_text.find(part) != std::string::npos;
    }
    // How many times `what` was logged.
    int Count(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        int n = 0;
        // Steps on by one character, so overlapping matches count: "aa" is found twice in "aaa".
        for (size_t p = m_text.find(what); p != std::string::npos; p = m_text.find(what, p + 1)) {
            ++n;
        }
        return n;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_text.clear();
    }

private:
    int m_previous = 0;
    std::mutex m_lock;
    std::string m_text;
};

} // namespace test
} // namespace klplay
