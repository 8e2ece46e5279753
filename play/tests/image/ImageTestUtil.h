// Test helpers: pictures made by ffmpeg at test time, files, commands, message capture.
#pragma once

#include "ImageMessage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <unistd.h>
#include <random>
#include <string>
#include <vector>

namespace imgtest {

// The process id in the path keeps test processes that run at the same time out of each other's
// files. The directory is made on the first call and stays after the run.
inline std::string WorkDir()
{
    static const std::string dir = [] {
        std::string d = std::string(KLPLAY_IMAGE_WORK) + "/" + std::to_string(getpid());
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

inline std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The empty braces make the end-of-stream iterator. A file that cannot be opened gives an
    // empty vector, not an error.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

// Runs a shell command; its standard output and error are returned in *output.
inline int RunCommand(const std::string& command, std::string* output = nullptr)
{
    const std::string log = WorkDir() + "/run.log";
    // Standard output is redirected first so that 2>&1 sends errors to the same log. Each run
    // overwrites that log. The result is the raw status of system(), not a plain exit code, so
    // compare it only with 0.
    const int rc = std::system((command + " >" + log + " 2>&1").c_str());
    if (output) {
        auto bytes = ReadFile(log);
        output->assign(bytes.begin(), bytes.end());
    }
    return rc;
}

// One testsrc2 frame as raw video in the given pixel format, made once per run.
inline const std::vector<uint8_t>& Frame(int width, int height, const std::string& pixfmt = "yuv420p")
{
    // Inserting into a std::map leaves its elements in place, so a returned reference stays valid
    // while other frames are added.
    static std::map<std::string, std::vector<uint8_t>> cache;
    const std::string key = std::to_string(width) + "x" + std::to_string(height) + "." + pixfmt;
    auto it = cache.find(key);
    if (it != cache.end())
        return it->second;
    const std::string path = WorkDir() + "/src_" + key + ".raw";
    const std::string cmd = "ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc2=size=" +
                            std::to_string(width) + "x" + std::to_string(height) +
                            ":rate=1 -frames:v 1 -pix_fmt " + pixfmt + " -f rawvideo " + path;
    // An ASSERT cannot be used in a function that returns a value, so a failure is recorded and
    // the function goes on.
    EXPECT_EQ(0, RunCommand(cmd)) << cmd;
    return cache[key] = ReadFile(path);
}

// Converts a raw picture with ffmpeg; extra goes before the output options.
inline std::vector<uint8_t> FfmpegConvert(const std::vector<uint8_t>& input, int width, int height,
                                          const std::string& inFmt, const std::string& outFmt,
                                          const std::string& extra = "")
{
    // Numbers the file pairs, conv0.in and conv0.out, then conv1, so no call reuses another's
    // files.
    static int serial = 0;
    const std::string base = WorkDir() + "/conv" + std::to_string(serial++);
    WriteFile(base + ".in", input.data(), input.size());
    // Raw video has no header, so format and size must stand before -i; the options after it
    // describe the output.
    const std::string cmd = "ffmpeg -nostdin -y -loglevel error -f rawvideo -pix_fmt " + inFmt +
                            " -s " + std::to_string(width) + "x" + std::to_string(height) +
                            " -i " + base + ".in " + extra + " -pix_fmt " + outFmt +
                            " -f rawvideo " + base + ".out";
    EXPECT_EQ(0, RunCommand(cmd)) << cmd;
    return ReadFile(base + ".out");
}

inline std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed)
{
    // The standard fixes this generator's sequence, so a seed gives the same bytes everywhere; the
    // golden hashes of noise pictures rely on that.
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(size);
    for (auto& b : v)
        b = static_cast<uint8_t>(gen());
    return v;
}

// Collects the picture code's messages for the life of the object.
class MessageCapture {
public:
    MessageCapture()
    {
        // The sink keeps a pointer to this object, so it must be replaced before the object goes
        // away. Messages are joined without a separator until Clear().
        m_old = klplay::SetImageMessageSink([this](const std::string& s) { m_text += s; });
    }
    // Puts back the sink found at construction, so nested captures must end in reverse order.
    ~MessageCapture() { klplay::SetImageMessageSink(std::move(m_old)); }
    const std::string& Text() const { return m_text; }
    void Clear() { m_text.clear(); }

private:
    std::string m_text;
    klplay::ImageMessageSink m_old;
};

} // namespace imgtest
