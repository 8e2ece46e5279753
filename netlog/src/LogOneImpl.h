// The trace log writer: formats lines and writes them to a size-limited, rotating file
// or to standard output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "netlog/NetLog.h"

namespace NET_LOG_PRIVATE {

class LogOneImpl : public LogOne {
public:
    // A writer without a file.
    explicit LogOneImpl(int strategy);
    // A file writer; the path is resolved against baseFolder (empty: the program's folder,
    // or the user's data folder when that is not writable). The file opens at the first line.
    LogOneImpl(const char* path, int strategy, const std::string& baseFolder = std::string());
    ~LogOneImpl() override;

    void TraceHex(int code, const void* data, int length) override;
    void TraceOutAllW(E_LOG_LEVEL level, int code, const char* file, int line,
                      const char16_t* format, va_list& args) override;
    void TraceOutAll(E_LOG_LEVEL level, int code, const char* file, int line,
                     const char* format, va_list& args) override;
    void TraceAllW(E_LOG_LEVEL level, int code, const char* file, int line,
                   const char16_t* format, ...) override;
    void TraceAll(E_LOG_LEVEL level, int code, const char* file, int line,
                  const char* format, ...) override __attribute__((format(printf, 6, 7)));
    void TraceOutW(int reserved, int code, const char16_t* format, va_list& args) override;
    void TraceW(int code, const char16_t* format, ...) override;
    void TraceOut(int reserved, int code, const char* format, va_list& args) override;
    void Trace(int code, const char* format, ...) override __attribute__((format(printf, 3, 4)));
    void TraceFunction(int code, bool enter) override;
    void TraceFunctionAt(int code, const char* file, int line, bool enter) override;
    void Disable() override;
    void Enable() override;
    void SetMaxSizeKB(int kilobytes) override;
    void SetFileCount(int count) override;
    void SetPrintLevel(E_LOG_LEVEL level) override;
    void SetName(const char* name) override;
    void SetPrintStrategy(int strategy) override;
    void SetLocation(const char* file, int line, E_LOG_LEVEL level) override;

    // State, for tests and diagnostics.
    const std::string& Directory() const { return m_directory; }
    const std::string& FileName() const { return m_fileName; }
    bool HasFile() const { return m_file != nullptr; }
    int FileIndex() const { return m_fileIndex; }
    int PrintLevel() const { return m_printLevel; }
    int64_t MaxSize() const { return m_maxSize; }
    int FileCount() const { return m_fileCount; }
    int Strategy() const { return m_strategy; }
    const std::string& Name() const { return m_name; }

    // "%d-%02d-%02d %02d:%02d:%02d.%03d" in local time.
    static std::string TimeText();
    // Splits a path into directory (ending in '/') and file name as the writer does.
    static void ResolvePath(const std::string& path, const std::string& baseFolder,
                            std::string& directory, std::string& fileName);

private:
    struct ThreadRecord {
        int line = 0;
        E_LOG_LEVEL level = E_LOG_INFO;
        bool hasFile = false;
        std::string file;   // a copy: callers' texts may not outlive the line
    };

    ThreadRecord* Record();
    void PrepareFile();
    void Open();
    void CheckSize();
    std::string Location(const std::string& file, int line) const;
    void NarrowLine(int code, const char* format, va_list& args);
    void WideLine(int code, const char16_t* format, va_list& args);
    void FunctionLine(int code, const std::string* file, int line, bool enter);

    bool m_disabled = false;
    bool m_needOpen = true;
    std::string m_fileName;
    std::string m_directory;
    std::map<uint32_t, ThreadRecord> m_threads;
    FILE* m_file = nullptr;
    int m_printLevel = E_LOG_DEBUG;
    int64_t m_maxSize = 5242880;
    int m_fileCount = 1;
    int m_fileIndex = 0;
    std::string m_name;
    int m_strategy = LOG_STRATEGY_FILE;
    // After a failed rotation copy the live file is kept; the next attempt waits until
    // the file has grown to this size.
    int64_t m_retryRotateAt = 0;
};

}  // namespace NET_LOG_PRIVATE
