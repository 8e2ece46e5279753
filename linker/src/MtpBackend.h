// What the link library needs of a recorder in USB storage mode (MTP): find it by serial,
// list its storages and folders, and read a file's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vqrlinker {

struct MtpObject {
    std::string id;     // the device's object id
    std::string name;   // storage: its name; file or folder: its original file name (UTF-8)
};

class IMtpDevice {
public:
    enum class ReadEnd { Complete, Failed, Stopped };
    virtual ~IMtpDevice() = default;
    virtual bool Storages(std::vector<MtpObject>& out) = 0;
    // The children of a storage or folder.
    virtual bool Children(const std::string& parentId, std::vector<MtpObject>& out) = 0;
    // Streams a file's bytes to sink in pieces of at most bufferSize bytes; sink returns
    // false to stop. Complete: every byte was delivered.
    virtual ReadEnd Read(const std::string& objectId,
                         const std::function<bool(const uint8_t* data, size_t size)>& sink) = 0;
    // The buffer size the device suggests for reads.
    virtual size_t OptimalBufferSize() const { return 256 * 1024; }
};

class IMtpBackend {
public:
    virtual ~IMtpBackend() = default;
    // Opens the device whose serial number equals serial; null when none is attached.
    virtual std::unique_ptr<IMtpDevice> Open(const std::string& serial) = 0;
    virtual const char* Name() const = 0;
};

// Recorders served from the simulated recorders' folders: <root>/recorders/<serial>/,
// present while their USB state is storage mode: storage/ is the internal storage and
// extsd/, when present, the memory card.
std::shared_ptr<IMtpBackend> MakeFolderMtpBackend(const std::string& simRoot);
// Real recorders through libmtp (a backend that finds nothing when built without it).
std::shared_ptr<IMtpBackend> MakeLibMtpBackend();

}  // namespace vqrlinker
