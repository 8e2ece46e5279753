// Helpers of the conversion tests: running real tools, files, elementary streams made by
// ffmpeg, KLAV recordings made by the packager, and signal measures.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "framewrap/FrameWrapAPI.h"

namespace fmtest {

inline std::string run(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

inline bool hasTool(const char* name) {
    int st = 0;
    run(std::string("command -v ") + name, &st);
    return st == 0;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline bool writeFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

inline bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

inline bool makeInput(const std::string& path, const std::string& args) {
    if (!readFile(path).empty()) return true;
    int st = 0;
    std::string out = run("ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " " + path, &st);
    if (st != 0) fprintf(stderr, "ffmpeg failed: %s\n", out.c_str());
    return st == 0 && !readFile(path).empty();
}

struct EsFrame {
    std::vector<uint8_t> bytes;
    bool key = false;
};

// Access units of an Annex B stream (H.264 or H.265).
inline std::vector<EsFrame> splitAnnexB(const std::vector<uint8_t>& b, bool hevc) {
    std::vector<std::pair<size_t, size_t>> nals;
    for (size_t i = 0; i + 3 <= b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            nals.emplace_back((i > 0 && b[i - 1] == 0) ? i - 1 : i, i + 3);
            i += 2;
        }
    std::vector<EsFrame> out;
    size_t auStart = 0;
    bool hasSlice = false, key = false;
    for (auto& n : nals) {
        size_t h = n.second;
        if (h + 2 >= b.size()) break;
        int type = hevc ? (b[h] >> 1) & 0x3F : b[h] & 0x1F;
        bool slice = hevc ? type < 32 : (type == 1 || type == 5);
        bool first = slice && (b[h + (hevc ? 2 : 1)] & 0x80);
        bool prefix = hevc ? (type >= 32 && type <= 35) || type == 39 : (type >= 6 && type <= 9);
        if (hasSlice && (prefix || first)) {
            out.push_back({std::vector<uint8_t>(b.begin() + static_cast<long>(auStart), b.begin() + static_cast<long>(n.first)), key});
            auStart = n.first;
            hasSlice = key = false;
        }
        if (slice) {
            hasSlice = true;
            if (hevc ? (type >= 16 && type <= 21) : type == 5) key = true;
        }
    }
    if (hasSlice) out.push_back({std::vector<uint8_t>(b.begin() + static_cast<long>(auStart), b.end()), key});
    return out;
}

// A 1 kHz tone of `samples` 16-bit samples at `rate`.
inline std::vector<int16_t> tone(int samples, int rate, double amplitude = 12000.0, double freq = 1000.0) {
    std::vector<int16_t> s(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i) s[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * freq * i / rate)));
    return s;
}

// SNR in dB of a sine of `freq` in `x` (least-squares fit of sine, cosine and offset).
inline double toneSnr(const std::vector<double>& x, double freq, double rate) {
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        double s = std::sin(2 * M_PI * freq * i / rate), c = std::cos(2 * M_PI * freq * i / rate);
        ss += s * s; sc += s * c; cc += c * c; xs += x[i] * s; xc += x[i] * c;
    }
    double det = ss * cc - sc * sc;
    double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    double sig = 0, err = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        double fit = a * std::sin(2 * M_PI * freq * i / rate) + b * std::cos(2 * M_PI * freq * i / rate);
        sig += fit * fit;
        err += (x[i] - fit) * (x[i] - fit);
    }
    return 10 * std::log10(sig / (err > 1e-9 ? err : 1e-9));
}

inline std::vector<int16_t> s16Of(const std::vector<uint8_t>& b) {
    std::vector<int16_t> s(b.size() / 2);
    if (!s.empty()) std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
}

// A KLAV recording written by the packager: video access units at 25 frames/s, and per
// video frame one 40 ms audio frame (A-law at 8000 Hz, mono) of a 1 kHz tone.
struct KlavRecipe {
    std::vector<EsFrame> video;
    int encodeType = 4;  // 4 H.264, 12 H.265
    int width = 320, height = 240, rate = 25;
    bool audio = true;
    int audioEncode = 14;  // 14 A-law, 22 mu-law, 16 PCM
};

inline void collect(FW_PACKET_INFO* info, void* user) {
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    out->insert(out->end(), info->data, info->data + info->length);
}

std::vector<uint8_t> makeKlav(const KlavRecipe& r);

// Rewrites, in every program map of a transport stream, the stream type `from` into `to`
// (with the section's CRC): ffmpeg writes A-law as private data (6), recorders as 0x90.
void patchPmtStreamType(std::vector<uint8_t>& ts, uint8_t from, uint8_t to);

// The same recording written here byte by byte, without the packager. `keyCheck`, when
// set, gives every frame an item 0xB3 whose value is computed with OpenSSL's MD5 and
// zlib's CRC-32 over that key.
struct HandFrame {
    bool video = true;
    bool key = false;
    std::vector<uint8_t> payload;
    uint32_t seq = 0;
    uint16_t ts = 0;
};
std::vector<uint8_t> klavFrameByHand(const HandFrame& f, const KlavRecipe& r, const std::string* keyCheck,
                                     uint32_t forcedCheck = 0);
std::vector<uint8_t> makeKlavByHand(const KlavRecipe& r, const std::string* keyCheck = nullptr);
uint32_t referenceKeyCheck(const std::string& key, uint8_t w0, uint8_t w1);

}  // namespace fmtest
