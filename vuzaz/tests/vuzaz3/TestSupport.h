// Helpers of the core's tests: capturing log lines, waiting for a condition.
#pragma once

#include "vuzaz3/LogFilter.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace coretest {

// Collects every finished log line in place of the console while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines();
    std::string all();
    bool contains(const std::string& text);
    void clear();

private:
    static void print(char const* line);
    int m_savedLevel;
};

// Restores the log's defaults (level, options, modules, file output).
void resetLog();

// Polls cond until it holds; true once it does. The limit only catches a hang: five
// minutes of real time, far past anything a slow machine needs.
inline bool waitFor(const std::function<bool()>& cond,
                    std::chrono::milliseconds timeout = std::chrono::minutes(5))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A fresh empty folder under the system's temporary folder, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool exists(const std::string& path);

} // namespace coretest
