/*
 * Keeps the list of log writers and the one active writer, and gives the functions through which a
 * program opens, configures, writes to and closes the log. Opening replaces the active writer;
 * trace and setting calls are forwarded to it under the global lock, or dropped when there is
 * none. Code that needs both locks takes the global lock first and the list lock second; keep that
 * order, or two threads can deadlock. The NetLog functions at the end are thin wrappers over the
 * ones above.
 */
#include <cstring>
#include <list>
#include <memory>
#include <string>

#include "LogOneImpl.h"
#include "NetLogGlobals.h"
#include "WideFormat.h"
#include "netlog/NetLog.h"

namespace NET_LOG_PRIVATE {

namespace {

// Owns its writer, so erasing a node destroys the writer. The name is the path in UTF-16, the key
// compared when opening and when closing by name.
struct Node {
    int id = 0;
    std::unique_ptr<LogOne> writer;
    std::u16string name;
};

// The module's log state. The locks and the list are made once and never destroyed, so
// an entry point called during or after exit finds them still there; at exit the
// writers are closed and the alive flag cleared, after which every entry point does nothing.
struct State {
    // Not an owner: it points at a writer held by one of the nodes and must be cleared when that
    // node goes. Guarded by the global lock.
    LogOne* active = nullptr;
    std::list<Node> nodes;
    int lastId = 0;
    std::string defaultPath = "./sdk_log/VQRlinker.log";
};

std::atomic<bool> g_alive{true};

State& St()
{
    static State* s = new State;
    return *s;
}

// Runs at exit under both locks, so a forwarded call in progress finishes before the writers go.
// Clearing the active pointer is what turns later forwarded calls into no-ops.
struct Teardown {
    ~Teardown()
    {
        std::lock_guard<std::mutex> g(GlobalLock());
        std::lock_guard<std::recursive_mutex> l(ListLock());
        g_alive = false;
        St().active = nullptr;
        St().nodes.clear();
    }
} g_teardown;

// Finds the node by the writer's address and erases it, which destroys the writer. The caller's
// pointer dangles afterwards, so both callers set active to null next.
void RemoveWriter(LogOne* writer)
{
    std::lock_guard<std::recursive_mutex> l(ListLock());
    auto& nodes = St().nodes;
    for (auto it = nodes.begin(); it != nodes.end(); ++it)
        if (it->writer.get() == writer) {
            nodes.erase(it);
            return;
        }
}

void CloseNamedLocked(const std::u16string& name)
{
    St().active = nullptr;
    std::lock_guard<std::recursive_mutex> l(ListLock());
    auto& nodes = St().nodes;
    for (auto it = nodes.begin(); it != nodes.end(); ++it)
        if (it->name == name) {
            it->writer->Disable();
            nodes.erase(it);
            return;
        }
}

}  // namespace

std::recursive_mutex& ListLock()
{
    static std::recursive_mutex* m = new std::recursive_mutex;
    return *m;
}

std::mutex& GlobalLock()
{
    static std::mutex* m = new std::mutex;
    return *m;
}

bool Alive() { return g_alive.load(std::memory_order_acquire); }

void LogOne_SetDefaultPath(const char* path)
{
    std::lock_guard<std::mutex> g(GlobalLock());
    St().defaultPath = path ? path : "";
}

const char* LogOne_DefaultPath()
{
    return St().defaultPath.c_str();
}

LogOne* LogOne_Open(const LogOneConfig* config)
{
    std::string path = St().defaultPath;
    int maxKB = 10240;
    int count = 2;
    int strategy = LOG_STRATEGY_FILE;
    if (config) {
        // The path field need not be terminated, since its last byte is never read. An empty path
        // keeps the default.
        const size_t n = strnlen(config->path, sizeof config->path - 1);
        if (n > 0) path.assign(config->path, n);
        // Zero keeps the default. The cap of 0x1FFFFF KB is 2,147,482,624 bytes, which still fits
        // a signed 32-bit int.
        if (config->maxSizeKB) maxKB = int(std::min<uint32_t>(config->maxSizeKB, 0x1FFFFF));
        if (config->fileCount) count = int(std::min<uint32_t>(config->fileCount, 0x7FFFFFFF));
        if (config->strategy == LOG_STRATEGY_FILE || config->strategy == LOG_STRATEGY_STDOUT)
            strategy = config->strategy;
    }
    if (path.size() > 259) path.resize(259);

    std::lock_guard<std::mutex> g(GlobalLock());
    if (!Alive()) return nullptr;
    State& s = St();
    // The old writer goes before the new one is built, so if building throws, null is returned and
    // no writer is active.
    if (s.active) {
        s.active->Disable();
        RemoveWriter(s.active);
        s.active = nullptr;
    }
    std::unique_ptr<LogOne> writer;
    try {
        if (strategy == LOG_STRATEGY_FILE)
            writer = std::make_unique<LogOneImpl>(path.c_str(), LOG_STRATEGY_FILE);
        else
            writer = std::make_unique<LogOneImpl>(LOG_STRATEGY_STDOUT);
    } catch (...) {
        return nullptr;
    }
    LogOne* found = nullptr;
    {
        std::lock_guard<std::recursive_mutex> l(ListLock());
        const std::u16string name = Utf8ToUtf16(path);
        // A writer can still be listed under this path without being active. It is then reused,
        // and the one just built is destroyed on return.
        for (auto& node : s.nodes)
            if (node.name == name) found = node.writer.get();
        if (!found) {
            Node node;
            node.id = ++s.lastId;
            node.name = name;
            node.writer = std::move(writer);
            found = node.writer.get();
            s.nodes.push_back(std::move(node));
        }
    }
    // A reused writer may be disabled and carry older settings, so it is enabled and its limits,
    // level and strategy are set afresh.
    found->Enable();
    s.active = found;
    found->SetMaxSizeKB(maxKB);
    found->SetFileCount(count);
    found->SetPrintLevel(E_LOG_INFO);
    found->SetPrintStrategy(strategy);
    return found;
}

void LogOne_Close()
{
    if (!Alive()) return;
    std::lock_guard<std::mutex> g(GlobalLock());
    State& s = St();
    if (s.active) {
        s.active->Disable();
        RemoveWriter(s.active);
        s.active = nullptr;
    }
}

void LogOne_CloseNamed(const char* name)
{
    if (!name || !*name || !Alive()) return;
    std::lock_guard<std::mutex> g(GlobalLock());
    CloseNamedLocked(Utf8ToUtf16(name));
}

void LogOne_CloseNamedW(const char16_t* name)
{
    if (!name || !*name || !Alive()) return;
    std::lock_guard<std::mutex> g(GlobalLock());
    CloseNamedLocked(std::u16string(name));
}

int LogOne_InstanceCount()
{
    std::lock_guard<std::recursive_mutex> l(ListLock());
    return int(St().nodes.size());
}

// Holding the global lock through the call keeps the writer from being closed meanwhile. The call
// is expanded inside the macro's own scope, so a caller's variable named g or w would be hidden by
// the macro's.
#define NETLOG_FORWARD(call)                           \
    do {                                               \
        std::lock_guard<std::mutex> g(GlobalLock());   \
        if (LogOne* w = St().active) w->call;          \
    } while (0)

void LogOne_SetFileCount(int count) { NETLOG_FORWARD(SetFileCount(count)); }
void LogOne_SetMaxSizeKB(int kilobytes) { NETLOG_FORWARD(SetMaxSizeKB(kilobytes)); }
void LogOne_SetPrintLevel(E_LOG_LEVEL level) { NETLOG_FORWARD(SetPrintLevel(level)); }
void LogOne_SetPrintStrategy(int strategy) { NETLOG_FORWARD(SetPrintStrategy(strategy)); }

void LogOneTraceOutAll(E_LOG_LEVEL level, int code, const char* file, int line,
                       const char* format, va_list& args)
{
    NETLOG_FORWARD(TraceOutAll(level, code, file, line, format, args));
}

void LogOneTraceOutAllW(E_LOG_LEVEL level, int code, const char* file, int line,
                        const char16_t* format, va_list& args)
{
    NETLOG_FORWARD(TraceOutAllW(level, code, file, line, format, args));
}

void LogOneTraceOutW(int code, const char16_t* format, va_list& args)
{
    NETLOG_FORWARD(TraceOutW(0, code, format, args));
}

void LogOneTraceOut(int code, const char* format, va_list& args)
{
    NETLOG_FORWARD(TraceOut(0, code, format, args));
}

void LogOneTraceHex(int code, const void* data, int length)
{
    NETLOG_FORWARD(TraceHex(code, data, length));
}

void LogOne_SetLocation(const char* file, int line, E_LOG_LEVEL level)
{
    NETLOG_FORWARD(SetLocation(file, line, level));
}

struct FunctionTrace::Record {
    int line = 0;
    int level = E_LOG_INFO;
    std::string file;
};

// Writes the enter line. The location is set first, under the same lock, because TraceFunction
// takes no file or line of its own.
FunctionTrace::FunctionTrace(const char* file, int line)
    : m_pRecord(new Record)
{
    m_pRecord->file = file ? file : "";
    m_pRecord->line = line;
    // Under the global lock, so the writer cannot be replaced and freed mid-call.
    std::lock_guard<std::mutex> g(GlobalLock());
    if (LogOne* w = St().active; w && Alive()) {
        w->SetLocation(m_pRecord->file.c_str(), m_pRecord->line, E_LOG_INFO);
        w->TraceFunction(0, true);
    }
}

// Writes the leave line through whichever writer is active by now. The location is set again, as
// other trace calls may have changed it since the constructor.
FunctionTrace::~FunctionTrace()
{
    {
        std::lock_guard<std::mutex> g(GlobalLock());
        if (LogOne* w = St().active; w && Alive()) {
            w->SetLocation(m_pRecord->file.c_str(), m_pRecord->line, E_LOG_INFO);
            w->TraceFunction(0, false);
        }
    }
    delete m_pRecord;
}

}  // namespace NET_LOG_PRIVATE

using namespace NET_LOG_PRIVATE;

// Returns 0 when the requested log opens, and -1 for a null config, which leaves the current log
// open. If the requested one fails, a default log is tried: -2 means that one is now active, -3
// that none is.
int NetLogOpen(const LogOneConfig* config)
{
    if (!config) return -1;
    LogOne_Close();
    if (LogOne_Open(config)) return 0;
    return LogOne_Open(nullptr) ? -2 : -3;
}

int NetLogClose()
{
    LogOne_Close();
    return 0;
}

void NetLogSetLocation(const char* file, int line, int level)
{
    LogOne_SetLocation(file, line, static_cast<E_LOG_LEVEL>(level));
}

void NetLogPrintf(unsigned code, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogOneTraceOut(int(code), format, args);
    va_end(args);
}

void NetLogPrintHex(unsigned code, const void* data, int length)
{
    LogOneTraceHex(int(code), data, length);
}
