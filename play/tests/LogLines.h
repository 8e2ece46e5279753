// Lines of the playback library's trace log, captured while the object lives.
#pragma once

#include "vuzaz3/LogFilter.h"

#include <mutex>
#include <string>

// The mutex member makes this class non-copyable, which the callback's pointer to the object
// relies on.
class LogLines {
public:
    LogLines()
    {
        // Kept for the destructor, so captures that are nested restore the level in reverse order.
        m_previous = Tarvo::Vuzaz::getPrintLogLevel();
        Tarvo::Vuzaz::setPrintLogLevel(5);
        Tarvo::Vuzaz::attachPrint(Tarvo::Vuzaz::TFunction1<bool, char const*>(&LogLines::Take, this));
    }
    ~LogLines()
    {
        // Detached in the body, before m_text and m_lock are destroyed.
        Tarvo::Vuzaz::detachPrint(Tarvo::Vuzaz::TFunction1<bool, char const*>(&LogLines::Take, this));
        Tarvo::Vuzaz::setPrintLogLevel(m_previous);
    }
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

private:
    int m_previous = 0;
    std::mutex m_lock;
    std::string m_text;
};

