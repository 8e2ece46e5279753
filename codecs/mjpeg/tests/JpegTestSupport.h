// Helpers of the JPEG decoder's tests: pictures made by the test, reference tools run
// into the build tree, and decoding into planes sized for the picture.
#pragma once

#include "jpegdec.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace jt {

inline std::string workDir()
{
    std::filesystem::create_directories(MJPEG_TEST_WORK);
    return MJPEG_TEST_WORK;
}

inline std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A picture with gradients, edges and noise, so that every coefficient band is used.
inline std::string makePpm(int w, int h)
{
    std::string path = workDir() + "/pic_" + std::to_string(w) + "x" + std::to_string(h) + ".ppm";
    if (std::filesystem::exists(path)) return path;
    std::vector<uint8_t> bytes;
    std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    bytes.assign(head.begin(), head.end());
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            int n = int((seed >> 16) & 31) - 16;
            int r = (x * 255) / (w > 1 ? w - 1 : 1) + n;
            int g = ((x / 7 + y / 5) & 1) ? 220 : 30;
            int b = (y * 255) / (h > 1 ? h - 1 : 1) - n;
            auto c = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
            bytes.push_back(c(r));
            bytes.push_back(c(g + n));
            bytes.push_back(c(b));
        }
    writeFile(path, bytes);
    return path;
}

// Runs a tool on our own file names (no user input reaches the command).
inline bool run(const std::string& cmd) { return std::system((cmd + " 2>/dev/null").c_str()) == 0; }

inline std::string cjpeg(const std::string& ppm, const std::string& opts, const std::string& name)
{
    std::string out = workDir() + "/" + name + ".jpg";
    if (!run("cjpeg " + opts + " -outfile '" + out + "' '" + ppm + "'")) return {};
    return out;
}

inline std::string jpegtran(const std::string& in, const std::string& opts, const std::string& name)
{
    std::string out = workDir() + "/" + name + ".jpg";
    if (!run("jpegtran " + opts + " -outfile '" + out + "' '" + in + "'")) return {};
    return out;
}

struct Decoded {
    int rc = 0;
    MJPEG_OutputFrame out{};
    std::vector<uint8_t> y, u, v;
};

// Planes of `lumaBytes` and a quarter of it each for chroma (or `chromaBytes`),
// filled with 0xA5 so that unwritten samples show.
struct Planes {
    std::vector<uint8_t> y, u, v;
    MJPEG_Picture pic{};
    Planes(size_t lumaBytes, size_t chromaBytes)
        : y(lumaBytes + 64, 0xA5), u(chromaBytes + 64, 0xA5), v(chromaBytes + 64, 0xA5)
    {
        pic.plane[0] = y.data();
        pic.plane[1] = u.data();
        pic.plane[2] = v.data();
        pic.index = 77;
    }
};

inline int decodeInto(void* h, const std::vector<uint8_t>& data, Planes& p, int force420 = 1, int spare0 = 0,
                      int spare1 = 0, MJPEG_OutputFrame* outp = nullptr)
{
    MJPEG_InputData in{};
    in.picture = &p.pic;
    in.data = data.data();
    in.length = int32_t(data.size());
    in.force420 = force420;
    in.spare[0] = spare0;
    in.spare[1] = spare1;
    MJPEG_OutputFrame out{};
    int rc = MJPEG_Decode(h, &in, &out);
    if (outp) *outp = out;
    return rc;
}

// Decodes one picture on a fresh context sized for `w` x `h` (full-size chroma
// room, so that every layout fits).
inline Decoded decode(const std::vector<uint8_t>& data, int w, int h, int force420 = 1)
{
    MJPEG_OpenParam op{w, h};
    void* ctx = MJPEG_Open(&op);
    size_t luma = size_t((w + 15) / 16 * 16) * size_t((h + 15) / 16 * 16);
    Planes p(luma, luma);
    Decoded d;
    d.rc = decodeInto(ctx, data, p, force420, 0, int(luma), &d.out);
    d.y = p.y;
    d.u = p.u;
    d.v = p.v;
    MJPEG_Close(ctx);
    return d;
}

} // namespace jt
