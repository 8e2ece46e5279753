// Runs a command-line tool for tests that compare with an outside reference.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace VqrTest {

// Both output streams are discarded, so the exit status of command -v is the whole answer. The
// name enters the command unquoted and must be a single plain word.
inline bool toolExists(const std::string& name)
{
    std::string cmd = "command -v " + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Output of a shell command line made only of fixed words and test-made file names.
inline std::string runTool(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    // When the pipe cannot be opened, *status keeps the caller's value. Preset it to something
    // non-zero, as the openssl test does with -1, so that this reads as a failure.
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    // This is a wait status, not a plain exit code: on Linux a command that exits with 1 gives
    // 256. Zero still means success.
    int rc = ::pclose(p);
    if (status)
        *status = rc;
    return out;
}

// The same n and seed give the same bytes on each run, since the standard fixes the sequence of
// mt19937. A failing case can therefore be repeated.
inline std::vector<unsigned char> randomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<unsigned char> v(n);
    for (auto& b : v)
        b = static_cast<unsigned char>(gen());
    return v;
}

inline std::string hexOf(const unsigned char* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Takes two digits at a time and drops an odd last one: "abc" gives the single byte 0xab. A pair
// such as "zz" makes stoi throw.
inline std::vector<unsigned char> fromHex(const std::string& hex)
{
    std::vector<unsigned char> v;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        v.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return v;
}

// A temporary folder removed with the object.
class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/vqrtestXXXXXX";
        char* d = ::mkdtemp(tmpl);
        m_path = d ? d : "/tmp";
    }
    ~TempDir()
    {
        std::string cmd = "rm -rf '" + m_path + "'";
        // The fallback folder is shared with other programs, so it must not be deleted.
        if (m_path != "/tmp")
            (void)std::system(cmd.c_str());
    }
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline void writeFile(const std::string& path, const std::vector<unsigned char>& data)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<unsigned char> readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

} // namespace VqrTest
