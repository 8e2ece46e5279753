// Test doubles for the link library's seams: adb, the clock and MTP.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "AdbExecutor.h"
#include "Clock.h"
#include "MtpBackend.h"

namespace linker_test {

// Answers adb argument lists in-process; every call is recorded.
class FakeAdb : public vqrlinker::IAdbExecutor {
public:
    using Handler = std::function<vqrlinker::AdbResult(const std::vector<std::string>& args)>;

    vqrlinker::AdbResult Run(const std::vector<std::string>& args, int timeoutMs) override
    {
        return Record(args, nullptr, timeoutMs);
    }
    // A shell command line given on standard input ("adb -s S shell" with the line on its
    // input) reaches the handler as if it stood in the argument list, so handlers answer
    // both forms alike; Calls() keeps the real argument lists and Inputs() the inputs.
    vqrlinker::AdbResult RunWithInput(const std::vector<std::string>& args, const std::string& input,
                                      int timeoutMs) override
    {
        return Record(args, &input, timeoutMs);
    }

    void SetHandler(Handler h)
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_handler = std::move(h);
    }
    std::vector<std::vector<std::string>> Calls()
    {
        std::lock_guard<std::mutex> l(m_lock);
        return m_calls;
    }
    // Standard input of each call, in the order of Calls() (empty: none given).
    std::vector<std::string> Inputs()
    {
        std::lock_guard<std::mutex> l(m_lock);
        return m_inputs;
    }
    std::vector<int> Timeouts()
    {
        std::lock_guard<std::mutex> l(m_lock);
        return m_timeouts;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_calls.clear();
        m_inputs.clear();
        m_timeouts.clear();
    }
    // Calls whose arguments, joined by blanks (with the input's line as the last one),
    // contain text.
    int Count(const std::string& text)
    {
        int n = 0;
        const auto calls = Calls();
        const auto inputs = Inputs();
        for (size_t i = 0; i < calls.size(); ++i) {
            std::string j;
            for (const auto& a : calls[i]) j += (j.empty() ? "" : " ") + a;
            if (!inputs[i].empty()) j += " " + InputLine(inputs[i]);
            if (j.find(text) != std::string::npos) ++n;
        }
        return n;
    }

    static vqrlinker::AdbResult Ok(const std::string& output, int exitCode = 0)
    {
        vqrlinker::AdbResult r;
        r.end = vqrlinker::AdbResult::End::Exited;
        r.exitCode = exitCode;
        r.output = output;
        return r;
    }
    static vqrlinker::AdbResult TimedOut()
    {
        vqrlinker::AdbResult r;
        r.end = vqrlinker::AdbResult::End::TimedOut;
        return r;
    }

private:
    static std::string InputLine(std::string input)
    {
        while (!input.empty() && (input.back() == '\n' || input.back() == '\r')) input.pop_back();
        return input;
    }
    vqrlinker::AdbResult Record(const std::vector<std::string>& args, const std::string* input, int timeoutMs)
    {
        Handler h;
        {
            std::lock_guard<std::mutex> l(m_lock);
            m_calls.push_back(args);
            m_inputs.push_back(input ? *input : std::string());
            m_timeouts.push_back(timeoutMs);
            h = m_handler;
        }
        std::vector<std::string> seen = args;
        if (input) seen.push_back(InputLine(*input));
        if (h) return h(seen);
        return Ok("");
    }

    std::mutex m_lock;
    Handler m_handler;
    std::vector<std::string> m_inputs;
    std::vector<std::vector<std::string>> m_calls;
    std::vector<int> m_timeouts;
};

// Virtual time: sleeping moves the clock on at once.
class FakeClock : public vqrlinker::IClock {
public:
    uint64_t NowMs() override { return m_now; }
    void SleepMs(uint32_t ms) override
    {
        m_now += ms;
        m_slept += ms;
        if (m_onSleep) m_onSleep();
    }
    void Advance(uint64_t ms) { m_now += ms; }
    std::atomic<uint64_t> m_now{1000000};
    std::atomic<uint64_t> m_slept{0};
    std::function<void()> m_onSleep;
};

// An in-memory MTP device: a tree of folders and files.
struct MemNode {
    std::string name;
    bool folder = false;
    std::string data;
    uint64_t virtualSize = 0;   // when set, Read delivers this many bytes of zeros
    std::vector<MemNode> children;
};

class MemMtpDevice : public vqrlinker::IMtpDevice {
public:
    std::vector<MemNode> storages;   // each a folder named as the storage
    size_t chunk = 4;
    int failReadAfterChunks = -1;
    std::function<void()> onChunk;   // called before each chunk is delivered

    bool Storages(std::vector<vqrlinker::MtpObject>& out) override
    {
        out.clear();
        for (size_t i = 0; i < storages.size(); ++i) out.push_back({std::to_string(i), storages[i].name});
        return true;
    }
    bool Children(const std::string& parentId, std::vector<vqrlinker::MtpObject>& out) override
    {
        out.clear();
        const MemNode* n = Find(parentId);
        if (!n || !n->folder) return false;
        for (size_t i = 0; i < n->children.size(); ++i)
            out.push_back({parentId + "/" + std::to_string(i), n->children[i].name});
        return true;
    }
    ReadEnd Read(const std::string& objectId, const std::function<bool(const uint8_t*, size_t)>& sink) override
    {
        const MemNode* n = Find(objectId);
        if (!n || n->folder) return ReadEnd::Failed;
        int chunks = 0;
        if (n->virtualSize) {
            static std::vector<uint8_t> zeros(64u << 20);
            for (uint64_t left = n->virtualSize; left > 0;) {
                const size_t take = size_t(std::min<uint64_t>(left, zeros.size()));
                if (!sink(zeros.data(), take)) return ReadEnd::Stopped;
                left -= take;
            }
            return ReadEnd::Complete;
        }
        for (size_t pos = 0; pos < n->data.size(); pos += chunk) {
            if (failReadAfterChunks >= 0 && chunks == failReadAfterChunks) return ReadEnd::Failed;
            if (onChunk) onChunk();
            const size_t take = std::min(chunk, n->data.size() - pos);
            ++chunks;
            if (!sink(reinterpret_cast<const uint8_t*>(n->data.data() + pos), take)) return ReadEnd::Stopped;
        }
        return ReadEnd::Complete;
    }

    const MemNode* Find(const std::string& id) const
    {
        size_t pos = id.find('/');
        const size_t first = std::stoul(id.substr(0, pos));
        if (first >= storages.size()) return nullptr;
        const MemNode* n = &storages[first];
        while (pos != std::string::npos) {
            const size_t next = id.find('/', pos + 1);
            const size_t idx = std::stoul(id.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1));
            if (idx >= n->children.size()) return nullptr;
            n = &n->children[idx];
            pos = next;
        }
        return n;
    }
};

// Hands out a copy of a template device for each serial it knows.
class MemMtpBackend : public vqrlinker::IMtpBackend {
public:
    std::map<std::string, std::function<std::unique_ptr<vqrlinker::IMtpDevice>()>> devices;
    std::atomic<int> opens{0};

    std::unique_ptr<vqrlinker::IMtpDevice> Open(const std::string& serial) override
    {
        ++opens;
        std::lock_guard<std::mutex> l(m_lock);
        auto it = devices.find(serial);
        if (it == devices.end()) return nullptr;
        return it->second();
    }
    void Set(const std::string& serial, std::function<std::unique_ptr<vqrlinker::IMtpDevice>()> make)
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (make) devices[serial] = std::move(make);
        else devices.erase(serial);
    }
    const char* Name() const override { return "memory"; }

private:
    std::mutex m_lock;
};

inline MemNode Folder(std::string name, std::vector<MemNode> children = {})
{
    MemNode n;
    n.name = std::move(name);
    n.folder = true;
    n.children = std::move(children);
    return n;
}

inline MemNode File(std::string name, std::string data)
{
    MemNode n;
    n.name = std::move(name);
    n.data = std::move(data);
    return n;
}

}  // namespace linker_test
