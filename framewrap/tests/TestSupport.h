// Shared pieces of the packaging library's tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "framewrap/FrameWrapAPI.h"
#include "tool/FWSupport.h"

namespace fwtest {

// A fixed clock in UTC: 2024-03-05 06:07:08.
constexpr int64_t kFixedNow = 1709618828;

inline int64_t fixedNow() { return kFixedNow; }
inline bool utcLocal(int64_t t, struct tm* out) {
    time_t tt = static_cast<time_t>(t);
    return gmtime_r(&tt, out) != nullptr;
}
inline int64_t utcMake(struct tm* f) { return static_cast<int64_t>(timegm(f)); }

// Installs the fixed clock with UTC as local time for the life of the object.
struct FixedClock {
    FixedClock() { Tarvo::FrameWrap::SetTimeFunctions(fixedNow, utcLocal, utcMake); }
    ~FixedClock() { Tarvo::FrameWrap::SetTimeFunctions(nullptr, nullptr, nullptr); }
};

// Collects every piece of output: appended pieces in order, positioned pieces written
// into one growing image of the file.
struct Sink {
    std::vector<uint8_t> file;
    std::vector<std::vector<uint8_t>> pieces;
    std::vector<FW_PACKET_FRAME_INFO> contexts;
    uint64_t bytes = 0;
    bool keepBytes = true;
    // Positioned writes recorded when keepBytes is off (offset, bytes).
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> writes;

    static void onData(FW_PACKET_INFO* info, void* user) { static_cast<Sink*>(user)->take(info, nullptr); }
    static void onPacket(FW_PACKET_INFO* info, void* context, void* user) {
        static_cast<Sink*>(user)->take(info, static_cast<FW_PACKET_FRAME_INFO*>(context));
    }

    void take(FW_PACKET_INFO* info, FW_PACKET_FRAME_INFO* context) {
        bytes += info->length;
        if (context) contexts.push_back(*context);
        if (info->seek_origin == 1) {
            pieces.emplace_back(info->data, info->data + info->length);
            file.insert(file.end(), info->data, info->data + info->length);
            return;
        }
        if (!keepBytes) {
            if (info->length <= 4096) writes.emplace_back(info->offset64, std::vector<uint8_t>(info->data, info->data + info->length));
            return;
        }
        uint64_t end = info->offset64 + info->length;
        if (file.size() < end) file.resize(end);
        std::copy(info->data, info->data + info->length, file.begin() + static_cast<long>(info->offset64));
    }

    FW_CREATE_PARAM param(bool withPacketCallback = false) {
        FW_CREATE_PARAM p{};
        p.size = sizeof p;
        p.user = this;
        p.data_callback = onData;
        p.packet_callback = withPacketCallback ? onPacket : nullptr;
        return p;
    }
};

// The record points into `bytes`: a temporary would leave it dangling.
FW_FRAME_INFO frame(int type, int sub, int encode, std::vector<uint8_t>&& bytes) = delete;
inline FW_FRAME_INFO frame(int type, int sub, int encode, const std::vector<uint8_t>& bytes) {
    FW_FRAME_INFO f{};
    f.size = sizeof f;
    f.frame_pointer = const_cast<uint8_t*>(bytes.data());
    f.frame_size = static_cast<uint32_t>(bytes.size());
    f.frame_type = static_cast<uint32_t>(type);
    f.frame_sub_type = static_cast<uint32_t>(sub);
    f.encode_type = static_cast<uint32_t>(encode);
    return f;
}

inline std::vector<uint8_t> bytesOf(std::initializer_list<int> v) {
    std::vector<uint8_t> out;
    for (int b : v) out.push_back(static_cast<uint8_t>(b));
    return out;
}

inline uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint64_t be64(const uint8_t* p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }

// Runs a shell command line (test inputs are our own file names), returns its output.
inline std::string run(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    if (status) *status = rc;
    return out;
}

// The key=value lines of a tool's output (ffprobe's default writer without wrappers),
// in order; other lines are left out.
inline std::vector<std::pair<std::string, std::string>> keyValues(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t eq = line.find('=');
        if (eq != std::string::npos && eq > 0) out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        pos = end + 1;
    }
    return out;
}

// The value of the first line with that key, compared whole ("60" is not "600"); a
// marker text when the key is missing, so that a failed comparison shows it.
inline std::string valueOf(const std::string& text, const std::string& key) {
    for (auto& kv : keyValues(text))
        if (kv.first == key) return kv.second;
    return "<no " + key + ">";
}

// Every value of that key, in order.
inline std::vector<std::string> valuesOf(const std::string& text, const std::string& key) {
    std::vector<std::string> out;
    for (auto& kv : keyValues(text))
        if (kv.first == key) out.push_back(kv.second);
    return out;
}

inline bool hasTool(const char* name) {
    int st = 0;
    run(std::string("command -v ") + name + " >/dev/null", &st);
    return st == 0;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::vector<uint8_t> out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    fclose(f);
    return out;
}

inline bool writeFile(const std::string& path, const std::vector<uint8_t>& data) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}

// Captures log lines for the life of the object.
struct LogCapture {
    static std::vector<std::pair<int, std::string>>& lines() {
        static std::vector<std::pair<int, std::string>> l;
        return l;
    }
    static void hook(int level, const char* text) { lines().emplace_back(level, text); }
    LogCapture() {
        lines().clear();
        Tarvo::FrameWrap::SetLogHook(hook);
    }
    ~LogCapture() { Tarvo::FrameWrap::SetLogHook(nullptr); }
    int count(const std::string& needle) const {
        int n = 0;
        for (auto& l : lines())
            if (l.second.find(needle) != std::string::npos) ++n;
        return n;
    }
};

}  // namespace fwtest
