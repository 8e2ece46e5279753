// Debug copy of every packet of the PS and TS converters: appended to a file in a folder
// the caller names; off unless both the folder and "write_enable" 1 are given.
#pragma once

#include <cstdint>
#include <string>

namespace Tarvo {
namespace FrameMorph {

class CDebugDump {
public:
    explicit CDebugDump(const char* fileName) : m_fileName(fileName) {}
    void SetEnabled(bool on) { m_enabled = on; }
    void SetFolder(const std::string& folder) { m_folder = folder; }
    bool Active() const { return m_enabled && !m_folder.empty(); }
    void Append(const uint8_t* data, uint32_t length);

private:
    const char* m_fileName;
    std::string m_folder;
    bool m_enabled = false;
};

}  // namespace FrameMorph
}  // namespace Tarvo
