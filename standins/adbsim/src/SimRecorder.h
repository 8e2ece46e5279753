// A simulated recorder: its folder under <root>/recorders/<serial>/ and what it answers.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace adbsim {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& p, bool* found = nullptr);
bool WriteText(const fs::path& p, const std::string& text);
std::string Trim(std::string s);

class SimRecorder {
public:
    SimRecorder(fs::path folder, std::string serial);

    const fs::path& Folder() const { return m_folder; }
    const std::string& Serial() const { return m_serial; }
    bool Exists() const;

    // "device", "offline", "unauthorized", "absent" (not listed) or "mtp-only" (not listed,
    // still attached over MTP).
    std::string State() const;
    std::string Prop(const std::string& name) const;   // with the recorder's defaults
    void SetProp(const std::string& name, const std::string& value);
    std::string Password() const;
    bool NewType() const;                  // the model names a newer recorder
    std::string ServiceProgram() const;    // the program this recorder runs
    // Line end of the recorder's shell output: "\r\n" (default), "\n" or "\r\r\n".
    std::string LineEnd() const;
    void Event(const std::string& text);   // appended to events.log

    // Maps a path on the recorder to the folder: /storage/emulated/0 and /sdcard are the
    // internal storage (storage/), /storage/<card> the memory card (extsd/), anything else
    // lies under fs/. Paths that climb out with ".." are refused (empty result).
    fs::path Map(const std::string& devicePath) const;

private:
    fs::path m_folder;
    std::string m_serial;
};

}  // namespace adbsim
