// One recorder's file access over MTP: finds the device by serial, resolves a recorder
// path to an object, and copies an object into a local file with progress reports.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "MtpBackend.h"
#include "VQR9Linker.h"

namespace vqrlinker {

class MTPManager {
public:
    explicit MTPManager(std::shared_ptr<IMtpBackend> backend);
    ~MTPManager();

    void SetSerialToFind(const std::u16string& serial);
    // Releases the opened device and opens the one whose serial matches; waits for a
    // download or search that holds the device.
    bool OpenMatchingDevice();
    // For the detection thread: a device that a download or search holds is attached, so
    // it answers true without touching it; otherwise as OpenMatchingDevice.
    bool ProbeAttached();
    void ReleaseDevice();

    // Resolves a recorder path to an object id; true only when every path component was
    // found in order.
    bool FindObjectByPath(const std::u16string& path, std::string& objectId);
    // Copies the object to localPath, reporting progress to callback.
    bool DownloadObject(const std::u16string& path, const std::u16string& localPath,
                        DownloadPosCallBack callback, unsigned int user, const std::string& objectId);
    // Both steps under one hold of the device.
    bool Download(const std::u16string& path, const std::u16string& localPath,
                  DownloadPosCallBack callback, unsigned int user);

    // Ends a running search or copy.
    void Stop() { m_run = false; }
    bool Running() const { return m_run; }
    bool HasDevice();

private:
    bool OpenLocked();
    bool FindLocked(const std::u16string& path, std::string& objectId);
    bool DownloadLocked(const std::u16string& path, const std::u16string& localPath,
                        DownloadPosCallBack callback, unsigned int user, const std::string& objectId);

    std::shared_ptr<IMtpBackend> m_backend;
    std::mutex m_deviceLock;   // held by downloads, searches and presence probes
    std::unique_ptr<IMtpDevice> m_device;
    std::mutex m_serialLock;
    std::u16string m_serialToFind;
    std::atomic<bool> m_run{false};
};

}  // namespace vqrlinker
