// Helpers of the MP3 tests: a private work folder, the reference tools, the feeding loop
// and one comparison routine (SNR, RMS and peak difference in LSB, first mismatch).
#pragma once

#include "mp3dec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace mp3test {

inline std::string Work(const std::string& name)
{
    static const std::string dir = [] {
        std::string d = MP3_TEST_WORK;
        if (std::system(("mkdir -p '" + d + "'").c_str()) != 0) std::abort();
        return d;
    }();
    return dir + "/" + name;
}

inline bool Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Runs a command whose standard output is the result.
inline bool ShellTo(const std::string& cmd, const std::string& out)
{
    return std::system((cmd + " > '" + out + "' 2>/dev/null").c_str()) == 0;
}

inline std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& b)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline std::vector<int16_t> S16(const std::vector<uint8_t>& b)
{
    std::vector<int16_t> s(b.size() / 2);
    for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(b[2 * i] | (b[2 * i + 1] << 8));
    return s;
}

// 32-bit float samples scaled to 16 bits, not rounded (the comparison measures in LSB).
inline std::vector<double> F32(const std::vector<uint8_t>& b)
{
    std::vector<double> s(b.size() / 4);
    for (size_t i = 0; i < s.size(); ++i) {
        float f;
        std::memcpy(&f, &b[4 * i], 4);
        s[i] = std::clamp(double(f) * 32768.0, -32768.0, 32767.0);
    }
    return s;
}

struct Diff {
    double snr = 0, rms = 0, peak = 0;
    long firstMismatch = -1;  // first sample more than 1 LSB apart
    size_t compared = 0;
};

inline Diff Compare(const std::vector<int16_t>& ours, const std::vector<double>& ref)
{
    Diff d;
    d.compared = std::min(ours.size(), ref.size());
    double sig = 0, err = 0;
    for (size_t i = 0; i < d.compared; ++i) {
        const double e = ours[i] - ref[i];
        sig += ref[i] * ref[i];
        err += e * e;
        d.peak = std::max(d.peak, std::fabs(e));
        if (d.firstMismatch < 0 && std::fabs(e) > 1.0) d.firstMismatch = long(i);
    }
    d.rms = d.compared ? std::sqrt(err / double(d.compared)) : 0;
    d.snr = err > 0 ? 10 * std::log10(sig / err) : 200;
    return d;
}

inline std::vector<double> ToDouble(const std::vector<int16_t>& s) { return std::vector<double>(s.begin(), s.end()); }

struct Decoded {
    std::vector<int16_t> pcm;
    int sampleRate = 0, channels = 0, bits = 0, bytesPerSample = 0;
    int calls = 0;
};

// Feeds the stream in pieces whose sizes cycle through 1..pieces (0: one call) with room for
// `room` bytes per call; bytes a call leaves are given again.
inline Decoded Decode(const std::vector<uint8_t>& data, int pieces, int room = 1 << 21)
{
    void* h = nullptr;
    EXPECT_EQ(MP3DecOpen(&h), 0);
    Decoded d;
    std::vector<uint8_t> buf(size_t(room) + 16, 0xEE);
    size_t pos = 0;
    int k = 0;
    while (pos < data.size()) {
        const size_t n = pieces ? std::min<size_t>(data.size() - pos, size_t(1 + (k++ % pieces))) : data.size() - pos;
        AUDIO_DEC_OUTPUT out{};
        out.pPcm = buf.data();
        out.nBufSize = room;
        EXPECT_EQ(MP3DecDecode(h, data.data() + pos, int(n), &out), 0);
        ++d.calls;
        EXPECT_LE(out.nPcmBytes, room);
        EXPECT_EQ(buf[size_t(room)], 0xEE);
        const std::vector<int16_t> s = S16(std::vector<uint8_t>(buf.begin(), buf.begin() + out.nPcmBytes));
        d.pcm.insert(d.pcm.end(), s.begin(), s.end());
        if (out.nPcmBytes) {
            d.sampleRate = out.nSampleRate, d.channels = out.nChannels;
            d.bits = out.nBitsPerSample, d.bytesPerSample = out.nBytesPerSample;
        }
        if (out.nUsed == 0 && out.nPcmBytes == 0) {
            ADD_FAILURE() << "no progress";
            break;
        }
        pos += size_t(out.nUsed);
    }
    EXPECT_EQ(MP3DecClose(h), 0);
    return d;
}

}  // namespace mp3test
