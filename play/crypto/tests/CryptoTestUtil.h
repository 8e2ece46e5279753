// Helpers of the cryptography tests: hex, files in the test's work folder, and the openssl
// command line as an outside reference.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace klplay::test {

inline std::vector<uint8_t> Hex(const std::string& text)
{
    std::vector<uint8_t> out;
    int hi = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        if (hi < 0) hi = v;
        else {
            out.push_back(uint8_t(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

inline std::string ToHex(const uint8_t* data, size_t length)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < length; ++i) {
        s += d[data[i] >> 4];
        s += d[data[i] & 15];
    }
    return s;
}
inline std::string ToHex(const std::vector<uint8_t>& v) { return ToHex(v.data(), v.size()); }

inline std::string WorkDir()
{
    std::string dir = KLPLAY_CRYPTO_WORK;
    mkdir(dir.c_str(), 0755);
    return dir + "/";
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& data)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

inline std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs a command line built by the test (paths under the work folder and hex only); its
// exit status.
inline int RunCommand(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

inline bool HaveOpenssl() { return RunCommand("openssl version >/dev/null") == 0; }

inline std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n)
{
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

} // namespace klplay::test
