/*
 * Serves recorders from folders on disk in place of USB devices. The backend takes a serial, looks
 * in the folder of that name under recorders in its root, and hands out a device when the storage
 * folder exists, the USB state contains mtp and the state file does not say absent. The device
 * lists storages and folders and streams files, with paths as object ids that are checked against
 * its own storages before use. The state file is read again during a copy, so a change on disk
 * takes effect midway.
 */
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "MtpBackend.h"

namespace vqrlinker {

namespace fs = std::filesystem;

namespace {

// A missing file reads as an empty string, which the callers use as the default: not absent, not
// in storage mode, no delay.
std::string ReadSmallFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Unplugged in the simulation: gone from adb and MTP alike.
bool IsAbsent(const fs::path& recorder)
{
    // Trailing white space is dropped first, so a file holding "absent" and a newline still equals
    // "absent".
    std::string state = ReadSmallFile(recorder / "state");
    while (!state.empty() && std::isspace(static_cast<unsigned char>(state.back()))) state.pop_back();
    return state == "absent";
}

bool InStorageMode(const fs::path& recorder)
{
    // A substring test on the lowered text, so "mtp,adb" and "MTP" both count.
    std::string state = ReadSmallFile(recorder / "props" / "sys.usb.state");
    std::transform(state.begin(), state.end(), state.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return state.find("mtp") != std::string::npos;
}

// A recorder's storages: storage/ is the internal storage (/storage/emulated/0 on the
// recorder), extsd/, when present, the memory card.
class FolderMtpDevice : public IMtpDevice {
public:
    explicit FolderMtpDevice(fs::path recorder) : m_recorder(std::move(recorder)) {}

    bool Storages(std::vector<MtpObject>& out) override
    {
        out.clear();
        std::error_code ec;
        // Open has already required this folder, so only the memory card is looked for again at
        // each call.
        out.push_back({(m_recorder / "storage").string(), "Internal storage"});
        if (fs::is_directory(m_recorder / "extsd", ec)) out.push_back({(m_recorder / "extsd").string(), "SD card"});
        return true;
    }

    bool Children(const std::string& parentId, std::vector<MtpObject>& out) override
    {
        out.clear();
        if (!Inside(parentId)) return false;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(parentId, ec))
            out.push_back({e.path().string(), e.path().filename().string()});
        if (ec) return false;
        // The directory iterator gives entries in no defined order; sorting by name makes listings
        // repeatable.
        std::sort(out.begin(), out.end(), [](const MtpObject& a, const MtpObject& b) { return a.name < b.name; });
        return true;
    }

    // The sink gets the file in order, in pieces of at most one buffer. An empty file ends as
    // Complete without a call to the sink.
    ReadEnd Read(const std::string& objectId,
                 const std::function<bool(const uint8_t*, size_t)>& sink) override
    {
        if (!Inside(objectId)) return ReadEnd::Failed;
        FILE* f = std::fopen(objectId.c_str(), "rb");
        if (!f) return ReadEnd::Failed;
        std::vector<uint8_t> buf(OptimalBufferSize());
        // The time the simulated USB link takes per buffer (usb_delay_ms, default none).
        const int delayMs = std::clamp(std::atoi(ReadSmallFile(m_recorder / "usb_delay_ms").c_str()), 0, 10000);
        ReadEnd end = ReadEnd::Complete;
        for (;;) {
            // The wait comes before the absence test, so unplugging during the delay stops the
            // copy before another piece is delivered.
            if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            // Unplugging cuts a copy in progress, as on a real recorder.
            if (IsAbsent(m_recorder)) {
                end = ReadEnd::Failed;
                break;
            }
            const size_t n = std::fread(buf.data(), 1, buf.size(), f);
            // Zero bytes means end of file or a read error; ferror tells them apart.
            if (n == 0) {
                if (std::ferror(f)) end = ReadEnd::Failed;
                break;
            }
            if (!sink(buf.data(), n)) {
                end = ReadEnd::Stopped;
                break;
            }
        }
        std::fclose(f);
        return end;
    }

private:
    // Object ids are paths; only those in this recorder's storages are served.
    bool Inside(const std::string& id) const
    {
        // The test below compares text only, so an id such as storage/../props would otherwise
        // pass as being inside storage.
        if (id.find("/..") != std::string::npos) return false;
        for (const char* sub : {"storage", "extsd"}) {
            const std::string root = (m_recorder / sub).string();
            // The added slash keeps out siblings that share the prefix: storage/a matches,
            // storage2/a does not.
            if (id == root || id.compare(0, root.size() + 1, root + "/") == 0) return true;
        }
        return false;
    }

    fs::path m_recorder;
};

class FolderMtpBackend : public IMtpBackend {
public:
    explicit FolderMtpBackend(std::string root) : m_root(std::move(root)) {}

    std::unique_ptr<IMtpDevice> Open(const std::string& serial) override
    {
        // The serial becomes one folder name in the path, so values that would lead to another
        // level are refused.
        if (serial.empty() || serial.find('/') != std::string::npos || serial == "." || serial == "..")
            return nullptr;
        const fs::path recorder = fs::path(m_root) / "recorders" / serial;
        std::error_code ec;
        if (!fs::is_directory(recorder / "storage", ec) || !InStorageMode(recorder)) return nullptr;
        // A recorder unplugged in the simulation is gone from MTP too.
        if (IsAbsent(recorder)) return nullptr;
        return std::make_unique<FolderMtpDevice>(recorder);
    }
    const char* Name() const override { return "folder"; }

private:
    std::string m_root;
};

}  // namespace

std::shared_ptr<IMtpBackend> MakeFolderMtpBackend(const std::string& simRoot)
{
    return std::make_shared<FolderMtpBackend>(simRoot);
}

}  // namespace vqrlinker
