// The simulated recorder for end-to-end tests: its adb beside the test binary, a fresh
// root folder per test binary run.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/ProgramPaths.h"

namespace linker_test {

inline std::string SimAdb() { return vqr::platform::programFolder() + "/VQR/adb"; }
inline bool HaveSim() { return ::access(SimAdb().c_str(), X_OK) == 0; }

inline const std::string& SimRoot()
{
    static const std::string root = [] {
        const auto p = std::filesystem::temp_directory_path() / ("vqrsim_" + std::to_string(::getpid()));
        std::filesystem::remove_all(p);
        std::filesystem::create_directories(p / "recorders");
        return p.string();
    }();
    return root;
}

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteAll(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A recorder folder with the given model and the default password.
inline std::string MakeRecorder(const std::string& serial, const std::string& model)
{
    const std::string dir = SimRoot() + "/recorders/" + serial;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/storage/Record/video");
    WriteAll(dir + "/password", "888888\n");
    WriteAll(dir + "/props/ro.product.model", model + "\n");
    WriteAll(dir + "/identity", "serialno:" + serial + "\npoliceno:1\nusername:u\nunitno:2\nunitname:n\n");
    return dir;
}

}  // namespace linker_test
